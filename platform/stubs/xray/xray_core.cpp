/*
 * Turns an xray configuration into one v2ray accepts, runs v2ray on it as a child process and
 * reports whether it came up. translateForV2ray edits a copy of the input and either refuses it
 * with a text or yields the configuration that CoreProcess::start writes to a temporary folder.
 * start forks through one lasting thread, then polls until the child listens on the expected
 * ports, exits or runs out of time. A reader thread collects the child's output, from which
 * failureText builds the error. stop ends the child before joining that reader, and removes the
 * folder.
 */
#include "platform/stubs/xray/xray_core.h"

#include "platform/sim/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace zavro::xraystub {

namespace {

// Position is value: base64Encode indexes this string with six bits, and base64Decode gets the
// bits back from a character's offset, so the order must not change.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Transports that v2ray 4.34 carries; anything else would be refused by v2ray with a terse
// message or, worse, silently run as something else.
const std::set<std::string> kKnownNetworks = {
    "tcp", "raw", "kcp", "mkcp", "ws", "websocket", "http", "h2", "quic", "domainsocket", "ds"};
// Compared after lower(), so entries must be lower case. The empty string is accepted like "none".
const std::set<std::string> kKnownSecurity = {"", "none", "tls"};

// A missing tag and one that is not a string both give an empty string, which makes describe fall
// back to the position.
std::string tagOf(const nlohmann::ordered_json& o) {
    auto it = o.find("tag");
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Names an entry for error texts: outbound "proxy" when it has a tag, outbound #2 when it has none
// and is second in its list. Callers pass a position counted from 1.
std::string describe(const char* kind, const nlohmann::ordered_json& o, size_t index) {
    std::string tag = tagOf(o);
    return std::string(kind) + " " +
           (tag.empty() ? "#" + std::to_string(index) : "\"" + tag + "\"");
}

// Checks a streamSettings object; empty when v2ray can run it.
std::string checkStream(const nlohmann::ordered_json& stream, const std::string& owner) {
    // Absent or oddly typed values are not refused here; they stay in the configuration for v2ray
    // to judge.
    if (!stream.is_object()) return {};
    if (auto n = stream.find("network"); n != stream.end() && n->is_string()) {
        std::string network = lower(n->get<std::string>());
        // The lookup uses the lower-case form, while the message quotes the value as the user
        // wrote it.
        if (!kKnownNetworks.count(network))
            return "transport \"" + n->get<std::string>() + "\" of " + owner +
                   " is not supported by the v2ray core";
    }
    if (auto s = stream.find("security"); s != stream.end() && s->is_string()) {
        std::string security = lower(s->get<std::string>());
        if (!kKnownSecurity.count(security))
            return "security \"" + s->get<std::string>() + "\" of " + owner +
                   " is not supported by the v2ray core";
    }
    return {};
}

}  // namespace

std::string base64Encode(const std::string& bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t stop a byte of 0x80 or more from being sign-extended and
        // overwriting the bits of its neighbours.
        uint32_t v =
            (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over. The single byte "M" (0x4D) gives v = 0x4D0000, so the
    // indexes are 19 and 16 and the result is "TQ==". With two bytes the third character carries
    // data and just the fourth is padding.
    if (i < bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Decode(const std::string& text) {
    // Unpadded text is refused, as is anything else that is not in whole groups of four. Empty
    // text also decodes to an empty string, so a caller cannot tell it from malformed input.
    if (text.size() % 4 != 0) return {};
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // strchr also matches the terminating zero of the alphabet, so a zero byte in the text
            // has to be ruled out first.
            const char* p = c ? std::strchr(kAlphabet, c) : nullptr;
            // Padding counts only in the last two places of the final group. It still shifts v by
            // six bits, so the data bits end up where the byte extraction below expects them:
            // "TQ==" gives 0x4D0000 again.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // A character outside the alphabet fails, and so does data after padding, as in
            // "TQ=A".
            if (!p || pad) return {};
            v = (v << 6) | uint32_t(p - kAlphabet);
        }
        // Two padding characters leave one byte in the group, one leaves two, none leaves three.
        out += char((v >> 16) & 0xFF);
        if (pad < 2) out += char((v >> 8) & 0xFF);
        if (pad < 1) out += char(v & 0xFF);
    }
    return out;
}

std::string nativePath(const std::string& path) {
    // Needs a character, a colon and a slash of either kind, as in "C:\x" or "C:/x". A
    // drive-relative "C:x" is returned unchanged.
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return sim::toHostPath(std::string_view(path)).string();
    return path;
}

TranslateOptions TranslateOptions::fromEnvironment() {
    TranslateOptions options;
    const char* plain = std::getenv("ZAVRO_XRAY_REALITY_AS_PLAIN");
    // Exactly "1" turns the option on; unset, empty, "0" or "true" leave it off.
    options.realityAsPlain = plain != nullptr && std::string_view(plain) == "1";
    return options;
}

// On refusal ok stays false, error holds the reason and config is left empty. The caller's input
// is not modified in either case.
TranslateResult translateForV2ray(const nlohmann::ordered_json& input,
                                  const TranslateOptions& options) {
    TranslateResult r;
    if (!input.is_object()) {
        r.error = "configuration is not a JSON object";
        return r;
    }
    nlohmann::ordered_json config = input;
    // v2ray has no metrics section: the stand-in serves the endpoint itself.
    r.metrics = metricsTarget(config);
    // Has to follow metricsTarget, which reads this section.
    config.erase("metrics");

    if (auto in = config.find("inbounds"); in != config.end() && in->is_array()) {
        nlohmann::ordered_json kept = nlohmann::ordered_json::array();
        size_t index = 0;
        for (auto& inbound : *in) {
            // Counts dropped and malformed entries too, so a "#3" in an error text is the third
            // entry of the user's own list.
            ++index;
            if (!inbound.is_object()) {
                kept.push_back(inbound);
                continue;
            }
            auto protocol = inbound.find("protocol");
            // The tunnel inbound needs the Wintun device of the real core; the simulated
            // machine carries traffic through the SOCKS inbound instead.
            if (protocol != inbound.end() && protocol->is_string() &&
                lower(protocol->get<std::string>()) == "tun")
                continue;
            if (auto sniff = inbound.find("sniffing");
                sniff != inbound.end() && sniff->is_object()) {
                if (auto dest = sniff->find("destOverride");
                    dest != sniff->end() && dest->is_array()) {
                    // The kept values go into a new array, which avoids erasing from the list
                    // while iterating over it.
                    nlohmann::ordered_json filtered = nlohmann::ordered_json::array();
                    for (auto& d : *dest)
                        if (!(d.is_string() && lower(d.get<std::string>()) == "quic"))
                            filtered.push_back(d);
                    *dest = filtered;
                }
            }
            if (auto s = inbound.find("streamSettings"); s != inbound.end()) {
                r.error = checkStream(*s, describe("inbound", inbound, index));
                if (!r.error.empty()) return r;
            }
            kept.push_back(inbound);
        }
        *in = kept;
    }

    if (auto out = config.find("outbounds"); out != config.end() && out->is_array()) {
        size_t index = 0;
        for (auto& outbound : *out) {
            ++index;
            if (!outbound.is_object()) continue;
            if (auto s = outbound.find("streamSettings"); s != outbound.end()) {
                // Must run before checkStream, which refuses "reality". With the option off the
                // value stays and the configuration is refused.
                if (options.realityAsPlain && s->is_object())
                    if (auto security = s->find("security");
                        security != s->end() && security->is_string() &&
                        lower(security->get<std::string>()) == "reality") {
                        *security = "none";
                        s->erase("realitySettings");
                    }
                r.error = checkStream(*s, describe("outbound", outbound, index));
                if (!r.error.empty()) return r;
                // Binding to an interface by name is an xray socket option.
                if (s->is_object())
                    if (auto so = s->find("sockopt"); so != s->end() && so->is_object())
                        so->erase("interface");
            }
            // The vision flow splices inner TLS, which needs xray on both ends; v2ray speaks
            // plain VLESS, which the flow falls back to anyway on a non-TLS stream.
            if (auto settings = outbound.find("settings");
                settings != outbound.end() && settings->is_object()) {
                if (auto vnext = settings->find("vnext");
                    vnext != settings->end() && vnext->is_array())
                    for (auto& server : *vnext)
                        if (server.is_object())
                            if (auto users = server.find("users");
                                users != server.end() && users->is_array())
                                for (auto& user : *users)
                                    if (user.is_object()) user.erase("flow");
            }
        }
    }

    // Process-name rules are enforced by the filtering platform on this machine; v2ray has no
    // process matcher, so the condition goes and the rest of the rule keeps its meaning.
    if (auto routing = config.find("routing"); routing != config.end() && routing->is_object())
        if (auto rules = routing->find("rules"); rules != routing->end() && rules->is_array())
            for (auto& rule : *rules)
                if (rule.is_object()) {
                    rule.erase("process");
                    rule.erase("ruleTag");
                }

    // Runs after the inbound filtering, so it extends the list that v2ray will get. An empty
    // result does not fail the translation: the core then runs without the metrics endpoint.
    if (r.metrics.port > 0) r.statsApi = ensureStatsApi(config);
    r.ok = true;
    r.config = std::move(config);
    return r;
}

namespace {

// fork() happens on one thread that lives as long as the process, because the child's
// parent-death signal fires when the forking thread ends, not the process.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* s = new Spawner();  // never destroyed: its thread outlives statics
        return *s;
    }
    // Hands the job to the worker and blocks until it has run, so a job may capture the caller's
    // locals by reference. The job runs with mutex_ held and must not call run itself, as that
    // would deadlock.
    int run(std::function<int()> job) {
        std::unique_lock lock(mutex_);
        // A job_ that is set marks the slot as taken, so concurrent callers go through one at a
        // time.
        cv_.wait(lock, [&] { return !job_; });
        job_ = std::move(job);
        done_ = false;
        // Callers and the worker share one condition variable, so notify_one could wake a thread
        // whose condition is still false.
        cv_.notify_all();
        cv_.wait(lock, [&] { return done_; });
        // Read before the slot is released, since the next caller's job overwrites it.
        int result = result_;
        job_ = nullptr;
        cv_.notify_all();
        return result;
    }

private:
    Spawner() {
        std::thread([this] {
            std::unique_lock lock(mutex_);
            for (;;) {
                // The done_ test keeps the worker from running the same job again before its
                // caller has woken and cleared it.
                cv_.wait(lock, [&] { return job_ && !done_; });
                result_ = job_();
                done_ = true;
                cv_.notify_all();
            }
        }).detach();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<int()> job_;
    bool done_ = false;
    int result_ = -1;
};

// Reads the links in /proc/<pid>/fd, where a socket shows up as "socket:[12345]". If the folder
// cannot be opened, for instance because the process is gone, the set is empty and no port counts
// as listening.
std::set<unsigned long> socketInodes(int pid) {
    std::set<unsigned long> inodes;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return inodes;
    while (dirent* e = readdir(d)) {
        char target[128];
        // readlink does not terminate the text, so one byte is kept free for the zero added below.
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(d);
    return inodes;
}

// Ports on which the process itself holds a listening TCP socket.
std::set<int> listeningPorts(int pid) {
    std::set<int> ports;
    std::set<unsigned long> inodes = socketInodes(pid);
    for (const char* table : {"tcp", "tcp6"}) {
        // This table covers the whole network namespace, not one process, hence the match against
        // the process's own socket inodes.
        std::ifstream f("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        // Skips the line of column titles.
        std::getline(f, line);
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string sl, local, remote, state, queues, timer, retr;
            unsigned long uid = 0, timeout = 0, inode = 0;
            if (!(in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >>
                  timeout >> inode))
                continue;
            // State 0A is LISTEN in the kernel's table; established connections carry other codes.
            if (state != "0A" || !inodes.count(inode)) continue;
            auto colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            // The port is hexadecimal after the last colon: "0100007F:1F90" gives 8080.
            ports.insert(int(std::strtol(local.c_str() + colon + 1, nullptr, 16)));
        }
    }
    return ports;
}

// Accepts 1080 and "1080". Other forms, such as the range "1000-2000", give 0, and
// expectedTcpPorts then does not wait for that inbound.
int portOf(const nlohmann::ordered_json& inbound) {
    auto p = inbound.find("port");
    if (p == inbound.end()) return 0;
    if (p->is_number_integer()) return p->get<int>();
    if (p->is_string()) {
        const std::string s = p->get<std::string>();
        if (!s.empty() && std::all_of(s.begin(), s.end(), ::isdigit)) return std::atoi(s.c_str());
    }
    return 0;
}

// TCP ports the core must listen on before it counts as started.
std::set<int> expectedTcpPorts(const nlohmann::ordered_json& config) {
    std::set<int> ports;
    auto in = config.find("inbounds");
    if (in == config.end() || !in->is_array()) return ports;
    for (auto& inbound : *in) {
        if (!inbound.is_object()) continue;
        int port = portOf(inbound);
        if (port <= 0) continue;
        std::string network = "tcp";
        if (auto s = inbound.find("settings"); s != inbound.end() && s->is_object())
            if (auto n = s->find("network"); n != s->end() && n->is_string())
                network = lower(n->get<std::string>());
        // The setting can be a list: "tcp,udp" counts, "udp" does not. Waiting for a port that is
        // UDP alone would use up the whole start limit.
        if (network.find("tcp") != std::string::npos) ports.insert(port);
    }
    return ports;
}

// startLimit bounds the wait for listeners, stopGrace the time between SIGTERM and SIGKILL;
// pollPeriod is the pause in both waiting loops.
struct Timings {
    std::chrono::milliseconds startLimit{15000};
    std::chrono::milliseconds pollPeriod{20};
    std::chrono::milliseconds stopGrace{3000};
};
const Timings kTimings;

}  // namespace

// Besides ending the child this joins reader_, because destroying a joinable std::thread
// terminates the program.
CoreProcess::~CoreProcess() { stop(); }

// Keeps reading so that the core never blocks on a full pipe while it logs.
void CoreProcess::readOutput() {
    char buf[4096];
    for (;;) {
        ssize_t n = read(outputFd_, buf, sizeof buf);
        if (n > 0) {
            std::lock_guard lock(outputMutex_);
            output_.append(buf, size_t(n));
            // Keeps the last 65536 bytes, so a long-running core does not grow the buffer without
            // bound and the newest messages survive.
            if (output_.size() > 65536) output_.erase(0, output_.size() - 65536);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Reached at end of file, once no process holds the write end any more, or on a read
        // error.
        break;
    }
}

// Joins before closing, because readOutput uses outputFd_ without a lock. Call it once the child
// has ended; while the child holds the pipe open, the join would block.
void CoreProcess::endReader() {
    if (reader_.joinable()) reader_.join();
    if (outputFd_ >= 0) {
        close(outputFd_);
        outputFd_ = -1;
    }
}

// Picks what is worth showing from the output: the lines containing "fail" in any letter case,
// else the last line that is neither banner nor [Info], else a fixed text.
std::string CoreProcess::failureText() {
    std::string text;
    {
        std::lock_guard lock(outputMutex_);
        text = output_;
    }
    std::istringstream in(text);
    std::string line, failures, last;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.rfind("V2Ray ", 0) == 0 ||
            line.find("[Info]") != std::string::npos || line.rfind("A unified platform", 0) == 0)
            continue;
        if (lower(line).find("fail") != std::string::npos)
            failures += (failures.empty() ? "" : "\n") + line;
        last = line;
    }
    if (!failures.empty()) return failures;
    return last.empty() ? "the v2ray core exited without a message" : last;
}

// Expects no core to be running: pid_, outputFd_ and reader_ are overwritten, and assigning to a
// joinable thread would terminate the program.
RunResult CoreProcess::start(const nlohmann::ordered_json& v2rayConfig,
                             const std::string& assetDir) {
    RunResult r;
    char tmpl[] = "/tmp/zavro-xray-XXXXXX";
    if (!mkdtemp(tmpl)) {
        r.error = std::string("cannot create a work folder: ") + std::strerror(errno);
        return r;
    }
    workDir_ = tmpl;
    const std::string configFile = workDir_ + "/config.json";
    {
        std::ofstream f(configFile);
        f << v2rayConfig.dump(2);
        if (!f) {
            r.error = "cannot write the core configuration";
            return r;
        }
    }
    const char* bin = std::getenv("ZAVRO_V2RAY_BIN");
    // A variable that is set but empty counts as unset.
    const std::string binary = bin && *bin ? bin : "/usr/bin/v2ray";

    int fds[2];
    // O_CLOEXEC keeps the original descriptors out of the core. The copies dup2 makes at 1 and 2
    // do not inherit the flag and survive the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        r.error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    std::vector<std::string> env;
    // Drops an inherited value, so the child never sees two entries for the same name; 21 is the
    // length of the prefix with its "=".
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "V2RAY_LOCATION_ASSET=", 21) != 0) env.emplace_back(*e);
    if (!assetDir.empty()) env.push_back("V2RAY_LOCATION_ASSET=" + assetDir);
    std::vector<char*> envp;
    // The pointers refer into env, which must stay unchanged until the exec. Building the list
    // before the fork spares the child from allocating memory, which could hang on a lock another
    // thread held at that moment.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Closed by the exec: until then the child still holds the host's descriptors, listening
    // sockets included, which must not pass for the core's own listeners.
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        r.error = std::string("pipe: ") + std::strerror(errno);
        return r;
    }
    const int parentPid = getpid();
    int childPid = Spawner::instance().run([&]() -> int {
        pid_t pid = fork();
        if (pid != 0) return pid;
        // Makes the kernel kill the core when the forking thread ends, so it does not outlive the
        // host.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the host died before prctl took effect, no signal would come; a changed parent pid
        // reveals that case.
        if (getppid() != parentPid) _exit(127);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        // Marks the descriptors instead of closing them, so the gate stays open right up to the
        // exec.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execle(binary.c_str(), "v2ray", "-config", configFile.c_str(), static_cast<char*>(nullptr),
               envp.data());
        // Goes into the output pipe. The word "failed" makes failureText select it once start
        // notices the exit.
        const char msg[] = "failed to start the v2ray core: cannot execute\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    });
    // The parent's own copy has to go first, or the read below would never see end of file.
    close(gate[1]);
    if (childPid > 0) {
        char done;
        // Nothing is ever written to the gate: read returns 0 when the exec or the child's exit
        // closes the other end.
        while (read(gate[0], &done, 1) < 0 && errno == EINTR) {
        }
    }
    close(gate[0]);
    // Without this the reader would never reach end of file after the core exits, and endReader
    // would hang.
    close(fds[1]);
    if (childPid < 0) {
        close(fds[0]);
        r.error = std::string("fork: ") + std::strerror(errno);
        return r;
    }
    pid_ = childPid;
    outputFd_ = fds[0];
    reader_ = std::thread([this] { readOutput(); });

    // When no TCP port is expected the set is empty, and the first poll that finds the child
    // running counts as success.
    const std::set<int> expected = expectedTcpPorts(v2rayConfig);
    const auto deadline = std::chrono::steady_clock::now() + kTimings.startLimit;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // Joining the reader first ensures that the core's last words are in output_ before
            // failureText reads it.
            endReader();
            r.error = failureText();
            // The child is already reaped and pid_ is -1, so this just removes the work folder.
            stop();
            return r;
        }
        std::set<int> listening = listeningPorts(pid_);
        // std::includes needs sorted ranges, which std::set provides. Extra listeners are fine;
        // one missing port means another round.
        if (std::includes(listening.begin(), listening.end(), expected.begin(), expected.end())) {
            r.ok = true;
            return r;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            r.error = "the v2ray core did not open its listeners in time";
            return r;
        }
        std::this_thread::sleep_for(kTimings.pollPeriod);
    }
}

bool CoreProcess::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // Clearing the pid keeps stop() from signalling a number the system may have given to another
    // process. The reader and the work folder are left for stop().
    pid_ = -1;
    return false;
}

// Can be called repeatedly, and after a start that failed halfway: each part is skipped when there
// is nothing to release.
void CoreProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + kTimings.stopGrace;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                // Blocks without a limit, since SIGKILL cannot be ignored; the wait also reaps the
                // child so that no zombie remains.
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(kTimings.pollPeriod);
        }
        pid_ = -1;
    }
    // Comes after the child's end, which closes the pipe and lets the reader finish.
    endReader();
    if (!workDir_.empty()) {
        // rmdir removes nothing but an empty folder, so the file goes first.
        unlink((workDir_ + "/config.json").c_str());
        rmdir(workDir_.c_str());
        workDir_.clear();
    }
}

}  // namespace zavro::xraystub
