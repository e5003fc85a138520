/*
 * Converts the backend's three location records (route options of the server list, logical
 * servers, and route options of the snapshot) into server maps of one shape. Each converter
 * normalizes the country first, since the flag, the name and the generated ids depend on that
 * code, then fills a MapFields and hands it to toMap. Records without a country are refused: the
 * ServerInfoMapper methods throw, while routeOptionToServerMap returns nothing. Ids come from the
 * backend where it gives a usable number, else from a hash of a text that identifies the route.
 */
#include "app/vpn/server_info_mapper.h"

#include "app/vpn/server_location.h"

namespace zavro {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

struct Alias {
    const char* code;
    std::initializer_list<const char*> names;
};

// Names are compared after normalizeCountry has upper-cased the text and turned "_" into "-", so
// entries must be upper case and hyphenated: "united_kingdom" is found as "UNITED-KINGDOM". The
// codes on the left are the ones locationOfCode must find to give a flag and a name.
const Alias kAliases[] = {
    {"DE", {"DE", "DEU", "GERMANY", "DEUTSCHLAND", "ГЕРМАНИЯ"}},
    {"GB",
     {"GB", "GBR", "UK", "UNITED-KINGDOM", "UNITED KINGDOM", "GREAT-BRITAIN", "GREAT BRITAIN",
      "BRITAIN", "АНГЛИЯ", "ВЕЛИКОБРИТАНИЯ"}},
    {"FR", {"FR", "FRA", "FRANCE", "ФРАНЦИЯ"}},
    {"RU", {"RU", "RUS", "RUSSIA", "РОССИЯ"}},
};

QString normalizeCountry(const QString& text, bool withEnumNames) {
    const QString upper = text.trimmed().replace(u'_', u'-').toUpper();
    if (upper.isEmpty()) return {};
    for (const Alias& alias : kAliases) {
        for (const char* name : alias.names) {
            if (upper == QString::fromUtf8(name)) return QString::fromLatin1(alias.code);
        }
    }
    // Without this step "XRAY_SERVER_COUNTRY_GERMANY" would be cut to "XR" below instead of giving
    // "DE".
    if (withEnumNames) {
        if (upper == u"XRAY-SERVER-COUNTRY-GERMANY") return QStringLiteral("DE");
        if (upper == u"XRAY-SERVER-COUNTRY-RUSSIA") return QStringLiteral("RU");
    }
    // Two letters stay, shorter texts too; anything longer is cut to its first two.
    return upper.size() <= 2 ? upper : upper.left(2);
}

// The comparison is exact, so callers pass a normalized code: "DE" is found, "de" is not.
std::optional<ServerLocation> locationOfCode(const QString& code) {
    for (ServerLocation location : allServerLocations) {
        if (serverLocationCode(location) == code) return location;
    }
    return std::nullopt;
}

Json textList(const google::protobuf::RepeatedPtrField<std::string>& values) {
    Json list = Json::array();
    for (const std::string& value : values) list.push_back(value);
    return list;
}

// Keeps the backend's order, so the same server ids in another order give another id key.
QString joined(const google::protobuf::RepeatedPtrField<std::string>& values) {
    QStringList parts;
    for (const std::string& value : values) parts << q(value);
    return parts.join(u',');
}

// The defaults describe a location that cannot be connected to and has no endpoint. A converter
// leaves a field alone when its record has nothing for it, and toMap still writes it.
struct MapFields {
    QString id;
    QString name;
    QString code;
    QString city;
    QString mode;
    bool billable = false;
    bool connectable = false;
    bool quotaExceeded = false;
    Json reliabilityTags = Json::array();
    QString displayLabel;
    QString routeId;
    bool diagnosticCapable = false;
    QString address;
    qint64 port = 0;
    bool isPro = false;
    qint64 connections = 0;
};

Json toMap(const MapFields& f) {
    Json map = Json::object();
    map["id"] = f.id.toStdString();
    map["name"] = f.name.toStdString();
    map["flag"] = countryFlag(f.code).toStdString();
    map["code"] = f.code.toStdString();
    map["city"] = f.city.toStdString();
    map["mode"] = f.mode.toStdString();
    map["billable"] = f.billable;
    map["connectable"] = f.connectable;
    map["quota_limit_exceeded"] = f.quotaExceeded;
    map["reliability_tags"] = f.reliabilityTags;
    map["display_label"] = f.displayLabel.toStdString();
    map["route_id"] = f.routeId.toStdString();
    map["diagnostic_capable"] = f.diagnosticCapable;
    Json config = Json::object();
    config["address"] = f.address.toStdString();
    config["port"] = f.port;
    config["isPro"] = f.isPro;
    config["connections"] = f.connections;
    map["config"] = std::move(config);
    return map;
}

// The label wins over the country name, and that over the built-in name. With both empty, "FR"
// gives "France" and an unknown code such as "SE" gives "SE" itself.
QString nameOf(const QString& displayLabel, const QString& countryName, const QString& code) {
    if (!displayLabel.isEmpty()) return displayLabel;
    if (!countryName.isEmpty()) return countryName;
    return builtInCountryName(code, code);
}

}  // namespace

