#pragma once

// The session's triggers, hosted by the sign-in screen while it lives: the restore at start
// (after a forced version-policy refresh), a quiet check every 30 s while authorized, one check
// 1.5 s after the application is resumed, and a quiet VPN disconnect when the session ends.
// The VPN and the version policy sit above this layer; they come in as functions.

#include "app/account/auth_gate_status.h"
#include "app/core/async_kit.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zavro {

class SessionController;

struct SessionHookTimings {
    Millis periodicCheck{30'000};
    Millis resumeCheck{1'500};
};

class SessionHooks : public QObject {
    Q_OBJECT
public:
    using AsyncAction = std::function<QCoro::Task<void>()>;

    // Starts listening to the session's status at once.
    SessionHooks(SessionController& session, TimerFactory& timers, AsyncAction refreshPolicy,
                 AsyncAction disconnectVpn, SessionHookTimings timings = {},
                 QObject* parent = nullptr);
    ~SessionHooks() override;

    QCoro::Task<void> startSessionRestore();
    void onAuthStateChanged(AuthGateStatus status);
    // The application became active again.
    void onAppResumed();

    bool periodicCheckRunning() const;
    bool resumeCheckPending() const;

private:
    QCoro::Task<void> disconnectVpnQuietly();

    SessionController* m_session;
    TimerFactory* m_timers;
    AsyncAction m_refreshPolicy;
    AsyncAction m_disconnectVpn;
    SessionHookTimings m_timings;
    std::unique_ptr<Timer> m_periodic;
    std::unique_ptr<Timer> m_resume;
};

}  // namespace zavro
