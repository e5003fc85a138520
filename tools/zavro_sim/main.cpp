// zavro_sim: print and prepare the simulated Windows machine in $ZAVRO_SIM_ROOT.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/apps.h"
#include "platform/sim/machine.h"
#include "platform/sim/network.h"
#include "platform/sim/registry_state.h"

namespace {

namespace sim = zavro::sim;
namespace win = zavro::win;
using sim::Json;

// Main writes this text to stderr with fputs, so a percent sign in it would print as it stands.
// The raw string keeps the backslashes of Windows paths single. Apart from --description on the
// adapter commands, the option defaults quoted here repeat literals further down, so change both
// together.
constexpr const char* kUsage = R"(usage: zavro_sim <command> [options]

  show [--json]                 print the machine (or its raw state)
  prepare [--program-dir DIR]   create the drive folders and map the program folder
                                (C:\Program Files\Zavro VPN -> DIR, default: this tool's folder)
                                and the system folder (C:\Windows\System32 -> DIR/system32)
  add-physical [--alias A] [--address CIDR] [--gateway IP] [--metric N] [--dns IP,IP]
                                a physical adapter with a default route (Ethernet,
                                192.168.1.10/24 via 192.168.1.1, metric 25)
  add-foreign-vpn [--alias A] [--address CIDR] [--gateway IP] [--metric N]
                                another product's VPN adapter with its own default route
                                (Other VPN, 10.8.0.2/24 via 10.8.0.1, metric 5)
  add-tunnel [--alias A]        the own Wintun adapter without addresses (zavro_vpn-tun)
  add-route PREFIX ALIAS NEXT-HOP [METRIC [PROTOCOL]]
  remove-interface ALIAS
  traffic ALIAS RX TX           add to an adapter's octet counters
  fault CALL CODE [COUNT]       make CALL fail with CODE (COUNT times, -1 = always)
  stub PROGRAM MODE [COUNT [EXIT-CODE [HANG-MS]]]
                                netsh|powershell|reg: fail, hang, slow or noop;
                                powershell also badjson (discovery prints broken JSON)
  add-program PATH [--description D] [--product P] [--icon PNG-FILE] [--running]
                                an installed program as application discovery sees it
  add-shortcut user|common NAME TARGET
                                a Start Menu shortcut NAME.lnk to TARGET
  elevate PID                   grant elevation to a process (and its children)
  sign FILE PUBLISHER [--invalid]
                                note FILE's bytes (a Windows or host path) as signed by
                                PUBLISHER (or as a signature that does not match)
  path TEXT                     convert a Windows path to the disk and back
  clear                         remove interfaces, routes, devices, registry and every
                                facility's state (mounts stay)

The machine lives in $ZAVRO_SIM_ROOT (default ~/.zavro_sim).
)";

// Encodes whole groups of three bytes first, then pads what remains. "Man" becomes "TWFu", "Ma"
// becomes "TWE=" and "M" becomes "TQ=="; empty input gives an empty string.
std::string base64(const std::string& bytes) {
    static const char* const table =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // The bound is written as i + 2 < size because size() is unsigned, and size() - 2 would wrap
    // to a huge number for inputs shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char matter where char is signed: a byte such as 0xFF would
        // otherwise become -1 and set bits outside its own eight.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += table[(v >> shift) & 63];
    }
    // One or two bytes are left here. They are placed at the top of the 24-bit group, as in the
    // main loop, so the same shifts apply and the missing low bytes count as zero.
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects "--key value" pairs from argv[from] onwards and skips words that don't start with "--".
// A key takes the following word as its value, whatever that word is, and gets an empty string
// when it is the last word. Callers test flags such as json by presence, so the value stored for
// them doesn't matter. A repeated key keeps its last value.
std::map<std::string, std::string> options(int argc, char** argv, int from) {
    std::map<std::string, std::string> out;
    for (int i = from; i < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0) continue;
        out[key.substr(2)] = i + 1 < argc ? argv[++i] : "";
    }
    return out;
}

// The default applies only when the key is absent. An option given with an empty value returns
// that empty value.
std::string opt(const std::map<std::string, std::string>& o, const char* key, const char* def) {
    auto it = o.find(key);
    return it == o.end() ? def : it->second;
}

// Drops empty pieces, so "a,,b" and "a,b," both give a and b, and empty text gives an empty list.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        // After the last piece end equals the text size, so start moves one past it and ends the
        // loop. For "a,b", start goes 0, 2, 4, and 4 is above the size of 3.
        start = end + 1;
    }
    return out;
}

// Routes refer to their interface by luid, so the name has to be searched for. A luid that matches
// no interface gives "?", which lets the route still be printed.
std::string aliasOf(const Json& state, std::uint64_t luid) {
    for (const Json& itf : sim::member(state, "interfaces")) {
        if (itf.value("luid", std::uint64_t{0}) == luid) return itf.value("alias", "");
    }
    return "?";
}

