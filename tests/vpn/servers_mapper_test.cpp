/*
 * Checks how backend route and server messages become JSON server maps, and how such JSON is read
 * back into a ServerEntry. Snapshot options, catalogue options and logical servers each have their
 * own conversion, but all are held to one key list and take hashed ids from the same function.
 * Country codes pass through one of two normalisers that differ on enum-style names. The reading
 * side is tolerant and falls back to defaults, whereas the catalogue and logical server
 * conversions throw on input they can't use. The tests share only constants and helpers, so they
 * can run in any order.
 */
#include "app/vpn/server_entry.h"
#include "app/vpn/server_info_mapper.h"

#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

// Ids have to stay positive in a signed int, so the top bit is cleared and a result of 0 is
// replaced by 1. Changing any step would change the id derived for every server that has no number
// of its own.
TEST(ServerIdHashTest, Fnv1aOverUtf16UnitsWithTheTopBitCleared) {
    struct Row {
        QString text;
        int id;
    };
    // Reference values: 32-bit FNV-1a of the UTF-16 units, top bit cleared.
    const auto reference = [](const QString& text) {
        quint32 h = 2166136261u;
        // Unsigned arithmetic wraps modulo 2^32, which the algorithm relies on. There is one round
        // per UTF-16 unit, so the flag emoji below takes four rounds: two symbols of two
        // surrogates each.
        for (QChar c : text) h = (h ^ c.unicode()) * 16777619u;
        h &= 0x7FFFFFFFu;
        return h == 0 ? 1 : static_cast<int>(h);
    };
    // A fixed number guards against the reference and the real function sharing the same mistake.
    // For ASCII text each unit equals its byte, so this is also the ordinary bytewise FNV-1a value
    // of "abc".
    EXPECT_EQ(serverIdHash(QStringLiteral("abc")), 440920331);
    for (const QString& text : {QStringLiteral("r-1"), QStringLiteral("DE:GAMING:7,9"),
                                QStringLiteral("1.2.3.4:443:DE:STANDARD"),
                                QStringLiteral("Германия"), QStringLiteral("🇩🇪"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(serverIdHash(text), reference(text));
        EXPECT_GE(serverIdHash(text), 1);
    }
    // Whole 16-bit units: a non-Latin text differs from the hash of its UTF-8 bytes.
    EXPECT_NE(serverIdHash(QStringLiteral("Ж")), serverIdHash(QString::fromLatin1("\xD0\x96")));
}

TEST(CountryCodeTest, NormalisationTables) {
    struct Row {
        const char* text;
        const char* plain;
        const char* catalogue;
    };
    // Names outside the tables are cut to their first two letters in upper case, which is why
    // "Netherlands" gives NE and not NL. The normalisers part only on the XRAY_SERVER_COUNTRY_
    // prefix: the plain one cuts it to XR, the catalogue one looks at the country behind it.
    const Row rows[] = {
        {"united_kingdom", "GB", "GB"},
        {" United Kingdom ", "GB", "GB"},
        {"great_britain", "GB", "GB"},
        {"deu", "DE", "DE"},
        {"Германия", "DE", "DE"},
        {"россия", "RU", "RU"},
        {"Netherlands", "NE", "NE"},
        {"x", "X", "X"},
        {"nl", "NL", "NL"},
        {"  ", "", ""},
        {"XRAY_SERVER_COUNTRY_GERMANY", "XR", "DE"},
        {"xray_server_country_russia", "XR", "RU"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const QString text = QString::fromUtf8(row.text);
        EXPECT_EQ(normalizeCountryCode(text), QString::fromUtf8(row.plain));
        EXPECT_EQ(ServerInfoMapper::normalizeCountryCode(text), QString::fromUtf8(row.catalogue));
    }
    EXPECT_EQ(countryFlag(QStringLiteral("FR")), QStringLiteral("🇫🇷"));
    // Flags come from a known set and are not computed from the letters, so a valid code outside
    // that set gets the globe.
    EXPECT_EQ(countryFlag(QStringLiteral("NL")), QStringLiteral("🌍"));
    // The built-in name for a known code beats the supplied text, so "Deutschland" turns into
    // "Germany". Without one the trimmed text is used, and blank text falls back to the code
    // itself.
    EXPECT_EQ(builtInCountryName(QStringLiteral("Deutschland"), QStringLiteral("DE")),
              QStringLiteral("Germany"));
    EXPECT_EQ(builtInCountryName(QStringLiteral(" Holland "), QStringLiteral("NL")),
              QStringLiteral("Holland"));
    EXPECT_EQ(builtInCountryName(QStringLiteral(" "), QStringLiteral("NL")), QStringLiteral("NL"));
}

// Keeps the map's own iteration order, so comparing the result also checks the order of the keys.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : map.items()) keys.push_back(key);
    return keys;
}

// The list is not alphabetical, so the comparisons hold only while Json preserves insertion order.
// A key that is added, dropped or moved in one conversion fails here until the others and this
// list follow.
const std::vector<std::string> kServerMapKeys{"id",
                                              "name",
                                              "flag",
                                              "code",
                                              "city",
                                              "mode",
                                              "billable",
                                              "connectable",
                                              "quota_limit_exceeded",
                                              "reliability_tags",
                                              "display_label",
                                              "route_id",
                                              "diagnostic_capable",
                                              "config"};

TEST(ServerMapperTest, SnapshotRouteOptions) {
    // Country and reliability tags are set on both the route and the display with different
    // values, to show which side wins. City is set on the route alone, to show the fallback.
    XrayRouteOption keyed;
    keyed.mutable_route()->set_route_id(" r-1 ");
    keyed.mutable_route()->set_country_code("germany");
    keyed.mutable_route()->set_mode(XRAY_ROUTE_MODE_ZAVRO_5G);
    keyed.mutable_route()->set_city("Frankfurt");
    keyed.mutable_route()->add_reliability_tags("route-tag");
    keyed.mutable_route()->mutable_primary_transport()->set_host(" 5.6.7.8 ");
    keyed.mutable_route()->mutable_primary_transport()->set_port(8443);
    keyed.mutable_display()->set_country_code("gb");
    keyed.mutable_display()->add_reliability_tags("display-tag");
    keyed.set_connectable(true);

    // Has no route id, so its id must be built from country, mode and hop server ids, giving
    // DE:GAMING:7,9.
    XrayRouteOption hops;
    hops.mutable_route()->set_country_code("DE");
    hops.mutable_route()->set_mode(XRAY_ROUTE_MODE_GAMING);
    hops.mutable_route()->add_hops()->set_server_id("7");
    hops.mutable_route()->add_hops()->set_server_id("9");
    hops.mutable_display()->set_display_label(" Berlin 2 ");
    hops.mutable_display()->set_city("Berlin");
    hops.mutable_display()->set_quota_limit_exceeded(true);
    hops.set_connectable(true);

    // An id without a country on either side is not enough: this option is left out of the result
    // and raises no error. It sits between the other two to show that the ones after it are still
    // converted.
    XrayRouteOption countryless;
    countryless.mutable_route()->set_route_id("r-2");

    const auto maps = routeOptionsToServerMaps({keyed, countryless, hops});
    // Has to stop the test on a mismatch, because maps[1] is read further down.
    ASSERT_EQ(maps.size(), 2u);
    const Json& a = maps[0];
    EXPECT_EQ(keysOf(a), kServerMapKeys);
    EXPECT_EQ(a["id"], std::to_string(serverIdHash(QStringLiteral("r-1"))));
    EXPECT_EQ(a["code"], "GB");  // the display's country wins
    EXPECT_EQ(a["name"], "United Kingdom");
    EXPECT_EQ(a["flag"], "🇬🇧");
    EXPECT_EQ(a["city"], "Frankfurt");
    EXPECT_EQ(a["mode"], "ZAVRO_5G");
    // Nothing above sets a billing flag; the value follows from the ZAVRO_5G mode, just as the
    // GAMING option below comes out as not billable.
    EXPECT_EQ(a["billable"], true);
    EXPECT_EQ(a["connectable"], true);
    EXPECT_EQ(a["diagnostic_capable"], true);
    // The display's tags replace the route's tags; the two lists are not merged.
    EXPECT_EQ(a["reliability_tags"], Json::array({"display-tag"}));
    EXPECT_EQ(a["route_id"], "r-1");
    EXPECT_EQ(a["config"],
              (Json{{"address", "5.6.7.8"}, {"port", 8443}, {"isPro", true}, {"connections", 0}}));

    const Json& b = maps[1];
    EXPECT_EQ(b["id"], std::to_string(serverIdHash(QStringLiteral("DE:GAMING:7,9"))));
    EXPECT_EQ(b["name"], "Berlin 2");
    EXPECT_EQ(b["display_label"], "Berlin 2");
    EXPECT_EQ(b["city"], "Berlin");
    EXPECT_EQ(b["billable"], false);
    EXPECT_EQ(b["connectable"], false);  // quota exhausted, whatever the backend says
    EXPECT_EQ(b["quota_limit_exceeded"], true);
    // This option has no transport endpoint and can't be connected to, while the first one has
    // both an endpoint and permission to connect.
    EXPECT_EQ(b["diagnostic_capable"], false);
    // Without a primary transport the config keeps its keys and holds an empty address and port 0,
    // so readers must treat port 0 as no endpoint.
    EXPECT_EQ(b["config"]["address"], "");
    EXPECT_EQ(b["config"]["port"], 0);
}

TEST(ServerMapperTest, CatalogueRouteOptions) {
    RouteOptionInfo info;
    // The enum-style name needs the catalogue normaliser; the plain one would yield XR and with it
    // a different id.
    info.set_country_code("XRAY_SERVER_COUNTRY_RUSSIA");
    info.set_country_name(" Mother Russia ");
    info.set_city("Moscow ");
    info.set_mode(XRAY_SERVER_ROUTE_MODE_GAMING);
    info.add_server_ids("3");
    info.add_server_ids("4");
    info.set_connectable(true);
    const Json map = ServerInfoMapper::routeOptionInfoToMap(info);
    EXPECT_EQ(keysOf(map), kServerMapKeys);
    EXPECT_EQ(map["id"], std::to_string(serverIdHash(QStringLiteral("RU:GAMING:3,4"))));
    EXPECT_EQ(map["code"], "RU");
    EXPECT_EQ(map["name"], "Mother Russia");
    // The name is trimmed but the city is passed through as received, trailing space included.
    EXPECT_EQ(map["city"], "Moscow ");
    EXPECT_EQ(map["connectable"], true);
    // Being connectable is not sufficient for diagnostics: this message carries server ids but no
    // address to probe.
    EXPECT_EQ(map["diagnostic_capable"], false);

    RouteOptionInfo empty;
    empty.set_country_code("  ");
    // Caught by hand because the message is checked as well as the type. Reaching ADD_FAILURE
    // means that nothing was thrown.
    try {
        ServerInfoMapper::routeOptionInfoToMap(empty);
        ADD_FAILURE() << "no error";
    } catch (const ServerFormatError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Route country is empty"));
    }
}

// A valid server with no id, quota flag or billing flag set, so each case below needs to change
// only what it tests.
ServerInfo logicalServer() {
    ServerInfo info;
    info.set_ip("1.2.3.4");
    info.set_port("443");
    info.set_country(XRAY_SERVER_COUNTRY_GERMANY);
    info.set_mode(XRAY_SERVER_ROUTE_MODE_STANDARD);
    return info;
}

TEST(ServerMapperTest, LogicalServers) {
    struct Row {
        const char* name;
        std::function<void(ServerInfo&)> change;
        std::function<void(const Json&)> check;
    };
    // A nonzero id of its own is kept as it is, a logical id is trimmed and hashed, and with
    // neither the id is hashed from address, port, country code and mode.
    const Row rows[] = {
        {"id 0 hashes its endpoint", [](ServerInfo&) {},
         [](const Json& m) {
             EXPECT_EQ(m["id"],
                       std::to_string(serverIdHash(QStringLiteral("1.2.3.4:443:DE:STANDARD"))));
             EXPECT_EQ(m["name"], "Germany");
             EXPECT_EQ(m["connectable"], false);
             EXPECT_EQ(
                 m["config"],
                 (Json{
                     {"address", "1.2.3.4"}, {"port", 443}, {"isPro", false}, {"connections", 0}}));
         }},
        {"own id is kept", [](ServerInfo& s) { s.set_id(42); },
         [](const Json& m) { EXPECT_EQ(m["id"], "42"); }},
        {"logical id hashes", [](ServerInfo& s) { s.set_logical_server_id(" ls-9 "); },
         [](const Json& m) {
             EXPECT_EQ(m["id"], std::to_string(serverIdHash(QStringLiteral("ls-9"))));
             EXPECT_EQ(m["route_id"], "ls-9");
         }},
        {"unspecified mode is connectable",
         [](ServerInfo& s) { s.set_mode(XRAY_SERVER_ROUTE_MODE_UNSPECIFIED); },
         [](const Json& m) {
             // The map shows the same "STANDARD" as for an explicit standard mode, yet connectable
             // differs: the baseline server is not connectable and this one is. The decision has
             // to be taken on the enum value, before it becomes text.
             EXPECT_EQ(m["mode"], "STANDARD");
             EXPECT_EQ(m["connectable"], true);
             EXPECT_EQ(m["diagnostic_capable"], true);
         }},
        {"unspecified mode over quota is not",
         [](ServerInfo& s) {
             // An exhausted quota overrides the connectability that the unspecified mode would
             // otherwise grant.
             s.set_mode(XRAY_SERVER_ROUTE_MODE_UNSPECIFIED);
             s.set_quota_limit_exceeded(true);
         },
         [](const Json& m) { EXPECT_EQ(m["connectable"], false); }},
        {"gaming is never billable",
         [](ServerInfo& s) {
             s.set_mode(XRAY_SERVER_ROUTE_MODE_GAMING);
             // Set to the opposite of the expected value, to prove that the mode overrides the
             // flag in the message.
             s.set_billable(true);
         },
         [](const Json& m) { EXPECT_EQ(m["billable"], false); }},
        {"5G is always billable",
         [](ServerInfo& s) { s.set_mode(XRAY_SERVER_ROUTE_MODE_ZAVRO_5G); },
         [](const Json& m) { EXPECT_EQ(m["billable"], true); }},
        {"location text and city enum",
         [](ServerInfo& s) {
             // The location text is used once the country enum is unspecified, and " France "
             // becomes FR. The display label then takes the place of the country name.
             s.set_country(XRAY_SERVER_COUNTRY_UNSPECIFIED);
             s.set_location(" France ");
             s.set_city(XRAY_SERVER_CITY_FRANKFURT);
             s.set_pro(true);
             s.set_connection_count(12);
             s.set_display_label("Paris 1");
         },
         [](const Json& m) {
             EXPECT_EQ(m["code"], "FR");
             EXPECT_EQ(m["city"], "Frankfurt");
             EXPECT_EQ(m["name"], "Paris 1");
             EXPECT_EQ(m["config"]["isPro"], true);
             EXPECT_EQ(m["config"]["connections"], 12);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so a change made by one row can't leak into the next.
        ServerInfo info = logicalServer();
        row.change(info);
        const Json map = ServerInfoMapper::serverInfoToMap(info);
        EXPECT_EQ(keysOf(map), kServerMapKeys);
        row.check(map);
    }

    struct Bad {
        std::function<void(ServerInfo&)> change;
        const char* message;
    };
    // Port "0" is a valid number but is still refused, so the check covers range as well as
    // syntax. The last case fails because the baseline server sets no location text to fall back
    // on.
    const Bad bads[] = {
        {[](ServerInfo& s) { s.set_ip("  "); }, "Server IP is empty"},
        {[](ServerInfo& s) { s.set_port("https"); }, "Invalid server port: https"},
        {[](ServerInfo& s) { s.set_port("0"); }, "Invalid server port: 0"},
        {[](ServerInfo& s) { s.set_country(XRAY_SERVER_COUNTRY_UNSPECIFIED); },
         "Server location is empty"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.message);
        ServerInfo info = logicalServer();
        bad.change(info);
        try {
            ServerInfoMapper::serverInfoToMap(info);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ServerFormatError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(bad.message));
        }
    }
}

TEST(ServerEntryTest, LooseReading) {
    // An empty object must be readable without an error. A missing connectable flag counts as true
    // here, so a producer has to write false explicitly to block a server.
    const ServerEntry defaults = ServerEntry::fromJson(Json::object());
    EXPECT_EQ(defaults.id, 0);
    EXPECT_EQ(defaults.name, QStringLiteral("Unknown"));
    EXPECT_EQ(defaults.flag, QStringLiteral("🌍"));
    EXPECT_EQ(defaults.code, QStringLiteral("UN"));
    EXPECT_EQ(defaults.mode, QStringLiteral("STANDARD"));
    EXPECT_TRUE(defaults.connectable);
    EXPECT_FALSE(defaults.latencyMeasured);
    EXPECT_EQ(defaults.endpointHost, std::nullopt);

    // The blank address makes the reader search the outbounds. The "direct" one has no server
    // data, so the endpoint comes from the "proxy" one, with the host trimmed and the port text
    // turned into a number. Tags are trimmed, blank and null ones are dropped, and the number 5
    // becomes text.
    const ServerEntry entry = ServerEntry::fromJson(Json{
        {"id", "17"},
        {"mode", " gaming "},
        {"connectable", "no"},
        {"billable", "maybe"},
        {"quota_limit_exceeded", 1},
        {"reliability_tags", Json::array({" a ", "", nullptr, 5})},
        {"config",
         {{"address", "  "},
          {"outbounds",
           Json::array(
               {{{"tag", "direct"}},
                {{"tag", "proxy"},
                 {"settings",
                  {{"vnext", Json::array({{{"address", " 5.6.7.8 "}, {"port", "8443"}}})}}}}})}}}});
    EXPECT_EQ(entry.id, 17);
    EXPECT_EQ(entry.mode, QStringLiteral("GAMING"));
    EXPECT_FALSE(entry.connectable);
    EXPECT_FALSE(entry.billable);
    EXPECT_TRUE(entry.quotaLimitExceeded);
    EXPECT_EQ(entry.reliabilityTags, (QStringList{"a", "5"}));
    EXPECT_EQ(entry.endpointHost, QStringLiteral("5.6.7.8"));
    EXPECT_EQ(entry.endpointPort, 8443);

    struct Loose {
        Json value;
        bool fallback;
        bool result;
    };
    // Where the value is readable, the fallback is the opposite of the expected result, so a row
    // can't pass by returning the fallback. "maybe" and null are the rows that must return it.
    const Loose looses[] = {
        {true, false, true},   {"YES", false, true},  {" 0 ", true, false},
        {"maybe", true, true}, {nullptr, true, true}, {1, false, true},
    };
    for (const Loose& row : looses) {
        SCOPED_TRACE(row.value.dump());
        EXPECT_EQ(parseLooseBool(&row.value, row.fallback), row.result);
    }

    // Text that is not a number gives id 0 and is not hashed, and port 0 is read as no port at
    // all.
    const ServerEntry fallback =
        ServerEntry::fromJson(Json{{"id", "DE"}, {"config", {{"port", 0}}}});
    EXPECT_EQ(fallback.id, 0);
    EXPECT_EQ(fallback.endpointPort, std::nullopt);

    // Returns a changed copy. An empty latency still counts as measured, which keeps a probe
    // without a result apart from a server that was not probed yet.
    const ServerEntry measured = entry.withLatency(std::nullopt);
    EXPECT_TRUE(measured.latencyMeasured);
    EXPECT_EQ(measured.latencyMs, std::nullopt);
    EXPECT_EQ(entry.withLatency(35).latencyMs, 35);
    ServerEntry back = measured;
    // With the flag reset the copy must equal the source again, which shows that withLatency
    // altered nothing else that equality compares and left the source entry untouched.
    back.latencyMeasured = false;
    EXPECT_EQ(back, entry);
}

}  // namespace
}  // namespace zavro
