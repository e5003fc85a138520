/*
 * Turns the proxy outbound and the bypass lists into compact JSON texts that can be compared for
 * equality. Details that do not change the connection are taken out first: the interface binding
 * of the stream, the order of the lists, and the case and outer spaces of rules. Nothing is kept
 * between calls, and the inputs stay unchanged.
 */
#include "app/routing/warm_fingerprints.h"

#include <QCryptographicHash>

#include <algorithm>

namespace zavro {

namespace {

bool hasNonEmptyList(const Json& settings, const char* key) {
    const Json* list = xray_json::find(settings, key);
    return list != nullptr && list->is_array() && !list->empty();
}

// Ascending by UTF-16 code units.
QStringList sortedByCodeUnits(QStringList list) {
    std::sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(),
                                            b.utf16() + b.size());
    });
    return list;
}

// Duplicates stay, so a repeated rule gives a different text. The rules " B.com", "" and "a.com"
// become "a.com", "b.com".
QStringList cleanedRules(const QStringList& rules) {
    QStringList cleaned;
    for (const QString& rule : rules) {
        const QString value = rule.trimmed().toLower();
        if (!value.isEmpty()) cleaned.append(value);
    }
    return sortedByCodeUnits(cleaned);
}

Json textList(const QStringList& list) {
    Json json = Json::array();
    for (const QString& item : list) json.push_back(item.toStdString());
    return json;
}

}  // namespace

Json stripSockoptInterface(const Json& streamSettings) {
    if (!streamSettings.is_object()) return streamSettings;
    Json copy = streamSettings;
    const Json* sockopt = xray_json::find(copy, "sockopt");
    if (sockopt != nullptr && sockopt->is_object()) {
        // Edited as a copy, because sockopt points into the object that is changed below.
        Json options = *sockopt;
        options.erase("interface");
        // {"sockopt": {"interface": "eth0"}} thus gives {}, the same as a stream that never had a
        // sockopt.
        if (options.empty())
            copy.erase("sockopt");
        else
            copy["sockopt"] = std::move(options);
    }
    return copy;
}

std::optional<QString> proxyFingerprint(const XrayConfig& config) {
    const Json* outbounds = xray_json::find(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) return std::nullopt;
    for (const auto& outbound : *outbounds) {
        const Json* settings = xray_json::find(outbound, "settings");
        if (settings == nullptr || !settings->is_object()) continue;
        // The tag "proxy" is enough; without it, a non-empty "vnext" or "servers" list qualifies
        // the outbound. The first match in list order wins.
        if (!xray_json::isText(xray_json::find(outbound, "tag"), "proxy") &&
            !hasNonEmptyList(*settings, "vnext") && !hasNonEmptyList(*settings, "servers"))
            continue;
        const Json* protocol = xray_json::find(outbound, "protocol");
        const Json* stream = xray_json::find(outbound, "streamSettings");
        Json key = Json::object();
        // A missing protocol or stream is written as null, so the three keys are present in every
        // fingerprint.
        key["protocol"] = protocol != nullptr ? *protocol : Json();
        key["settings"] = *settings;
        key["streamSettings"] = stripSockoptInterface(stream != nullptr ? *stream : Json());
        return QString::fromStdString(xray_json::compact(key));
    }
    return std::nullopt;
}

QString bypassPayloadJson(const QStringList& countries, const QStringList& domains,
                          const QStringList& ipRules) {
    Json payload = Json::object();
    // Countries are sorted but not cleaned: "RU" and "ru" give different texts.
    payload["countries"] = textList(sortedByCodeUnits(countries));
    payload["domains"] = textList(cleanedRules(domains));
    payload["ipRules"] = textList(cleanedRules(ipRules));
    return QString::fromStdString(xray_json::compact(payload));
}

std::optional<QString> fingerprintDigest(const std::optional<QString>& fingerprint) {
    if (!fingerprint) return std::nullopt;
    const QByteArray digest =
        QCryptographicHash::hash(fingerprint->toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(12));
}

}  // namespace zavro
