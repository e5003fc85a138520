#pragma once

// Every delay, limit and attempt count of the connect road: the full start and fast reconnect,
// the readiness probes and the prewarm. Tests shorten them; the defaults are the values the
// product ships with.

#include "app/core/async_kit.h"

namespace zavro {

// One wait for the local SOCKS inbound: greeting probes until one answers.
struct LocalProxyWait {
    int attempts = 12;
    Millis pause{120};
    Millis timeout{350};
};

// Limits of one HTTP request through the local SOCKS inbound.
struct HttpProbeLimits {
    Millis connectTimeout{2000};
    Millis stepTimeout{2000};
    Millis responseTimeout{4000};
    bool fallbackToGreeting = true;
};

// One readiness check of a started session.
struct ReadinessPlan {
    int passes = 4;
    Millis pause{150};
    Millis checkTimeout{700};
};

struct VpnConnectTimings {
    // Local proxy waits of the full start, the fast reconnect and the prewarm.
    LocalProxyWait fullStartProxyWait{12, Millis{120}, Millis{350}};
    LocalProxyWait fastReconnectProxyWait{3, Millis{80}, Millis{220}};
    LocalProxyWait prewarmProxyWait{6, Millis{100}, Millis{250}};

    // The greeting probe's own default limit (watchdog, readiness, fallbacks).
    Millis greetingTimeout{2000};
    // probeHttpThroughSocks with its defaults.
    HttpProbeLimits httpProbe{Millis{2000}, Millis{2000}, Millis{4000}, true};

    // Remote warm-up before the routes change.
    int warmPathAttempts = 2;
    Millis warmPathPause{120};
    HttpProbeLimits warmPathProbe{Millis{800}, Millis{1200}, Millis{1500}, false};

    // The gate after the routes, and the Internet check a start leaves running.
    ReadinessPlan postRouteReadiness{4, Millis{150}, Millis{700}};
    ReadinessPlan externalReadiness{4, Millis{700}, Millis{2000}};

    // applyTunRoutes: attempts, and the pause after each failed one.
    int tunRouteAttempts = 5;
    Millis tunRoutePause{150};

    // After a teardown: how long the warm SOCKS port gets to answer before the warm state is
    // dropped (the helper stops the core when it removes the routes).
    Millis warmCheckAfterTeardown{500};
};

}  // namespace zavro
