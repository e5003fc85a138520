/*
 * Publishes the proxy core's traffic counters as JSON over a small HTTP server. metricsTarget
 * reads from the configuration where to listen, and ensureStatsApi edits that configuration so
 * that the core offers its statistics service, returning the service's address. start takes both
 * results, opens the listener and launches a thread running serve. For a request to /debug/vars
 * that thread runs v2ctl through queryStats and converts its text with statsDocument. The core has
 * to run with the edited configuration for the counters to appear.
 */
#include "platform/stubs/xray/metrics_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

// Handed to v2ctl so that it inherits this process's environment.
extern char** environ;

namespace zavro::xraystub {

namespace {

using nlohmann::ordered_json;

struct Timings {
    // How long serve waits before it looks at stopping_ again, and so about how long stop waits
    // for an idle server.
    std::chrono::milliseconds pollPeriod{50};
    // Time a client has to send its request header. Clients are served one after another, so a
    // silent one holds up the others for this long.
    std::chrono::milliseconds requestLimit{2000};
    // Time for the whole v2ctl run, not for a single read.
    std::chrono::milliseconds queryLimit{2000};
};
const Timings kTimings;

// Binding with port 0, left from the zeroed address, makes the system pick a free port, which
// getsockname then reports. The socket is closed before returning so that the core can bind the
// port itself. Returns 0 on failure.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Accepts the port as a number or as text, so 8080 and "8080" give the same result. Other types
// and text without leading digits give 0, which callers take as no port.
int portOf(const ordered_json& value) {
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_string()) return std::atoi(value.get<std::string>().c_str());
    return 0;
}

// Runs v2ctl and returns its standard output; empty on failure or time-out.
std::string queryStats(const std::string& api) {
    const char* bin = std::getenv("ZAVRO_V2CTL_BIN");
    // An empty variable counts as unset.
    const std::string binary = bin && *bin ? bin : "/usr/bin/v2ctl";
    const std::string server = "--server=" + api;
    const char* argv[] = {
        "v2ctl", "api", server.c_str(), "StatsService.QueryStats", "pattern: \"\" reset: false",
        nullptr};
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor
    // 1 below does not carry the flag and stays open there.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Error output is dropped so that it cannot mix with the text to be parsed.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr,
                               const_cast<char* const*>(argv), environ);
    // The parent's write end is closed right after this. While it stayed open, read would not
    // report the end of the output and the loop would run until the deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        const auto deadline = std::chrono::steady_clock::now() + kTimings.queryLimit;
        char buf[4096];
        for (;;) {
            // Recomputed on each pass, so output arriving in small pieces cannot stretch the total
            // time.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
                ::kill(pid, SIGKILL);
                // Partial output is discarded, since half a listing would look like missing
                // counters. The killed child is still collected by waitpid below.
                out.clear();
                break;
            }
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        ::waitpid(pid, nullptr, 0);
    }
    ::close(fds[0]);
    return out;
}

// send may accept just part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the client into an error return; without it SIGPIPE could end the process. On error the rest is
// dropped.
void sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += size_t(n);
    }
}

}  // namespace

