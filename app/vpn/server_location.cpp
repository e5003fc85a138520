/*
 * Keeps the fixed data of the built-in locations in one table, which every accessor reads through
 * dataOf. Lookups by name walk allServerLocations, and serverLocationToServerMap pairs a row with
 * the built-in xray configuration, the same for each location.
 */
#include "app/vpn/server_location.h"

#include "app/routing/built_in_xray_config.h"

namespace zavro {

namespace {

struct LocationData {
    const char* name;
    const char* displayName;
    const char* flag;
    const char* code;
};

const LocationData& dataOf(ServerLocation location) {
    static const LocationData table[] = {
        {"germany", "Germany", "🇩🇪", "DE"},
        {"unitedKingdom", "United Kingdom", "🇬🇧", "GB"},
        {"france", "France", "🇫🇷", "FR"},
        {"russia", "Russia", "🇷🇺", "RU"},
    };
    // The enum's number is the row index and is not range-checked, so rows must stay in the order
    // of ServerLocation. A new value needs its row here and its place in allServerLocations.
    return table[static_cast<int>(location)];
}

}  // namespace

QString serverLocationName(ServerLocation location) {
    return QString::fromUtf8(dataOf(location).name);
}

QString serverLocationText(ServerLocation location) {
    return QStringLiteral("ServerLocation.") + serverLocationName(location);
}

std::optional<ServerLocation> serverLocationFromName(const QString& name) {
    for (ServerLocation location : allServerLocations) {
        // Case counts: "unitedKingdom" matches, "unitedkingdom" does not.
        if (name == QLatin1String(dataOf(location).name)) return location;
    }
    return std::nullopt;
}

QString serverLocationDisplayName(ServerLocation location) {
    return QString::fromUtf8(dataOf(location).displayName);
}

QString serverLocationFlag(ServerLocation location) {
    return QString::fromUtf8(dataOf(location).flag);
}

QString serverLocationCode(ServerLocation location) {
    return QString::fromUtf8(dataOf(location).code);
}

Json serverLocationToServerMap(ServerLocation location) {
    const LocationData& data = dataOf(location);
    Json map = Json::object();
    map["id"] = data.code;
    map["name"] = data.displayName;
    map["flag"] = data.flag;
    map["code"] = data.code;
    map["config"] = builtInXrayConfig();
    return map;
}

}  // namespace zavro
