// Stand-in netsh.exe: the interface address and DNS server commands, acting on the simulated
// machine:
//   interface ipv4 set address name=<alias> source=static address=<a> mask=<m> gateway=none
//   interface ipv6 add address interface=<alias> address=<a>/<len>
//   interface ipv4|ipv6 set dnsservers name=<alias> static <server> primary validate=no
//   interface ipv4|ipv6 add dnsservers name=<alias> <server> index=<n> validate=no
//   interface ipv4|ipv6 set dnsservers name=<alias> dhcp
// Exit code 0 on success, 1 with netsh's message otherwise.

#include <arpa/inet.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/sim/network.h"
#include "platform/sim/stub_runtime.h"

namespace {

using zavro::sim::StubRun;
namespace win = zavro::win;

// Returns the exit code, so a command can report and leave with a single return statement.
int fail(const std::string& message) {
    std::printf("%s\r\n\r\n", message.c_str());
    return 1;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of non-ASCII UTF-8 text are where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Splits "key=value" arguments; positional ones keep their order.
struct Parsed {
    // Keys are stored in lower case, so lookups must use lower-case names; values keep their
    // spelling. A repeated key keeps its last value.
    std::map<std::string, std::string> named;
    std::vector<std::string> positional;
};

Parsed parse(const std::vector<std::string>& args, std::size_t from) {
    Parsed p;
    for (std::size_t i = from; i < args.size(); ++i) {
        // Splits at the first '=' alone: "name=a=b" gives the value "a=b". An argument that starts
        // with '=' has no key and stays positional.
        const std::size_t eq = args[i].find('=');
        if (eq != std::string::npos && eq > 0) {
            p.named[lower(args[i].substr(0, eq))] = args[i].substr(eq + 1);
        } else {
            p.positional.push_back(args[i]);
        }
    }
    return p;
}

int prefixFromMask(const std::string& mask) {
    in_addr addr{};
    if (::inet_pton(AF_INET, mask.c_str(), &addr) != 1) return -1;
    // inet_pton stores network byte order; the bit test needs the first octet in the highest bits.
    const std::uint32_t bits = ntohl(addr.s_addr);
    int length = 0;
    while (length < 32 && (bits & (0x80000000u >> length))) ++length;
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    const std::uint32_t expected = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    return bits == expected ? length : -1;
}

constexpr const char* kNoElevation =
    "The requested operation requires elevation (Run as administrator).";
constexpr const char* kBadName =
    "The filename, directory name, or volume label syntax is incorrect.";

// Runs all checks before the first change, so a refused command leaves the machine as it was.
// Elevation comes last: a caller without it still hears about a wrong mask, address or alias
// first.
int setAddress(const Parsed& p) {
    const auto name = p.named.find("name");
    if (name == p.named.end() ||
        lower(p.named.count("source") ? p.named.at("source") : "") != "static" ||
        !p.named.count("address") || !p.named.count("mask")) {
        return fail(
            "The syntax supplied for this command is not valid. Check help for the correct "
            "syntax.");
    }
    const int length = prefixFromMask(p.named.at("mask"));
    if (length < 0) return fail("Invalid mask parameter (" + p.named.at("mask") + ").");
    if (zavro::sim::canonicalAddress(win::kAfInet, p.named.at("address")).empty()) {
        return fail("Invalid address parameter (" + p.named.at("address") + ").");
    }
    if (!zavro::sim::luidOfAlias(name->second)) return fail(kBadName);
    if (!zavro::sim::isElevated()) return fail(kNoElevation);
    zavro::sim::replaceAddresses(name->second, win::kAfInet, p.named.at("address"), length);
    // A missing gateway means the same as "none". Any other value also adds an IPv4 default route
    // through this interface.
    const std::string gateway = p.named.count("gateway") ? p.named.at("gateway") : "none";
    if (lower(gateway) != "none") {
        zavro::sim::addRoute("0.0.0.0/0", name->second, gateway, 0);
    }
    return 0;
}

int addIpv6Address(const Parsed& p) {
    const auto name = p.named.find("interface");
    const auto address = p.named.find("address");
    if (name == p.named.end() || address == p.named.end()) {
        return fail(
            "The syntax supplied for this command is not valid. Check help for the correct "
            "syntax.");
    }
    std::string text = address->second;
    // An address without a prefix length gets /64, so "fd00::2" is added as "fd00::2/64".
    if (text.find('/') == std::string::npos) text += "/64";
    // The address is checked without its length; a length that addAddress rejects ends in the same
    // message as a bad address.
    const std::string bare = text.substr(0, text.find('/'));
    if (zavro::sim::canonicalAddress(win::kAfInet6, bare).empty()) {
        return fail("The parameter is incorrect.");
    }
    if (!zavro::sim::luidOfAlias(name->second)) return fail("Element not found.");
    if (!zavro::sim::isElevated()) return fail(kNoElevation);
    if (!zavro::sim::addAddress(name->second, text)) return fail("The parameter is incorrect.");
    return 0;
}

// Serves both verbs: "add" puts one server into the interface's list, while "set" replaces the
// list with one server or, for dhcp, with none. The alias is checked first for both.
int dnsServers(bool add, int family, const Parsed& p) {
    const auto name = p.named.find("name");
    if (name == p.named.end()) {
        return fail(
            "The syntax supplied for this command is not valid. Check help for the correct "
            "syntax.");
    }
    if (!zavro::sim::luidOfAlias(name->second)) return fail("The interface is unknown.");
    if (add) {
        if (p.positional.empty()) return fail("One or more essential parameters were not entered.");
        const std::string& server = p.positional.front();
        if (zavro::sim::canonicalAddress(family, server).empty()) {
            return fail("The following command was not found: " + server + ".");
        }
        std::size_t index = 0;
        // The leading "0" keeps std::stoul from throwing on text without digits: "2" is read as
        // "02" and gives 2, while an empty value or "abc" gives 0. A zero or missing index is then
        // passed on as 1000.
        if (p.named.count("index")) index = std::stoul("0" + p.named.at("index"));
        if (!zavro::sim::isElevated()) return fail(kNoElevation);
        zavro::sim::addDnsServer(name->second, family, server, index == 0 ? 1000 : index);
        return 0;
    }
    if (p.positional.empty()) return fail("One or more essential parameters were not entered.");
    const std::string source = lower(p.positional.front());
    if (source == "dhcp") {
        if (!zavro::sim::isElevated()) return fail(kNoElevation);
        // DHCP is expressed as an empty list, which removes the servers set by hand for this
        // family.
        zavro::sim::setDnsServers(name->second, family, {});
        return 0;
    }
    // "static" must be followed by a server. Further positional words such as "primary" are
    // accepted without effect, and validate=no lands among the named arguments, where nothing
    // reads it.
    if (source != "static" || p.positional.size() < 2) {
        return fail(
            "The syntax supplied for this command is not valid. Check help for the correct "
            "syntax.");
    }
    const std::string& server = p.positional[1];
    if (zavro::sim::canonicalAddress(family, server).empty()) {
        return fail("The following command was not found: " + server + ".");
    }
    if (!zavro::sim::isElevated()) return fail(kNoElevation);
    zavro::sim::setDnsServers(name->second, family, {server});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    StubRun run;
    // A returned code means the run is already decided, so main passes it on and carries out no
    // command.
    if (const std::optional<int> code = zavro::sim::startStub("netsh", argc, argv, run)) {
        return *code;
    }
    std::vector<std::string> args;
    for (const auto& a : run.args) args.push_back(win::WideToUtf8(a));
    // The three words after "interface" are read by index below, so fewer than four arguments must
    // end here.
    if (args.size() < 4 || lower(args[0]) != "interface") {
        std::string joined;
        for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
        return fail("The following command was not found: " + joined + ".");
    }
    const std::string familyName = lower(args[1]);
    const std::string verb = lower(args[2]);
    const std::string object = lower(args[3]);
    // An unknown family becomes 0, which matches none of the commands below and falls through to
    // the final message.
    const int family = familyName == "ipv4"   ? win::kAfInet
                       : familyName == "ipv6" ? win::kAfInet6
                                              : 0;
    // Parsing starts behind the four command words, so positional.front() in dnsServers is the
    // first real argument.
    const Parsed p = parse(args, 4);
    if (family == win::kAfInet && verb == "set" && object == "address") return setAddress(p);
    if (family == win::kAfInet6 && verb == "add" && object == "address") return addIpv6Address(p);
    if (family != 0 && object == "dnsservers" && (verb == "set" || verb == "add")) {
        return dnsServers(verb == "add", family, p);
    }
    return fail("The following command was not found: " + args[1] + " " + args[2] + " " + args[3] +
                ".");
}
