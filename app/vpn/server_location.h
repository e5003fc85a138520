#pragma once

// The built-in fallback locations. The tray and the controller's built-in connect pick from
// them; the server catalogue offers them when the backend cannot be asked.

#include "app/routing/xray_json.h"

#include <QString>

#include <array>
#include <optional>

namespace zavro {

enum class ServerLocation { germany, unitedKingdom, france, russia };

inline constexpr std::array<ServerLocation, 4> allServerLocations{
    ServerLocation::germany, ServerLocation::unitedKingdom, ServerLocation::france,
    ServerLocation::russia};

// What a built-in connect uses when no location is given.
inline constexpr ServerLocation defaultServerLocation = ServerLocation::germany;

// The value's own name: "germany", "unitedKingdom", ...
QString serverLocationName(ServerLocation location);
// "ServerLocation." followed by the name, e.g. "ServerLocation.germany".
QString serverLocationText(ServerLocation location);
// The value whose name is `name`; none for any other text.
std::optional<ServerLocation> serverLocationFromName(const QString& name);

// "Germany", "United Kingdom", "France", "Russia".
QString serverLocationDisplayName(ServerLocation location);
// The country's flag emoji.
QString serverLocationFlag(ServerLocation location);
// Two-letter country code, upper case: "DE", "GB", "FR", "RU".
QString serverLocationCode(ServerLocation location);

// The fallback server map: id (the country code, not a number), name, flag, code and the
// built-in xray configuration; only these five keys.
Json serverLocationToServerMap(ServerLocation location);

}  // namespace zavro
