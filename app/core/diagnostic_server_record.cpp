/*
 * Converts server records between the stored JSON, the maps of the server list and the report
 * form. Stored JSON is read with readText, which throws on a field of another type, while server
 * maps go through mapText, which also takes numbers and booleans. Both ways in give no record
 * without an id. Both ways out start from identityJson, so they share the leading keys and their
 * order, which the ordered JSON type preserves.
 */
#include "app/core/diagnostic_server_record.h"

#include <limits>

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;

// Absent and blank values leave the key out altogether: " DE " is written as "DE", "   " not at
// all.
void putTrimmed(Json& json, const char* key, const std::optional<QString>& value) {
    if (!value) return;
    const QString trimmed = value->trimmed();
    if (!trimmed.isEmpty()) json[key] = trimmed.toStdString();
}

// A present field must be a text (else json's type_error); blank texts count as absent.
std::optional<QString> readText(const Json& json, const char* key) {
    auto it = json.find(key);
    // Null has to be caught here, because the get below would throw type_error for it as it does
    // for a number.
    if (it == json.end() || it->is_null()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// A server map's value as trimmed text: texts as they are, numbers and booleans in their JSON
// form; none when absent, null or empty.
QString textForm(const Json& value) {
    // Texts are taken separately because dump would put quotes around them; 42 gives "42" and true
    // gives "true".
    return value.is_string() ? QString::fromStdString(value.get<std::string>())
                             : QString::fromStdString(value.dump());
}

std::optional<QString> mapText(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    const QString text = textForm(*it).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Answers a pointer into the holder, valid only while that tree lives unchanged. It is null for a
// missing key and for a holder that is not an object, but a key holding JSON null still gives a
// pointer.
const Json* member(const Json& holder, const char* key) {
    if (!holder.is_object()) return nullptr;
    auto it = holder.find(key);
    return it == holder.end() ? nullptr : &*it;
}

// Stricter than mapText: a number is not turned into text here, it counts as absent.
std::optional<QString> nonEmptyText(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(value->get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// An integer above 0, or a text that parses as one.
std::optional<int> positivePort(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        const qint64 n = value->get<qint64>();
        // The range is checked on 64 bits before narrowing, so a large number gives none instead
        // of wrapping to some other port.
        if (n > 0 && n <= std::numeric_limits<int>::max()) return static_cast<int>(n);
        return std::nullopt;
    }
    if (value->is_string()) {
        bool ok = false;
        const int n = QString::fromStdString(value->get<std::string>()).trimmed().toInt(&ok);
        // The whole trimmed text must be a number: " 443 " gives 443, while "443/tcp", "0" and a
        // value too large for int give none.
        if (ok && n > 0) return n;
    }
    return std::nullopt;
}

// The first vnext entry with a non-empty address of the first "proxy" outbound that has one.
const Json* proxyVnextEntry(const Json* config) {
    const Json* outbounds = config ? member(*config, "outbounds") : nullptr;
    if (!outbounds || !outbounds->is_array()) return nullptr;
    for (const Json& outbound : *outbounds) {
        const Json* tag = member(outbound, "tag");
        // A tag that is not a text compares unequal to "proxy", so such an outbound is skipped
        // like one with another tag.
        if (!tag || *tag != "proxy") continue;
        const Json* settings = member(outbound, "settings");
        const Json* vnext = settings ? member(*settings, "vnext") : nullptr;
        // An outbound without a usable entry does not end the search; a later "proxy" outbound may
        // still supply one. Only the front entry of each list is looked at.
        if (!vnext || !vnext->is_array() || vnext->empty()) continue;
        const Json& entry = vnext->front();
        if (nonEmptyText(member(entry, "address"))) return &entry;
    }
    return nullptr;
}

// The first of the four keys that is present decides, even when it says no: with
// "diagnosticCapable" false and "diagnostics_enabled" true the answer is false.
bool diagnosticFlag(const Json& map) {
    for (const char* key :
         {"diagnosticCapable", "diagnostic_capable", "diagnosticsEnabled", "diagnostics_enabled"}) {
        const Json* value = member(map, key);
        if (!value) continue;
        if (value->is_boolean()) return value->get<bool>();
        const QString text = textForm(*value).trimmed().toLower();
        // The number 1 counts as well, since textForm turns it into "1". Other values, null
        // included, read as false.
        return text == u"true" || text == u"1" || text == u"yes";
    }
    return false;
}

}  // namespace

QString toIsoUtc(const QDateTime& time) {
    // The "Z" is appended by hand, so the conversion to UTC must come first: 14:00 at +02:00
    // becomes "12:00:00.000Z".
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// "id", then "code", "region" and "country" when their trimmed texts are not empty.
static Json identityJson(const DiagnosticServerRecord& record) {
    Json json = Json::object();
    json["id"] = record.id.toStdString();
    putTrimmed(json, "code", record.code);
    putTrimmed(json, "region", record.region);
    putTrimmed(json, "country", record.country);
    return json;
}

// Host, port and the diagnostic flag are not written, so they do not survive storing and reading
// back.
Json DiagnosticServerRecord::toJson() const {
    Json json = identityJson(*this);
    putTrimmed(json, "displayLabel", displayLabel);
    if (lastConnectedAt && lastConnectedAt->isValid())
        json["lastConnectedAt"] = toIsoUtc(*lastConnectedAt).toStdString();
    return json;
}

std::optional<DiagnosticServerRecord> DiagnosticServerRecord::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto id = readText(json, "id");
    if (!id) return std::nullopt;
    DiagnosticServerRecord record;
    record.id = *id;
    record.code = readText(json, "code");
    record.region = readText(json, "region");
    record.country = readText(json, "country");
    record.displayLabel = readText(json, "displayLabel");
    auto at = json.find("lastConnectedAt");
    // A time that is not a text is ignored, unlike the fields above, where another type throws.
    if (at != json.end() && at->is_string()) {
        const QDateTime parsed = QDateTime::fromString(
            QString::fromStdString(at->get<std::string>()), Qt::ISODateWithMs);
        if (parsed.isValid()) record.lastConnectedAt = parsed.toUTC();
    }
    return record;
}

std::optional<DiagnosticServerRecord> DiagnosticServerRecord::fromServerMap(const Json& map) {
    if (!map.is_object()) return std::nullopt;
    const auto id = mapText(map, "id");
    if (!id) return std::nullopt;
    const auto code = mapText(map, "code");
    const auto name = mapText(map, "name");
    const auto region = mapText(map, "region");
    const auto country = mapText(map, "country");
    DiagnosticServerRecord record;
    record.id = *id;
    record.code = code;
    // Missing texts fall back on others: code "DE" and name "Berlin" alone give region "Berlin",
    // country "DE" and label "Berlin".
    record.region = region ? region : name ? name : code;
    record.country = country ? country : code;
    record.displayLabel = name ? name : code;
    const Json* config = member(map, "config");
    const Json* vnext = proxyVnextEntry(config);
    // Host and port are settled separately, each from the config itself first and from the vnext
    // entry second. A config with only a port therefore keeps it and takes the host from the
    // entry.
    record.endpointHost = config ? nonEmptyText(member(*config, "address")) : std::nullopt;
    if (!record.endpointHost && vnext)
        record.endpointHost = nonEmptyText(member(*vnext, "address"));
    record.endpointPort = config ? positivePort(member(*config, "port")) : std::nullopt;
    if (!record.endpointPort && vnext) record.endpointPort = positivePort(member(*vnext, "port"));
    record.diagnosticCapable = diagnosticFlag(map);
    return record;
}

Json DiagnosticServerRecord::toDiagnosticJson() const {
    Json json = identityJson(*this);
    // Only the presence of the label and the endpoint goes into the report, so new fields that
    // reveal a server's address do not belong here.
    json["displayLabelPresent"] = displayLabel.has_value() && !displayLabel->trimmed().isEmpty();
    json["endpointPresent"] = hasEndpoint();
    json["diagnosticCapable"] = diagnosticCapable;
    if (lastConnectedAt && lastConnectedAt->isValid())
        json["lastConnectedAt"] = toIsoUtc(*lastConnectedAt).toStdString();
    return json;
}

}  // namespace zavro
