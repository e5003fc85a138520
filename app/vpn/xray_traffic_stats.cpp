/*
 * Turns an xray statistics document of varying shape into one pair of received and sent byte
 * totals, and builds the URL of the metrics page. The parser tries the shapes in turn and calls
 * itself for nested or text-encoded JSON. Nested objects are read tag by tag, while flat counters
 * are first gathered into a list and then summed by name. Both ways prefer the proxy outbound,
 * then other outbounds, then inbounds. An empty optional means "try the next shape"; totals of
 * zero are a result and end the search. No state is kept between calls.
 */
#include "app/vpn/xray_traffic_stats.h"

#include "app/core/json_nesting.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zavro {

namespace {

constexpr qint64 kMaxCounter = std::numeric_limits<qint64>::max();
constexpr qint64 kMinCounter = std::numeric_limits<qint64>::min();

// The page comes over a socket: numbers beyond 64 bits are clamped, never wrapped or cast.
std::optional<qint64> integerOf(const Json& value) {
    // Must come before the signed test, which also accepts unsigned numbers: reading 2^63 there as
    // qint64 would wrap to a negative count.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kMaxCounter) ? kMaxCounter : static_cast<qint64>(u);
    }
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        // NaN and infinity have no integer value, and casting them would be undefined behaviour.
        if (!std::isfinite(d)) return std::nullopt;
        // 2^63 is exact as a double; anything at or past it does not fit.
        if (d >= 9223372036854775808.0) return kMaxCounter;
        // Strictly less: -2^63 itself is exact as a double and fits.
        if (d < -9223372036854775808.0) return kMinCounter;
        return static_cast<qint64>(d);
    }
    const auto text = xray_json::textForm(&value);
    if (!text) return std::nullopt;
    bool ok = false;
    // Text gets no clamping or truncation: "12.5" or a number beyond 64 bits fails to parse and
    // gives none.
    const qint64 parsed = QString::fromStdString(*text).toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// Sums stick at the ends of the range instead of overflowing.
void addClamped(qint64& total, qint64 value) {
    // The builtin stores the wrapped sum even on overflow, so it is replaced at once. Overflow
    // needs two operands of the same sign, so the sign of value tells which end was passed.
    if (__builtin_add_overflow(total, value, &total)) total = value > 0 ? kMaxCounter : kMinCounter;
}

// The first key found decides, even when its value is unreadable: {"downlink": "abc", "rxBytes":
// 5} gives 0, not 5. None means that no key was found.
std::optional<qint64> firstPresent(const Json& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const Json* value = xray_json::find(map, key)) return integerOf(*value).value_or(0);
    }
    return std::nullopt;
}

// One direction is enough, the missing one counting as 0: {"rxBytes": 700} gives 700 down and 0
// up.
std::optional<TrafficPair> pairOf(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto down =
        firstPresent(value, {"downlink", "receivedBytes", "downloadBytes", "rxBytes"});
    const auto up = firstPresent(value, {"uplink", "sentBytes", "uploadBytes", "txBytes"});
    if (!down && !up) return std::nullopt;
    return TrafficPair{down.value_or(0), up.value_or(0)};
}

// The total stays empty until a tag yields a pair, so "no counters" differs from "all zero". With
// "api" excluded, proxy 100/10, direct 50/5 and api 7/7 give 150/15.
std::optional<AdapterCounters> sumOfTags(const Json& tags,
                                         std::initializer_list<const char*> excluded) {
    if (!tags.is_object()) return std::nullopt;
    std::optional<AdapterCounters> total;
    for (const auto& [tag, value] : tags.items()) {
        bool skip = false;
        for (const char* name : excluded) skip = skip || tag == name;
        if (skip) continue;
        if (const auto pair = pairOf(value)) {
            if (!total) total = AdapterCounters{};
            addClamped(total->receivedBytes, pair->downlink);
            addClamped(total->sentBytes, pair->uplink);
        }
    }
    return total;
}

// Inbounds are read only when the outbounds yield nothing; adding both would count the same
// tunnelled bytes twice. A proxy entry without counters falls through to the sum over tags.
std::optional<AdapterCounters> objectForm(const Json& stats) {
    if (const Json* outbound = xray_json::find(stats, "outbound");
        outbound && outbound->is_object()) {
        if (const Json* proxy = xray_json::find(*outbound, "proxy")) {
            if (const auto pair = pairOf(*proxy))
                return AdapterCounters{pair->downlink, pair->uplink};
        }
        if (auto sum = sumOfTags(*outbound, {"api", "metrics", "outDns"})) return sum;
    }
    if (const Json* inbound = xray_json::find(stats, "inbound"); inbound && inbound->is_object()) {
        if (auto sum = sumOfTags(*inbound, {"api", "metrics", "inDns", "dnsQuery"})) return sum;
    }
    return std::nullopt;
}

// A coarse, case-sensitive filter that drops unrelated entries; the exact name endings are checked
// in totalsOf.
bool keep(const QString& name) { return name.contains(QLatin1String("traffic")); }

std::vector<NamedCounter> countersOfList(const Json& list) {
    std::vector<NamedCounter> counters;
    for (const Json& element : list) {
        if (!element.is_object()) continue;
        const Json* name = xray_json::find(element, "name");
        const Json* value = xray_json::find(element, "value");
        if (!name || !value || name->is_null()) continue;
        const auto number = integerOf(*value);
        const auto text = xray_json::textForm(name);
        if (!number || !text) continue;
        const QString counter = QString::fromStdString(*text);
        if (keep(counter)) counters.push_back({counter, *number});
    }
    return counters;
}

