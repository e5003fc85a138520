#pragma once

// The texts by which a warm xray is matched to the next connect: what the proxy connects to,
// and what goes around the tunnel.

#include <QString>
#include <QStringList>

#include <optional>

#include "app/routing/xray_json.h"

namespace zavro {

// {"protocol", "settings", "streamSettings"} of the proxy outbound as compact JSON, the
// interface binding left out; none when the configuration has no proxy outbound.
std::optional<QString> proxyFingerprint(const XrayConfig& config);

// streamSettings without sockopt "interface" (and without an emptied sockopt); anything that
// is not an object comes back unchanged.
Json stripSockoptInterface(const Json& streamSettings);

// {"countries", "domains", "ipRules"}: each sorted, rules trimmed and lower-cased, blanks out.
QString bypassPayloadJson(const QStringList& countries, const QStringList& domains,
                          const QStringList& ipRules);

// A short stand-in for a fingerprint in logs (12 hex digits of its SHA-256), so a log line
// shows whether two differ without holding the proxy's credentials; none stays none.
std::optional<QString> fingerprintDigest(const std::optional<QString>& fingerprint);

}  // namespace zavro