int serverIdHash(const QString& text) {
    quint32 h = 2166136261u;
    // The multiplication wraps modulo 2^32 by design of unsigned arithmetic. Masking in each round
    // leaves the same low 31 bits as masking once at the end, since higher bits never flow down.
    // Changing the seed, the prime or the unit size would change the ids of all hashed locations.
    for (const QChar unit : text) h = ((h ^ unit.unicode()) * 16777619u) & 0x7FFFFFFFu;
    // The empty text never enters the loop: its id is still kept to 31 bits.
    h &= 0x7FFFFFFFu;
    // 0 is kept out because ServerEntry uses it for an id it could not read.
    return h == 0 ? 1 : static_cast<int>(h);
}

QString normalizeCountryCode(const QString& text) { return normalizeCountry(text, false); }

// Inside the class this name hides the free function, so the unqualified calls in the two methods
// below understand enum names, while those in routeOptionToServerMap use the plain variant.
QString ServerInfoMapper::normalizeCountryCode(const QString& text) {
    return normalizeCountry(text, true);
}

QString countryFlag(const QString& code) {
    const auto location = locationOfCode(code);
    return location ? serverLocationFlag(*location) : QStringLiteral("🌍");
}

QString builtInCountryName(const QString& name, const QString& code) {
    if (const auto location = locationOfCode(code)) return serverLocationDisplayName(*location);
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? code : trimmed;
}

QString routeModeText(XrayRouteMode mode) {
    switch (mode) {
        case XRAY_ROUTE_MODE_GAMING:
            return QStringLiteral("GAMING");
        case XRAY_ROUTE_MODE_ZAVRO_5G:
            return QStringLiteral("ZAVRO_5G");
        default:
            return QStringLiteral("STANDARD");
    }
}

QString routeModeText(XrayServerRouteMode mode) {
    switch (mode) {
        case XRAY_SERVER_ROUTE_MODE_GAMING:
            return QStringLiteral("GAMING");
        case XRAY_SERVER_ROUTE_MODE_ZAVRO_5G:
            return QStringLiteral("ZAVRO_5G");
        // An unspecified mode also ends here, so the text can't tell it from a standard one;
        // serverInfoToMap tests the enum itself where that matters.
        default:
            return QStringLiteral("STANDARD");
    }
}

// This record brings no host or port, so the address stays empty and the port 0, and ServerEntry
// finds no endpoint in the resulting map.
Json ServerInfoMapper::routeOptionInfoToMap(const RouteOptionInfo& info) {
    MapFields f;
    f.code = normalizeCountryCode(q(info.country_code()));
    if (f.code.isEmpty()) throw ServerFormatError(QStringLiteral("Route country is empty"));
    f.routeId = q(info.route_id()).trimmed();
    f.displayLabel = q(info.display_label()).trimmed();
    const QString countryName = q(info.country_name()).trimmed();
    f.mode = routeModeText(info.mode());
    f.quotaExceeded = info.quota_limit_exceeded();
    f.connectable = info.connectable() && !f.quotaExceeded;
    // Without a route id the key is built from country, mode and servers, for example
    // "DE:GAMING:a,b", so that two modes of one country get different keys.
    const QString idKey = !f.routeId.isEmpty()
                              ? f.routeId
                              : f.code + u':' + f.mode + u':' + joined(info.server_ids());
    f.id = QString::number(serverIdHash(idKey));
    f.name = nameOf(f.displayLabel, countryName, f.code);
    f.city = q(info.city());
    f.billable = f.mode == u"ZAVRO_5G";
    f.reliabilityTags = textList(info.reliability_tags());
    f.isPro = f.billable;
    return toMap(f);
}