// A usable listen address wins over port. Without either, the target keeps its defaults.
MetricsTarget metricsTarget(const ordered_json& config) {
    MetricsTarget target;
    auto m = config.find("metrics");
    if (m == config.end() || !m->is_object()) return target;
    if (auto listen = m->find("listen"); listen != m->end() && listen->is_string()) {
        std::string text = listen->get<std::string>();
        for (const char* scheme : {"http://", "https://"})
            if (text.rfind(scheme, 0) == 0) text.erase(0, std::strlen(scheme));
        // The last colon separates the port, because an IPv6 host has colons of its own:
        // [::1]:9100 gives host ::1 and port 9100, with the brackets removed as inet_pton needs.
        const auto colon = text.rfind(':');
        if (colon != std::string::npos && colon + 1 < text.size()) {
            std::string host = text.substr(0, colon);
            if (host.size() > 1 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            // An address such as :9100 has no host and leaves the default one in place.
            if (!host.empty()) target.host = host;
            target.port = std::atoi(text.c_str() + colon + 1);
            return target;
        }
    }
    // Also reached when listen holds no port after a colon.
    if (auto port = m->find("port"); port != m->end()) target.port = portOf(*port);
    return target;
}

// Changes config in place and returns host:port of the statistics API, or an empty string if no
// port could be found. Existing sections of the right type are kept and extended.
std::string ensureStatsApi(ordered_json& config) {
    if (!config.contains("stats") || !config["stats"].is_object())
        config["stats"] = ordered_json::object();
    // Indexing creates a missing member as null, so the one type test covers both a missing and a
    // malformed section.
    ordered_json& policy = config["policy"];
    if (!policy.is_object()) policy = ordered_json::object();
    ordered_json& system = policy["system"];
    if (!system.is_object()) system = ordered_json::object();
    for (const char* key : {"statsOutboundUplink", "statsOutboundDownlink", "statsInboundUplink",
                            "statsInboundDownlink"})
        if (!system.contains(key)) system[key] = true;

    ordered_json& api = config["api"];
    if (!api.is_object()) api = ordered_json::object();
    if (!api.contains("tag") || !api["tag"].is_string() || api["tag"].get<std::string>().empty())
        api["tag"] = "metricsApi";
    // A copy, because adding services to api below may move its members.
    const std::string tag = api["tag"].get<std::string>();
    ordered_json& services = api["services"];
    if (!services.is_array()) services = ordered_json::array();
    if (std::find(services.begin(), services.end(), "StatsService") == services.end())
        services.push_back("StatsService");

    ordered_json& inbounds = config["inbounds"];
    if (!inbounds.is_array()) inbounds = ordered_json::array();
    // An inbound that already carries the API tag and has a port is reused, and then neither an
    // inbound nor a routing rule is added.
    for (const auto& in : inbounds) {
        if (!in.is_object() || in.value("tag", ordered_json()) != tag) continue;
        const int port = portOf(in.value("port", ordered_json()));
        if (port <= 0) continue;
        std::string host = in.value("listen", ordered_json()).is_string()
                               ? in["listen"].get<std::string>()
                               : std::string("127.0.0.1");
        // A wildcard address is for listening, so the client is given the loopback address
        // instead.
        if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
        if (host == "::") host = "[::1]";
        // A bare IPv6 address needs brackets before a port can follow: fd00::5 with port 10085
        // becomes [fd00::5]:10085.
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        return host + ":" + std::to_string(port);
    }
    const int port = freeLoopbackPort();
    if (port <= 0) return {};
    inbounds.push_back({{"tag", tag},
                        {"listen", "127.0.0.1"},
                        {"port", port},
                        {"protocol", "dokodemo-door"},
                        {"settings", {{"address", "127.0.0.1"}}}});
    // inbounds must not be used after this point: an ordered_json object keeps its members in a
    // vector, so adding routing can move them.
    ordered_json& routing = config["routing"];
    if (!routing.is_object()) routing = ordered_json::object();
    ordered_json& rules = routing["rules"];
    if (!rules.is_array()) rules = ordered_json::array();
    ordered_json rule = ordered_json::object();
    rule["type"] = "field";
    rule["inboundTag"] = ordered_json::array({tag});
    rule["outboundTag"] = tag;
    // Rules are tried in order, so this one goes first to keep a broader rule from taking the API
    // traffic.
    rules.insert(rules.begin(), rule);
    return "127.0.0.1:" + std::to_string(port);
}

ordered_json statsDocument(const std::string& output) {
    // Both sections exist from the start, so empty output still gives a document of the usual
    // shape.
    ordered_json stats = {{"inbound", ordered_json::object()},
                          {"outbound", ordered_json::object()}};
    std::istringstream in(output);
    std::string line, name;
    unsigned long long value = 0;
    auto commit = [&] {
        // "outbound>>>proxy>>>traffic>>>downlink"
        std::vector<std::string> parts;
        size_t start = 0, sep;
        // The example splits into outbound, proxy, traffic and downlink, and the number lands in
        // stats.outbound.proxy.downlink. Names with another number of parts or another first part
        // are ignored.
        while ((sep = name.find(">>>", start)) != std::string::npos) {
            parts.push_back(name.substr(start, sep - start));
            start = sep + 3;
        }
        parts.push_back(name.substr(start));
        if (parts.size() == 4 && (parts[0] == "inbound" || parts[0] == "outbound") &&
            parts[2] == "traffic")
            stats[parts[0]][parts[1]][parts[3]] = value;
        name.clear();
        // Reset so that a block without a value line counts as 0 and does not repeat the previous
        // number.
        value = 0;
    };
    while (std::getline(in, line)) {
        const auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        line.erase(0, first);
        // The prefix takes 7 characters and the closing quote 1, which is why 8 are subtracted; a
        // line of exactly 8 has an empty name and is skipped.
        if (line.rfind("name: \"", 0) == 0 && line.size() > 8) {
            name = line.substr(7, line.size() - 8);
        } else if (line.rfind("value: ", 0) == 0) {
            value = std::strtoull(line.c_str() + 7, nullptr, 10);
        } else if (line == ">" && !name.empty()) {
            commit();
        }
    }
    return {{"stats", stats}};
}

// Destroying a std::thread that is still joinable ends the program, so the thread has to be joined
// first.
MetricsEndpoint::~MetricsEndpoint() { stop(); }

bool MetricsEndpoint::start(const MetricsTarget& target, const std::string& statsApi,
                            std::string* error) {
    // Set before the thread starts, as serve reads it without a lock.
    statsApi_ = statsApi;
    const bool v6 = target.host.find(':') != std::string::npos;
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a restarted server bind the port while old connections on it are still winding down.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage addr{};
    socklen_t len;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(target.port));
        inet_pton(AF_INET6, target.host.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&addr);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(target.port));
        // Text that is not an IPv4 address, such as localhost, falls back to loopback; names are
        // not looked up.
        if (inet_pton(AF_INET, target.host.c_str(), &a->sin_addr) != 1)
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        // Saved at once because close may overwrite errno.
        const int err = errno;
        ::close(listenFd_);
        listenFd_ = -1;
        // Worded as the core reports a listener it cannot open.
        const std::string where =
            (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
        if (error)
            *error = "failed to start metrics server > listen tcp " + where + ": bind: " +
                     (err == EADDRINUSE ? "address already in use" : std::strerror(err));
        return false;
    }
    // Cleared before the thread starts; after an earlier stop, serve would otherwise return
    // immediately.
    stopping_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void MetricsEndpoint::serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, int(kTimings.pollPeriod.count())) <= 0) continue;
        int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string request;
        char buf[2048];
        const auto deadline = std::chrono::steady_clock::now() + kTimings.requestLimit;
        // Reading ends at the blank line after the header, at 16384 bytes, at the deadline or when
        // the client closes.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384 &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, int(kTimings.pollPeriod.count())) <= 0) continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, size_t(n));
        }
        std::string path;
        // For GET /debug/vars HTTP/1.1 the spaces are at 3 and 15, which gives the 11 characters
        // between them. Without a second space the rest of the request is taken.
        if (auto sp = request.find(' '); sp != std::string::npos)
            path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
        // A prefix test, so a query string after the path is accepted. The request method is not
        // looked at.
        if (path.rfind("/debug/vars", 0) == 0) {
            // A failed query gives empty text, and the client then receives a normal reply with
            // empty sections.
            const std::string body = statsDocument(queryStats(statsApi_)).dump();
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        } else {
            sendAll(c, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        ::close(c);
    }
}

// The thread is joined before the socket is closed because serve still polls it until then. A
// second call finds nothing to join or close, so the destructor may follow an explicit stop.
void MetricsEndpoint::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
}

}  // namespace zavro::xraystub
