#pragma once

// The network steps of the diagnostic probes: a host lookup, a HEAD or GET that follows no
// redirect and keeps no body, and the fixed error kind of each failure class.

#include "app/core/async_kit.h"

#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <stdexcept>

namespace zavro {

// A connect, lookup or transfer failed at the socket level ("network_unreachable").
class ProbeSocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The TLS handshake failed ("tls_handshake_failed").
class ProbeTlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answer was not usable HTTP ("http_protocol_error").
class ProbeHttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "network_unreachable", "tls_handshake_failed", "timeout", "http_protocol_error", or the
// plain name of any other error's class.
QString diagnosticErrorKind(std::exception_ptr error);

// The plain class name of an error ("TimeoutException"); "unknown_error" for non-standard ones.
QString errorTypeName(std::exception_ptr error);

// Addresses of either family for a host; fails with ProbeSocketError when there are none.
using DiagnosticHostLookup = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
DiagnosticHostLookup systemHostLookup();

enum class HttpProbeMethod { head, get };

// One request on a client of its own: connecting, sending and answering each limited to
// `limit`, no redirect followed, the body read and dropped, the client torn down on every path.
// Answers the status code; fails with the errors above or TimeoutException.
QCoro::Task<int> httpProbeStatus(HttpProbeMethod method, QUrl url, Millis limit,
                                 QSslConfiguration tls, TimerFactory& timers = systemTimers());

}  // namespace zavro