// Prints one snapshot as text and changes nothing. The value() calls supply a default for a
// missing key, but a key holding the wrong JSON type throws, which main reports as an error.
void show(const Json& state) {
    std::printf("Machine %s\n", sim::root().c_str());
    std::printf("\nInterfaces\n");
    for (const Json& itf : sim::member(state, "interfaces")) {
        const std::uint64_t luid = itf.value("luid", std::uint64_t{0});
        std::printf("  \"%s\"  index %llu  luid 0x%llx  type %d  %s\n",
                    itf.value("alias", "").c_str(),
                    static_cast<unsigned long long>(itf.value("index", std::uint64_t{0})),
                    static_cast<unsigned long long>(luid), itf.value("type", 0),
                    itf.value("guid", "").c_str());
        std::printf("      description \"%s\"\n", itf.value("description", "").c_str());
        // The family name serves both as the JSON key, for the settings and for the DNS list, and
        // as the printed label.
        for (const char* fam : {"ipv4", "ipv6"}) {
            const Json& s = sim::member(itf, fam);
            // A missing auto_metric counts as automatic.
            std::printf("      %s metric %u%s mtu %u", fam, s.value("metric", 0u),
                        s.value("auto_metric", true) ? " (automatic)" : "", s.value("mtu", 0u));
            std::string dns;
            for (const Json& d : sim::member(sim::member(itf, "dns"), fam)) {
                dns += (dns.empty() ? "" : ", ") + d.get<std::string>();
            }
            std::printf("  dns %s\n", dns.empty() ? "(dhcp)" : dns.c_str());
        }
        // Addresses sit in one list for the whole machine, not inside their interface, so each
        // adapter picks out its own by luid.
        for (const Json& a : sim::member(state, "addresses")) {
            if (a.value("luid", std::uint64_t{0}) == luid) {
                std::printf("      address %s/%d\n", a.value("address", "").c_str(),
                            a.value("prefix", 0));
            }
        }
        std::printf("      received %llu  sent %llu bytes\n",
                    static_cast<unsigned long long>(itf.value("rx", std::uint64_t{0})),
                    static_cast<unsigned long long>(itf.value("tx", std::uint64_t{0})));
    }
    std::printf("\nRoutes\n");
    for (const Json& r : sim::member(state, "routes")) {
        const std::string dest = r.value("dest", "") + "/" + std::to_string(r.value("prefix", 0));
        std::printf("  %-20s via %-16s on \"%s\"  metric %u  protocol %u\n", dest.c_str(),
                    r.value("next_hop", "").c_str(),
                    aliasOf(state, r.value("luid", std::uint64_t{0})).c_str(),
                    r.value("metric", 0u), r.value("protocol", 0u));
    }
    std::printf("\nDevices\n");
    for (const Json& d : sim::member(state, "devices")) {
        // The connection name comes from the registry, under the key for the device's
        // net_cfg_instance_id, and not from the device record. The lookup gives a null pointer
        // when there is no such value, and the name is then printed empty.
        const Json* name = sim::regFindValue(
            state, sim::connectionKeyPath(d.value("net_cfg_instance_id", "")), "Name");
        std::printf("  %s  \"%s\"  description \"%s\"  connection \"%s\"\n",
                    d.value("instance_id", "").c_str(), d.value("friendly_name", "").c_str(),
                    d.value("description", "").c_str(),
                    name ? (*name)["data"].get<std::string>().c_str() : "");
    }
    std::printf("\nRegistry\n");
    for (const auto& [key, record] : sim::member(state, "registry").items()) {
        // The record's own path is preferred for display; the map key stands in when the record
        // has none.
        std::printf("  %s\n", record.value("path", key).c_str());
        for (const auto& [lowerName, value] : sim::member(record, "values").items()) {
            // The data is dumped as JSON, so strings appear in quotes and numbers without them.
            std::printf("      %s = %s (type %u)\n", value.value("name", "").c_str(),
                        value["data"].dump().c_str(), value.value("type", 0u));
        }
    }
    std::printf("\nFile security notes\n");
    for (const auto& [key, note] : sim::member(state, "files").items()) {
        std::printf("  %s  owner %s  %s\n", note.value("path", key).c_str(),
                    note.value("owner", "(inherited)").c_str(), note.value("dacl", "").c_str());
    }
    std::printf("\nChild runs\n");
    for (const Json& run : sim::member(state, "children")) {
        std::printf("  %-12s %s\n", run.value("program", "").c_str(),
                    run.value("command_line", "").c_str());
    }
    std::printf("\nFile signatures\n");
    for (const auto& [digest, note] : sim::member(state, "signatures").items()) {
        // A note without a valid field counts as a matching signature.
        std::printf("  %s  \"%s\"%s\n", digest.c_str(), note.value("publisher", "").c_str(),
                    note.value("valid", true) ? "" : "  (does not match)");
    }
    // Sections of other facilities (services, filters, pipes, ...) as their JSON.
    static const std::set<std::string> shown = {"interfaces", "addresses", "routes",
                                                "devices",    "registry",  "files",
                                                "counters",   "children",  "signatures"};
    // Sections not named in the set are printed generically, so a new one appears without a change
    // here. A section that gets its own formatting above must be added to the set or it prints
    // twice. The counters section is in the set but has no text form; show --json includes it.
    for (const auto& [key, value] : state.items()) {
        if (shown.count(key)) continue;
        std::string name = key;
        // The cast is needed because toupper is undefined for negative char values other than EOF.
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        std::printf("\n%s\n", name.c_str());
        if (value.is_array()) {
            for (const Json& item : value) std::printf("  %s\n", item.dump().c_str());
        } else if (value.is_object()) {
            for (const auto& [k, v] : value.items()) {
                std::printf("  %s: %s\n", k.c_str(), v.dump().c_str());
            }
        } else {
            std::printf("  %s\n", value.dump().c_str());
        }
    }
}

