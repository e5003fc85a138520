#include "app/core/diagnostic_server_record.h"

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;

void putTrimmed(Json& json, const char* key, const std::optional<QString>& value) {
    if (!value) return;
    const QString trimmed = value->trimmed();
    if (!trimmed.isEmpty()) json[key] = trimmed.toStdString();
}

// A present field must be a text (else json's type_error); blank texts count as absent.
std::optional<QString> readText(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

QString toIsoUtc(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

Json DiagnosticServerRecord::toJson() const {
    Json json = Json::object();
    json["id"] = id.toStdString();
    putTrimmed(json, "code", code);
    putTrimmed(json, "region", region);
    putTrimmed(json, "country", country);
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
    if (at != json.end() && at->is_string()) {
        const QDateTime parsed = QDateTime::fromString(
            QString::fromStdString(at->get<std::string>()), Qt::ISODateWithMs);
        if (parsed.isValid()) record.lastConnectedAt = parsed.toUTC();
    }
    return record;
}

}  // namespace zavro
