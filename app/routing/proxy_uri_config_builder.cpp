#include "app/routing/proxy_uri_config_builder.h"

#include <QUrl>

#include <map>
#include <optional>

#include "app/routing/built_in_xray_config.h"
#include "app/routing/routing_errors.h"
#include "app/routing/windows_tun_rewrite.h"

namespace zavro {

namespace {

using Query = std::map<std::string, std::string>;

// Form decoding as URI query parameters are usually read: "+" is a blank, %XX a byte.
std::string decodeQueryPart(const QByteArray& part) {
    QByteArray plusDecoded = part;
    plusDecoded.replace('+', ' ');
    return QUrl::fromPercentEncoding(plusDecoded).toStdString();
}

Query parseQuery(const QUrl& url) {
    Query query;
    const QByteArray raw = url.query(QUrl::FullyEncoded).toUtf8();
    if (raw.isEmpty()) return query;
    for (const QByteArray& pair : raw.split('&')) {
        if (pair.isEmpty()) continue;
        const int equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        query[decodeQueryPart(key)] = decodeQueryPart(value);  // a repeated key: last wins
    }
    return query;
}

const std::string* get(const Query& query, const char* key) {
    auto it = query.find(key);
    return it == query.end() ? nullptr : &it->second;
}

std::string getOr(const Query& query, const char* key, const std::string& fallback) {
    const std::string* value = get(query, key);
    return value != nullptr ? *value : fallback;
}

// The scheme as URI syntax has it (a letter, then letters, digits, "+", "-" or "." up to the
// first ":"), lower-cased; none when the text does not start with one.
std::optional<std::string> linkScheme(const QString& text) {
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0) return std::nullopt;
    std::string scheme;
    for (qsizetype i = 0; i < colon; ++i) {
        const char16_t c = text[i].unicode();
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) return std::nullopt;
        scheme.push_back(static_cast<char>(letter && c <= 'Z' ? c + ('a' - 'A') : c));
    }
    return scheme;
}

bool presentNotEmpty(const Query& query, const char* key) {
    const std::string* value = get(query, key);
    return value != nullptr && !value->empty();
}

}  // namespace

XrayConfig ProxyUriConfigBuilder::buildConfig(const QString& link) {
    return buildConfig(link, XrayDeploymentSettings::current());
}

XrayConfig ProxyUriConfigBuilder::buildConfig(const QString& link,
                                              const XrayDeploymentSettings& settings) {
    const QString text = link.trimmed();
    if (text.isEmpty()) throw RoutingFormatError("Invalid proxy link: the link is empty");
    // The scheme decides first: other schemes (vmess and ss carry base64 where a host would
    // stand) must not fail on the host check of a parser meant for vless.
    const std::optional<std::string> scheme = linkScheme(text);
    if (!scheme) throw RoutingFormatError("Invalid proxy link: the link has no scheme");
    if (*scheme != "vless") throw RoutingFormatError("Unsupported link scheme: " + *scheme);

    // Tolerant like common URI parsers: a display name with blanks after "#" is usual.
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        // QUrl repeats the whole link after "; source was"; the link is a secret and the
        // caller logs this error, so only the reason stays.
        QString reason = url.errorString();
        const qsizetype source = reason.indexOf(QLatin1String("; source was"));
        if (source >= 0) reason.truncate(source);
        throw RoutingFormatError("Invalid proxy link: " + reason.toStdString());
    }

    const std::string id =
        QUrl::fromPercentEncoding(url.userInfo(QUrl::FullyEncoded).toUtf8()).toStdString();
    if (id.empty()) throw RoutingFormatError("VLESS link does not contain user id");
    // The core resolves names itself and knows no Unicode host names: always the ASCII form,
    // also for the top-level domains that QUrl would show in Unicode.
    const std::string host = url.host(QUrl::EncodeUnicode).toStdString();
    if (host.empty()) throw RoutingFormatError("VLESS link does not contain server host");
    const int port = url.port(-1) >= 0 ? url.port() : 443;

    const Query q = parseQuery(url);
    const std::string network = getOr(q, "type", "tcp");
    const std::string security = getOr(q, "security", "none");
    const std::string encryption = getOr(q, "encryption", "none");
    const std::string flow = network == "tcp" ? getOr(q, "flow", "xtls-rprx-vision") : "";

    XrayConfig config = builtInXrayConfig(settings);

    Json stream = {{"network", network}, {"security", security}};
    if (network == "tcp") {
        stream["tcpSettings"] = {{"header", {{"type", "none"}}}};
    } else if (network == "ws") {
        Json headers = Json::object();
        if (presentNotEmpty(q, "host")) headers["Host"] = *get(q, "host");
        stream["wsSettings"] = {{"path", getOr(q, "path", "/")}, {"headers", headers}};
    } else if (network == "grpc") {
        const std::string serviceName =
            get(q, "serviceName") != nullptr ? *get(q, "serviceName") : getOr(q, "path", "");
        stream["grpcSettings"] = {{"serviceName", serviceName}, {"multiMode", false}};
    } else if (network == "xhttp" || network == "splithttp") {
        Json xhttp = {{"path", getOr(q, "path", "/")}, {"mode", getOr(q, "mode", "auto")}};
        if (presentNotEmpty(q, "host")) xhttp["host"] = *get(q, "host");
        if (presentNotEmpty(q, "extra")) xhttp["extra"] = *get(q, "extra");
        stream["xhttpSettings"] = xhttp;
    } else if (network == "httpupgrade") {
        Json upgrade = {{"path", getOr(q, "path", "/")}};
        if (presentNotEmpty(q, "host")) upgrade["host"] = *get(q, "host");
        stream["httpupgradeSettings"] = upgrade;
    }

    if (security == "reality") {
        stream["realitySettings"] = {{"show", false},
                                     {"fingerprint", getOr(q, "fp", "chrome")},
                                     {"serverName", getOr(q, "sni", "")},
                                     {"publicKey", getOr(q, "pbk", "")},
                                     {"shortId", getOr(q, "sid", "")},
                                     {"spiderX", getOr(q, "spx", "/")}};
    } else if (security == "tls") {
        stream["tlsSettings"] = {{"serverName", getOr(q, "sni", "")},
                                 {"fingerprint", getOr(q, "fp", "chrome")}};
    }

    Json user = {{"id", id}, {"encryption", encryption}, {"level", 8}, {"email", ""}};
    if (!flow.empty()) user["flow"] = flow;

    Json outbound = Json::object();
    outbound["protocol"] = "vless";
    outbound["tag"] = "proxy";
    outbound["mux"] = {{"enabled", false},
                       {"concurrency", 50},
                       {"xudpConcurrency", 128},
                       {"xudpProxyUDP443", "allow"}};
    outbound["settings"] = {
        {"vnext",
         Json::array({Json{{"address", host}, {"port", port}, {"users", Json::array({user})}}})}};
    outbound["streamSettings"] = stream;

    Json outbounds = Json::array();
    bool replaced = false;
    for (const auto& old : xray_json::listOrEmpty(config, "outbounds")) {
        if (!replaced && xray_json::isText(xray_json::find(old, "tag"), "proxy")) {
            outbounds.push_back(outbound);
            replaced = true;
        } else {
            outbounds.push_back(old);
        }
    }
    if (!replaced) outbounds.insert(outbounds.begin(), outbound);
    config["outbounds"] = outbounds;

    applyTunDnsConfig(config, settings.tunDnsServers);
    return config;
}

}  // namespace zavro