// Shared by add-physical and add-foreign-vpn, which differ only in the defaults they pass. Each
// default can be overridden by the option of the same name, including --description and --dns.
// Returns the process exit code.
int addAdapter(const std::map<std::string, std::string>& o, const char* alias, const char* address,
               const char* gateway, const char* metric, const char* description) {
    sim::InterfaceSpec spec;
    spec.alias = opt(o, "alias", alias);
    spec.description = opt(o, "description", description);
    // Text that isn't a number makes stoul throw, before the interface is added; main turns that
    // into exit code 1.
    spec.metric = static_cast<std::uint32_t>(std::stoul(opt(o, "metric", metric)));
    // The interface comes first because the address, route and DNS calls below refer to it by
    // alias.
    sim::addInterface(spec);
    if (!sim::addAddress(spec.alias, opt(o, "address", address))) {
        std::fprintf(stderr, "bad address\n");
        return 2;
    }
    const std::string gw = opt(o, "gateway", gateway);
    // The one metric is used for both the interface and its default route. Windows prefers the
    // lower metric, so with the defaults the foreign VPN's 5 beats the physical adapter's 25.
    if (!sim::addRoute("0.0.0.0/0", spec.alias, gw, spec.metric, 3)) {
        std::fprintf(stderr, "bad gateway\n");
        return 2;
    }
    // Without --dns the gateway doubles as the only DNS server. An empty --dns value passes an
    // empty list instead.
    const std::vector<std::string> dns = splitCommas(opt(o, "dns", gw.c_str()));
    sim::setDnsServers(spec.alias, win::kAfInet, dns);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Commands with positional arguments read them from fixed argv places, so options have to
    // follow them, as in "sign FILE PUBLISHER --invalid".
    const std::string command = argv[1];
    const auto o = options(argc, argv, 2);
    // Number parsing, JSON access and the simulator calls may throw; the handler below turns any
    // standard exception into one line on stderr and exit code 1.
    try {
        if (command == "show") {
            const Json state = sim::snapshot();
            if (o.count("json")) {
                std::printf("%s\n", state.dump(2).c_str());
            } else {
                show(state);
            }
            return 0;
        }
        if (command == "prepare") {
            std::error_code ec;
            // The error_code overload doesn't throw, so a given --program-dir still works where
            // the link can't be read. The link names the running executable, and its parent folder
            // is the default.
            const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
            sim::prepareFolders(opt(o, "program-dir", self.parent_path().c_str()));
            return 0;
        }
        if (command == "add-physical") {
            return addAdapter(o, "Ethernet", "192.168.1.10/24", "192.168.1.1", "25",
                              "Intel(R) Ethernet Connection");
        }
        if (command == "add-foreign-vpn") {
            return addAdapter(o, "Other VPN", "10.8.0.2/24", "10.8.0.1", "5",
                              "WireGuard Tunnel: Office");
        }
        // Adds only the interface and its device, with no address, route or DNS server.
        if (command == "add-tunnel") {
            sim::InterfaceSpec spec;
            spec.alias = opt(o, "alias", "zavro_vpn-tun");
            spec.description = "Zavro VPN Tunnel";
            spec.type = win::IF_TYPE_PROP_VIRTUAL;
            spec.metric = 5;
            // Built from the alias, so it must come after the alias is set. The default gives
            // "Wintun Userspace Tunnel: zavro_vpn-tun".
            spec.deviceDescription = "Wintun Userspace Tunnel: " + spec.alias;
            spec.deviceFriendlyName = "Zavro VPN";
            sim::addInterface(spec);
            return 0;
        }
        // The argument count is part of the condition here and in the commands below, so a call
        // with too few words matches nothing and falls through to the usage text and exit code 2.
        if (command == "add-route" && argc >= 5) {
            const std::uint32_t metric = argc > 5 ? std::stoul(argv[5]) : 1;
            const std::uint32_t protocol = argc > 6 ? std::stoul(argv[6]) : 3;
            return sim::addRoute(argv[2], argv[3], argv[4], metric, protocol) ? 0 : 1;
        }
        if (command == "remove-interface" && argc >= 3)
            return sim::removeInterface(argv[2]) ? 0 : 1;
        if (command == "traffic" && argc >= 5) {
            return sim::addTraffic(argv[2], std::stoull(argv[3]), std::stoull(argv[4])) ? 0 : 1;
        }
        if (command == "fault" && argc >= 4) {
            // CODE is read as decimal, so a code known in hexadecimal must be converted first.
            // COUNT goes through stoi to allow -1, and defaults to a single failure.
            sim::setFault(argv[2], static_cast<win::DWORD>(std::stoul(argv[3])),
                          argc > 4 ? std::stoi(argv[4]) : 1);
            return 0;
        }
        // The arguments are positional, so a later one needs those before it. "stub netsh hang 2 1
        // 5000" sets mode hang, count 2, exit code 1 and 5000 ms. Without a COUNT it is -1, unlike
        // the 1 used by fault. Omitted fields keep the defaults of StubBehaviour.
        if (command == "stub" && argc >= 4) {
            sim::StubBehaviour b;
            b.mode = argv[3];
            if (argc > 5) b.exitCode = std::stoi(argv[5]);
            if (argc > 6) b.hangMs = std::stoi(argv[6]);
            sim::setStubBehaviour(argv[2], b, argc > 4 ? std::stoi(argv[4]) : -1);
            return 0;
        }
        if (command == "add-program" && argc >= 3) {
            sim::ProgramSpec program;
            program.path = argv[2];
            // Parsed here and not through options(), because --running takes no value and would
            // swallow the word after it. An option that needs a value but comes last is ignored,
            // as are unknown words.
            for (int i = 3; i < argc; ++i) {
                const std::string arg = argv[i];
                if (arg == "--running") {
                    program.running = true;
                } else if (i + 1 < argc && arg == "--description") {
                    program.description = argv[++i];
                } else if (i + 1 < argc && arg == "--product") {
                    program.product = argv[++i];
                } else if (i + 1 < argc && arg == "--icon") {
                    std::ifstream file(argv[++i], std::ios::binary);
                    // The extra parentheses keep this from being read as a function declaration.
                    const std::string bytes((std::istreambuf_iterator<char>(file)),
                                            std::istreambuf_iterator<char>());
                    // The iterators read the stream buffer directly and leave the stream state
                    // alone, so a failed stream here means the file didn't open. An empty file
                    // that opens passes and gives an empty icon. Throwing here leaves the program
                    // unregistered.
                    if (!file && bytes.empty()) throw std::runtime_error("cannot read the icon");
                    program.iconBase64 = base64(bytes);
                }
            }
            sim::addProgram(program);
            return 0;
        }
        if (command == "add-shortcut" && argc >= 5) {
            sim::addShortcut(argv[2], argv[3], argv[4]);
            return 0;
        }
        if (command == "elevate" && argc >= 3) {
            sim::grantElevation(static_cast<pid_t>(std::stol(argv[2])));
            return 0;
        }
        if (command == "sign" && argc >= 4) {
            const std::string file = argv[2];
            // A colon as the second character marks a Windows path, which is mapped to the disk.
            // "C:\\a.exe" is converted, while "/tmp/a.exe" and "a.exe" are used as they are.
            const std::filesystem::path host = file.size() >= 2 && file[1] == ':'
                                                   ? sim::toHostPath(std::string_view(file))
                                                   : std::filesystem::path(file);
            if (!sim::signFile(host, argv[3], !o.count("invalid"))) {
                std::fprintf(stderr, "cannot read %s\n", file.c_str());
                return 1;
            }
            return 0;
        }
        if (command == "path" && argc >= 3) {
            const std::string text = argv[2];
            // The same colon test picks the direction: Windows text is printed as a host path,
            // anything else as a Windows path in UTF-8.
            if (text.size() >= 2 && text[1] == ':') {
                std::printf("%s\n", sim::toHostPath(std::string_view(text)).c_str());
            } else {
                std::printf("%s\n", win::WideToUtf8(sim::toWindowsPath(text)).c_str());
            }
            return 0;
        }
        if (command == "clear") {
            sim::clearMachine();
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zavro_sim: %s\n", e.what());
        return 1;
    }
    // Reached by an unknown command or one with too few arguments.
    std::fputs(kUsage, stderr);
    return 2;
}
