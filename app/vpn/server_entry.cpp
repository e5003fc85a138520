/*
 * Turns a loosely typed server map into a ServerEntry. The small readers at the top each take a
 * possibly missing JSON value and answer with a value or nothing, and fromJson picks the default
 * where they give nothing. The endpoint is looked for in two places, the config's own fields and
 * then the vnext of its "proxy" outbound, because mapped catalogue entries and full xray
 * configurations both arrive under the "config" key.
 */
#include "app/vpn/server_entry.h"

namespace zavro {

namespace {

QString textOf(const Json* value) {
    if (!value) return {};
    const auto text = xray_json::textForm(value);
    return text ? QString::fromStdString(*text) : QString();
}

// Gives nothing only for a missing key, a JSON null or a map that is not an object. An empty
// string counts as present, so it replaces the caller's default.
std::optional<QString> textAt(const Json& map, const char* key) {
    const Json* value = map.is_object() ? xray_json::find(map, key) : nullptr;
    if (!value || value->is_null()) return std::nullopt;
    return textOf(value);
}

std::optional<int> positivePort(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        const auto port = value->get<qint64>();
        // The range is checked before the cast: 4294967739 would otherwise narrow to 443.
        if (port > 0 && port <= std::numeric_limits<int>::max()) return static_cast<int>(port);
        return std::nullopt;
    }
    bool ok = false;
    const int port = textOf(value).toInt(&ok);
    if (ok && port > 0) return port;
    return std::nullopt;
}

// The first vnext entry of the outbound tagged "proxy", when there is one.
const Json* proxyVnext(const Json& config) {
    const Json* outbounds = xray_json::find(config, "outbounds");
    if (!outbounds || !outbounds->is_array()) return nullptr;
    for (const Json& outbound : *outbounds) {
        if (!outbound.is_object() || !xray_json::isText(xray_json::find(outbound, "tag"), "proxy"))
            continue;
        const Json* settings = xray_json::find(outbound, "settings");
        // The first outbound tagged "proxy" decides: if its settings or vnext are unusable, later
        // outbounds are not tried. The pointer returned points into `config` and lives no longer
        // than it.
        if (!settings || !settings->is_object()) return nullptr;
        const Json* vnext = xray_json::find(*settings, "vnext");
        if (!vnext || !vnext->is_array() || vnext->empty() || !(*vnext)[0].is_object())
            return nullptr;
        return &(*vnext)[0];
    }
    return nullptr;
}

std::optional<QString> nonEmptyAddress(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const QString address = QString::fromStdString(value->get<std::string>()).trimmed();
    if (address.isEmpty()) return std::nullopt;
    return address;
}

}  // namespace

bool parseLooseBool(const Json* value, bool fallback) {
    if (value && value->is_boolean()) return value->get<bool>();
    // A null pointer gives empty text here, which matches neither list and so ends in the
    // fallback.
    const QString text = textOf(value).trimmed().toLower();
    if (text == u"true" || text == u"1" || text == u"yes") return true;
    if (text == u"false" || text == u"0" || text == u"no") return false;
    return fallback;
}

QStringList parseReliabilityTags(const Json* value) {
    QStringList tags;
    if (!value || !value->is_array()) return tags;
    for (const Json& element : *value) {
        const QString tag = textOf(&element).trimmed();
        if (!tag.isEmpty()) tags << tag;
    }
    return tags;
}

std::optional<QString> ServerEntry::endpointHostOf(const Json& map) {
    const Json* config = map.is_object() ? xray_json::find(map, "config") : nullptr;
    if (!config || !config->is_object()) return std::nullopt;
    if (auto address = nonEmptyAddress(xray_json::find(*config, "address"))) return address;
    const Json* vnext = proxyVnext(*config);
    return vnext ? nonEmptyAddress(xray_json::find(*vnext, "address")) : std::nullopt;
}

// Resolved apart from the host, so the two may come from different places: with an address but
// port 0 in config, the port is taken from vnext.
std::optional<int> ServerEntry::endpointPortOf(const Json& map) {
    const Json* config = map.is_object() ? xray_json::find(map, "config") : nullptr;
    if (!config || !config->is_object()) return std::nullopt;
    if (auto port = positivePort(xray_json::find(*config, "port"))) return port;
    const Json* vnext = proxyVnext(*config);
    return vnext ? positivePort(xray_json::find(*vnext, "port")) : std::nullopt;
}

ServerEntry ServerEntry::fromJson(const Json& map) {
    ServerEntry entry;
    const auto find = [&](const char* key) {
        return map.is_object() ? xray_json::find(map, key) : nullptr;
    };
    if (const auto id = textAt(map, "id")) {
        bool ok = false;
        const int value = id->toInt(&ok);
        // Ids that are not decimal numbers become 0, such as the "DE" of a built-in fallback map.
        entry.id = ok ? value : 0;
    }
    entry.name = textAt(map, "name").value_or(entry.name);
    entry.flag = textAt(map, "flag").value_or(entry.flag);
    entry.code = textAt(map, "code").value_or(entry.code);
    entry.city = textAt(map, "city").value_or(QString());
    entry.mode = textAt(map, "mode").value_or(entry.mode).trimmed().toUpper();
    entry.billable = parseLooseBool(find("billable"), false);
    // Defaults to true because the built-in fallback maps carry no such key and must stay
    // selectable.
    entry.connectable = parseLooseBool(find("connectable"), true);
    entry.quotaLimitExceeded = parseLooseBool(find("quota_limit_exceeded"), false);
    entry.displayLabel = textAt(map, "display_label").value_or(QString());
    entry.routeId = textAt(map, "route_id").value_or(QString());
    entry.reliabilityTags = parseReliabilityTags(find("reliability_tags"));
    entry.endpointHost = endpointHostOf(map);
    entry.endpointPort = endpointPortOf(map);
    return entry;
}

ServerEntry ServerEntry::withLatency(std::optional<int> latency) const {
    ServerEntry copy = *this;
    copy.latencyMs = latency;
    // Set even when `latency` is empty; this tells an unreachable location from one not yet
    // measured.
    copy.latencyMeasured = true;
    return copy;
}

}  // namespace zavro
