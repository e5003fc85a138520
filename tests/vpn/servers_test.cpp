/*
 * Pins the table of server locations, in which each enum value carries a text form, a display
 * name, a flag and a two-letter code, and the default location. The first test walks expected rows
 * beside allServerLocations, so order counts as well as content. The second checks the server map
 * built from a location alone.
 */
#include "app/vpn/server_location.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

TEST(ServerLocationTest, ValuesCarryNameFlagAndCodeInOrder) {
    struct Row {
        ServerLocation location;
        const char* text;
        const char* displayName;
        const char* flag;
        const char* code;
    };
    const Row rows[] = {
        {ServerLocation::germany, "ServerLocation.germany", "Germany", "🇩🇪", "DE"},
        {ServerLocation::unitedKingdom, "ServerLocation.unitedKingdom", "United Kingdom", "🇬🇧",
         "GB"},
        {ServerLocation::france, "ServerLocation.france", "France", "🇫🇷", "FR"},
        {ServerLocation::russia, "ServerLocation.russia", "Russia", "🇷🇺", "RU"},
    };
    // Must stop the test on a mismatch: the loop indexes allServerLocations by row number and
    // would otherwise read past its end.
    ASSERT_EQ(allServerLocations.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.text);
        EXPECT_EQ(allServerLocations[i], row.location);
        EXPECT_EQ(serverLocationText(row.location), QString::fromUtf8(row.text));
        EXPECT_EQ(serverLocationDisplayName(row.location), QString::fromUtf8(row.displayName));
        EXPECT_EQ(serverLocationFlag(row.location), QString::fromUtf8(row.flag));
        EXPECT_EQ(serverLocationCode(row.location), QString::fromUtf8(row.code));
        // Round trip: the name written for a location has to lead back to that same location.
        EXPECT_EQ(serverLocationFromName(serverLocationName(row.location)), row.location);
    }
    EXPECT_EQ(defaultServerLocation, ServerLocation::germany);
    // A display name is not a lookup name, so "Germany" finds nothing rather than the default.
    EXPECT_EQ(serverLocationFromName(QStringLiteral("Germany")), std::nullopt);
}

TEST(ServerLocationTest, FallbackMapHasFiveKeysAndTheCodeAsId) {
    const Json map = serverLocationToServerMap(ServerLocation::unitedKingdom);
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) keys.push_back(key);
    // The comparison is order-sensitive: a map sorted by key would give code, config, flag, id,
    // name and fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "flag", "code", "config"}));
    EXPECT_EQ(map["id"], "GB");
    EXPECT_EQ(map["name"], "United Kingdom");
    EXPECT_EQ(map["code"], "GB");
    ASSERT_TRUE(map["config"].is_object());
    EXPECT_TRUE(map["config"].contains("outbounds"));
}

}  // namespace
}  // namespace zavro