Json ServerInfoMapper::serverInfoToMap(const ServerInfo& info) {
    const QString ip = q(info.ip());
    if (ip.trimmed().isEmpty()) throw ServerFormatError(QStringLiteral("Server IP is empty"));
    const QString portText = q(info.port());
    bool portOk = false;
    qint64 port = portText.toLongLong(&portOk);
    // Unreadable text becomes -1 so that "abc", "0" and "-5" all fail in the one check below. The
    // original text is kept for the error message and the id key.
    if (!portOk) port = -1;
    if (port < 1) throw ServerFormatError(QStringLiteral("Invalid server port: ") + portText);
    const QString location = q(info.location()).trimmed();
    QString countryCode;
    if (info.country() == XRAY_SERVER_COUNTRY_GERMANY) countryCode = QStringLiteral("DE");
    if (info.country() == XRAY_SERVER_COUNTRY_RUSSIA) countryCode = QStringLiteral("RU");
    // The country enum wins over the location text. With any other enum value the text decides:
    // "germany" gives "DE", and a blank one is refused below.
    const QString code = !countryCode.isEmpty() ? countryCode : normalizeCountryCode(location);
    if ((location.isEmpty() && countryCode.isEmpty()) || code.isEmpty()) {
        throw ServerFormatError(QStringLiteral("Server location is empty"));
    }
    MapFields f;
    f.code = code;
    f.mode = routeModeText(info.mode());
    f.routeId = q(info.logical_server_id()).trimmed();
    // A positive backend id is kept as it is. Otherwise the logical server id is hashed, or, when
    // that is empty, ip, port, country and mode together.
    if (info.id() < 1) {
        const QString key =
            !f.routeId.isEmpty() ? f.routeId : ip + u':' + portText + u':' + code + u':' + f.mode;
        f.id = QString::number(serverIdHash(key));
    } else {
        f.id = QString::number(info.id());
    }
    f.quotaExceeded = info.quota_limit_exceeded();
    // An exceeded quota always blocks the connection. An unspecified mode counts as connectable
    // even when the backend's flag is false.
    f.connectable = !f.quotaExceeded &&
                    (info.connectable() || info.mode() == XRAY_SERVER_ROUTE_MODE_UNSPECIFIED);
    f.displayLabel = q(info.display_label()).trimmed();
    f.name = !f.displayLabel.isEmpty() ? f.displayLabel : builtInCountryName(location, code);
    if (info.city() == XRAY_SERVER_CITY_MOSCOW) f.city = QStringLiteral("Moscow");
    if (info.city() == XRAY_SERVER_CITY_FRANKFURT) f.city = QStringLiteral("Frankfurt");
    // ZAVRO_5G is billable whatever the flag says, GAMING never is, and STANDARD follows the flag.
    f.billable = f.mode == u"ZAVRO_5G" || (info.billable() && f.mode != u"GAMING");
    f.reliabilityTags = textList(info.reliability_tags());
    // Address and port were checked at the top, so being connectable is enough here.
    f.diagnosticCapable = f.connectable;
    f.address = ip;
    f.port = port;
    f.isPro = info.pro();
    f.connections = info.connection_count();
    return toMap(f);
}

std::optional<Json> routeOptionToServerMap(const XrayRouteOption& option) {
    const XrayRouteInfo& route = option.route();
    const XrayRouteDisplayMetadata& display = option.display();
    const QString displayCountry = q(display.country_code());
    MapFields f;
    f.code =
        normalizeCountryCode(!displayCountry.isEmpty() ? displayCountry : q(route.country_code()));
    if (f.code.isEmpty()) return std::nullopt;
    f.mode = routeModeText(route.mode());
    f.routeId = q(route.route_id()).trimmed();
    f.displayLabel = q(display.display_label()).trimmed();
    const QString countryName = q(display.country_name()).trimmed();
    // Without a primary transport the address stays empty and the port 0, which switches
    // diagnosticCapable off below.
    if (route.has_primary_transport()) {
        f.address = q(route.primary_transport().host()).trimmed();
        f.port = route.primary_transport().port();
    }
    // Either of the two flags is enough, and it overrides the option's own connectable.
    f.quotaExceeded = option.quota_limit_exceeded() || display.quota_limit_exceeded();
    f.connectable = option.connectable() && !f.quotaExceeded;
    f.diagnosticCapable = f.connectable && !f.address.isEmpty() && f.port > 0;
    // A route id gives the same number as in routeOptionInfoToMap. Otherwise the hops' server ids,
    // in path order, stand where that method puts the server ids: "DE:STANDARD:s1,s2".
    QString idKey = f.routeId;
    if (idKey.isEmpty()) {
        QStringList hops;
        for (const XrayRouteHop& hop : route.hops()) hops << q(hop.server_id());
        idKey = f.code + u':' + f.mode + u':' + hops.join(u',');
    }
    f.id = QString::number(serverIdHash(idKey));
    f.name = nameOf(f.displayLabel, countryName, f.code);
    f.city = !display.city().empty() ? q(display.city()) : q(route.city());
    // The display tags replace the route's tags as a whole; the two lists are never merged.
    f.reliabilityTags = display.reliability_tags_size() > 0 ? textList(display.reliability_tags())
                                                            : textList(route.reliability_tags());
    f.billable = f.mode == u"ZAVRO_5G";
    f.isPro = f.billable;
    return toMap(f);
}

std::vector<Json> routeOptionsToServerMaps(
    const google::protobuf::RepeatedPtrField<XrayRouteOption>& options) {
    return routeOptionsToServerMaps(std::vector<XrayRouteOption>(options.begin(), options.end()));
}

std::vector<Json> routeOptionsToServerMaps(const std::vector<XrayRouteOption>& options) {
    std::vector<Json> maps;
    for (const XrayRouteOption& option : options) {
        if (auto map = routeOptionToServerMap(option)) maps.push_back(std::move(*map));
    }
    return maps;
}

}  // namespace zavro
