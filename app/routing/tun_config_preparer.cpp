/*
 * Rewrites an Xray configuration in place so that it takes its traffic from a tunnel adapter. It
 * first settles the adapter's alias and address in the shared adapter state, then makes sure of an
 * "outDns" outbound, a routing rule for "tun" and a tun inbound, and last moves the local
 * listeners to free ports. The ports come from a binder that finds them by really binding on
 * loopback, and one set shared by all the picks keeps them distinct.
 */
#include "app/routing/tun_config_preparer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/routing/routing_errors.h"
#include "app/routing/windows_tun_rewrite.h"

namespace zavro {

using namespace xray_json;

namespace {

// Owns one socket descriptor and closes it on every way out of a scope. Copying is deleted because
// two owners would close the same descriptor twice.
class SocketGuard {
public:
    explicit SocketGuard(int fd) : m_fd(fd) {}
    ~SocketGuard() {
        if (m_fd >= 0) ::close(m_fd);  // errors while closing do not matter here
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in loopback(int port) {
    // Zeroed first, so the fields not set here hold no stray bytes; address and port are then
    // stored in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Returns a loopback port that could be bound, or 0 on failure. Binding to port 0 lets the system
// choose, and getsockname tells which port it chose. The sockets close on return, so the caller
// gets a free number, not a reservation.
int tryBindOnce(bool udp) {
    SocketGuard tcp(::socket(AF_INET, SOCK_STREAM, 0));
    if (tcp.fd() < 0) return 0;
    sockaddr_in address = loopback(0);
    if (::bind(tcp.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
    if (::listen(tcp.fd(), 1) != 0) return 0;
    socklen_t length = sizeof address;
    if (::getsockname(tcp.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    const int port = ntohs(address.sin_port);
    if (port <= 0) return 0;
    // TCP and UDP have separate port spaces, so a port free for one may be taken for the other.
    // The UDP bind is tried on the same number while the TCP socket still holds it; if it fails,
    // the caller starts again with a new port.
    if (udp) {
        SocketGuard socket(::socket(AF_INET, SOCK_DGRAM, 0));
        if (socket.fd() < 0) return 0;
        sockaddr_in udpAddress = loopback(port);
        if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress) != 0) {
            return 0;
        }
    }
    return port;
}

}  // namespace

QCoro::Task<int> LoopbackPortBinder::bindFreePort(bool udp) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const int port = tryBindOnce(udp);
        if (port > 0) co_return port;
    }
    throw RoutingStateError(std::string("Не удалось подобрать свободный локальный порт для VPN."));
}

bool hasOutDnsOutbound(const XrayConfig& config) {
    for (const auto& outbound : listOrEmpty(config, "outbounds")) {
        if (outbound.is_object() && isText(find(outbound, "tag"), "outDns")) return true;
    }
    return false;
}

bool isTunInboundRule(const Json& rule) {
    return rule.is_object() && listContainsText(find(rule, "inboundTag"), "tun");
}

TunConfigPreparer::TunConfigPreparer(TunAdapterState& state, LocalPortBinder& binder)
    : m_state(state), m_binder(binder) {}

// The binder has let go of a port by the time it returns, so it may offer the same number again. A
// failed insert shows such a repeat and costs one round: if 50001 is already taken, a second 50001
// is dropped and another is asked for.
QCoro::Task<int> TunConfigPreparer::pickLocalPort(std::set<int>& taken, bool udp) {
    for (int round = 0; round < kMaxPickRounds; ++round) {
        const int port = co_await m_binder.bindFreePort(udp);
        if (taken.insert(port).second) co_return port;
    }
    throw RoutingStateError(std::string("Не удалось подобрать уникальный локальный порт для VPN."));
}

// `config` is a reference that is still written after the awaits, so the caller must keep it alive
// until the task ends.
QCoro::Task<void> TunConfigPreparer::prepareTunConfig(XrayConfig& config,
                                                      std::optional<QString> givenAlias) {
    const Json* inboundsValue = find(config, "inbounds");
    // Leaves before anything is touched, so neither the configuration nor the adapter state
    // changes.
    if (inboundsValue == nullptr || !inboundsValue->is_array()) co_return;

    const QString alias = givenAlias ? *givenAlias : m_state.resolveAdapterAlias();
    // State and configuration get the same alias and address. The IPv6 address is cleared to match
    // the empty "inet6_address" below.
    m_state.setAdapterAlias(alias);
    const QString cidrText = m_state.tunAddressesForAlias(alias);
    m_state.setTunIpv4Cidr(cidrText);
    m_state.setTunIpv6Cidr(QString());
    const std::string aliasUtf8 = alias.toStdString();
    const std::string cidr = cidrText.toStdString();

    // The check keeps the tag unique, also when the same configuration is prepared twice.
    if (!hasOutDnsOutbound(config)) {
        Json outbounds = listOrEmpty(config, "outbounds");
        outbounds.push_back(Json{{"protocol", "freedom"}, {"tag", "outDns"}});
        config["outbounds"] = outbounds;
    }

    {
        Json routing = objectOrEmpty(config, "routing");
        Json rules = listOrEmpty(routing, "rules");
        bool hasTunRule = false;
        for (const auto& rule : rules) hasTunRule = hasTunRule || isTunInboundRule(rule);
        if (!hasTunRule) {
            // Xray takes the first rule that matches, so at the end of the list this one gets just
            // the tunnel traffic that no earlier rule claimed.
            rules.push_back(Json{
                {"type", "field"}, {"inboundTag", Json::array({"tun"})}, {"outboundTag", "proxy"}});
            routing["rules"] = rules;
            config["routing"] = routing;
        }
    }

    {
        Json inbounds = config["inbounds"];
        bool found = false;
        for (auto& inbound : inbounds) {
            // Only the first tun inbound is rewritten. Its other settings survive, and options
            // with two spellings are set in both, so no old value stays behind under the other
            // name.
            if (!inbound.is_object() || !isText(find(inbound, "protocol"), "tun")) continue;
            Json settings = objectOrEmpty(inbound, "settings");
            settings["name"] = aliasUtf8;
            settings["autoRoute"] = false;
            settings["auto_route"] = false;
            settings["strictRoute"] = false;
            settings["strict_route"] = false;
            settings["stack"] = "system";
            settings["Stack"] = "system";
            settings["mtu"] = 1500;
            settings["MTU"] = 1500;
            settings["address"] = Json::array({cidr});
            settings["inet4_address"] = Json::array({cidr});
            settings["inet6_address"] = Json::array();
            inbound["settings"] = settings;
            found = true;
            break;
        }
        if (!found) {
            Json settings = Json::object();
            settings["name"] = aliasUtf8;
            settings["mtu"] = 1500;
            settings["MTU"] = 1500;
            settings["stack"] = "system";
            settings["Stack"] = "system";
            settings["autoRoute"] = false;
            settings["auto_route"] = false;
            settings["strictRoute"] = false;
            settings["strict_route"] = false;
            settings["address"] = Json::array({cidr});
            settings["inet4_address"] = Json::array({cidr});
            settings["inet6_address"] = Json::array();
            Json tun = Json::object();
            // The same tag the routing rule above matches on.
            tun["tag"] = "tun";
            tun["port"] = 0;
            tun["protocol"] = "tun";
            tun["settings"] = settings;
            tun["sniffing"] = {{"enabled", true},
                               {"destOverride", Json::array({"tls", "http", "quic"})}};
            inbounds.push_back(tun);
        }
        config["inbounds"] = inbounds;
    }

    // All five ports are picked even when an inbound is absent. `true` asks for a port free for
    // both TCP and UDP. A pick that throws leaves the edits above in place, with the listener
    // ports still unchanged.
    std::set<int> taken;
    const int socksPort = co_await pickLocalPort(taken, true);
    const int directSocksPort = co_await pickLocalPort(taken, true);
    const int apiPort = co_await pickLocalPort(taken, false);
    const int inDnsPort = co_await pickLocalPort(taken, true);
    const int metricsPort = co_await pickLocalPort(taken, false);

    {
        Json inbounds = config["inbounds"];
        for (auto& inbound : inbounds) {
            const Json* tag = find(inbound, "tag");
            // The string check must come before get_ref, which throws on another type. A tun
            // inbound keeps its port whatever its tag.
            if (tag == nullptr || !tag->is_string() || isText(find(inbound, "protocol"), "tun")) {
                continue;
            }
            const std::string& name = tag->get_ref<const std::string&>();
            if (name == "socks")
                inbound["port"] = socksPort;
            else if (name == "directSocks")
                inbound["port"] = directSocksPort;
            else if (name == "api")
                inbound["port"] = apiPort;
            else if (name == "inDns")
                inbound["port"] = inDnsPort;
        }
        config["inbounds"] = inbounds;
    }

    // Replaces an earlier "metrics" object as a whole, so no old listen address remains.
    config["metrics"] = {{"tag", "metrics"},
                         {"listen", "127.0.0.1:" + std::to_string(metricsPort)}};
    enableXrayStats(config);
}

}  // namespace zavro