// Also runs on a whole top-level document, where most keys need not be counters at all.
std::vector<NamedCounter> countersOfMap(const Json& map) {
    std::vector<NamedCounter> counters;
    for (const auto& [key, value] : map.items()) {
        const auto number = integerOf(value);
        const QString name = QString::fromStdString(key);
        if (number && keep(name)) counters.push_back({name, *number});
    }
    return counters;
}

std::optional<AdapterCounters> totalsOf(const std::vector<NamedCounter>& counters) {
    if (counters.empty()) return std::nullopt;
    // Narrowest prefix first, and the first with a match ends the search: proxy downlink 900
    // beside direct downlink 50 gives 900, not 950. Prefix and ending may share the middle ">>>",
    // so "outbound>>>proxy>>>traffic>>>downlink" matches both.
    for (const char* prefix :
         {"outbound>>>proxy>>>", "outbound>>>", "inbound>>>tun>>>", "inbound>>>"}) {
        AdapterCounters totals;
        bool found = false;
        for (const NamedCounter& counter : counters) {
            if (!counter.name.startsWith(QLatin1String(prefix))) continue;
            if (counter.name.endsWith(QLatin1String(">>>traffic>>>downlink"))) {
                addClamped(totals.receivedBytes, counter.value);
                found = true;
            } else if (counter.name.endsWith(QLatin1String(">>>traffic>>>uplink"))) {
                addClamped(totals.sentBytes, counter.value);
                found = true;
            }
        }
        if (found) return totals;
    }
    return std::nullopt;
}

// Nested "data" documents are followed only this deep: the document comes over the network.
constexpr int kMaxDataDepth = 8;
// Each shape that yields nothing falls through to the next, ending with the document itself as a
// flat map. Decoding a string and entering "data" each use one level, so text that wraps text also
// stops at the limit.
std::optional<AdapterCounters> parse(const Json& document, int depth) {
    if (depth > kMaxDataDepth) return std::nullopt;
    if (document.is_string()) {
        const auto decoded = decodeXrayStatsText(document.get<std::string>());
        return decoded ? parse(*decoded, depth + 1) : std::nullopt;
    }
    if (document.is_array()) return totalsOf(countersOfList(document));
    if (!document.is_object()) return std::nullopt;
    if (const Json* stats = xray_json::find(document, "stats")) {
        if (stats->is_object()) {
            if (auto totals = objectForm(*stats)) return totals;
            if (auto totals = totalsOf(countersOfMap(*stats))) return totals;
        } else if (stats->is_array()) {
            if (auto totals = totalsOf(countersOfList(*stats))) return totals;
        }
    }
    if (const Json* stat = xray_json::find(document, "stat"); stat && stat->is_array()) {
        if (auto totals = totalsOf(countersOfList(*stat))) return totals;
    }
    if (const Json* data = xray_json::find(document, "data")) {
        if (auto totals = parse(*data, depth + 1)) return totals;
    }
    return totalsOf(countersOfMap(document));
}

}  // namespace

std::optional<Json> decodeXrayStatsText(const std::string& text) {
    // Nesting is checked on the raw text, before a document tree is built from it.
    if (!jsonNestingWithin(text)) return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value, which is distinct from a
    // valid "null".
    Json decoded = Json::parse(text, nullptr, false);
    if (decoded.is_discarded()) return std::nullopt;
    return decoded;
}

std::optional<QUrl> xrayMetricsUrl(const XrayConfig& config) {
    const Json* metrics = config.is_object() ? xray_json::find(config, "metrics") : nullptr;
    if (!metrics || !metrics->is_object()) return std::nullopt;
    const Json* listen = xray_json::find(*metrics, "listen");
    if (listen && listen->is_string()) {
        QString text = QString::fromStdString(listen->get<std::string>()).trimmed();
        if (!text.isEmpty()) {
            if (!text.startsWith(QLatin1String("http://")) &&
                !text.startsWith(QLatin1String("https://"))) {
                text.prepend(QLatin1String("http://"));
            }
            QUrl url(text, QUrl::StrictMode);
            // QUrl::port() is -1 when the text names no port; such a listen value is passed over
            // and "port" is tried instead.
            if (url.isValid() && !url.host().isEmpty() && url.port() >= 0) {
                url.setPath(QStringLiteral("/debug/vars"));
                return url;
            }
        }
    }
    if (const Json* port = xray_json::find(*metrics, "port")) {
        // The port may also be numeric text. The range check makes the later cast to int lossless.
        if (const auto number = integerOf(*port); number && *number > 0 && *number <= 65535) {
            QUrl url;
            url.setScheme(QStringLiteral("http"));
            url.setHost(QStringLiteral("127.0.0.1"));
            url.setPort(static_cast<int>(*number));
            url.setPath(QStringLiteral("/debug/vars"));
            return url;
        }
    }
    return std::nullopt;
}

std::optional<AdapterCounters> parseXrayTrafficStats(const Json& document) {
    try {
        return parse(document, 0);
    } catch (const std::exception&) {
        // A JSON access or conversion that throws counts as an unknown shape.
        return std::nullopt;
    }
}

}  // namespace zavro
