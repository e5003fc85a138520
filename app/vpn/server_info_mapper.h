#pragma once

// The catalogue's one record of a location, the server map, and how it is made from the
// backend's route options and logical servers. Every key of a server map is always present:
// id, name, flag, code, city, mode, billable, connectable, quota_limit_exceeded,
// reliability_tags, display_label, route_id, diagnostic_capable and config {address, port,
// isPro, connections}.

#include "app/api/proto/xray.pb.h"
#include "app/routing/xray_json.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace zavro {

// A route or logical server of the catalogue that cannot become a location.
class ServerFormatError : public std::runtime_error {
public:
    explicit ServerFormatError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// FNV-1a over the UTF-16 code units, kept to 31 bits: 1 to 2147483647, stable for a text.
int serverIdHash(const QString& text);

// Trimmed, "_" as "-", upper case; known names and ISO-3 codes give their two-letter code, other
// texts their first two characters. Empty stays empty.
QString normalizeCountryCode(const QString& text);
// The flag emoji of DE, GB, FR and RU; "🌍" for any other code.
QString countryFlag(const QString& code);
// The English name of DE, GB, FR and RU; else `name` trimmed, or the code when that is empty.
QString builtInCountryName(const QString& name, const QString& code);

// "STANDARD", "GAMING" or "ZAVRO_5G"; unknown modes count as standard.
QString routeModeText(XrayRouteMode mode);
QString routeModeText(XrayServerRouteMode mode);

class ServerInfoMapper {
public:
    // normalizeCountryCode that also knows the backend's country enum names.
    static QString normalizeCountryCode(const QString& text);
    // Throw ServerFormatError for a record that names no usable place or endpoint.
    static Json serverInfoToMap(const ServerInfo& info);
    static Json routeOptionInfoToMap(const RouteOptionInfo& info);
};

// One route option of the client app snapshot; none when it names no country.
std::optional<Json> routeOptionToServerMap(const XrayRouteOption& option);
// The snapshot's route options in order, those without a country left out.
std::vector<Json> routeOptionsToServerMaps(const std::vector<XrayRouteOption>& options);
std::vector<Json> routeOptionsToServerMaps(
    const google::protobuf::RepeatedPtrField<XrayRouteOption>& options);

}  // namespace zavro
