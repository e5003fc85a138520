/*
 * Turns the session's status and application resumes into timed background checks and a VPN
 * disconnect. The constructor subscribes at once, so a status change goes straight to
 * onAuthStateChanged, which creates or drops the periodic timer; startSessionRestore calls the
 * same handler once the restore ends. The session and the timer factory are held as plain pointers
 * and must outlive this object.
 */
#include "app/account/session_hooks.h"

#include "app/account/session_controller.h"

#include <QPointer>

#include <utility>

namespace zavro {

SessionHooks::SessionHooks(SessionController& session, TimerFactory& timers,
                           AsyncAction refreshPolicy, AsyncAction disconnectVpn,
                           SessionHookTimings timings, QObject* parent)
    : QObject(parent),
      m_session(&session),
      m_timers(&timers),
      m_refreshPolicy(std::move(refreshPolicy)),
      m_disconnectVpn(std::move(disconnectVpn)),
      m_timings(timings) {
    connect(&session, &SessionController::statusChanged, this,
            [this](AuthGateStatus status) { onAuthStateChanged(status); });
}

SessionHooks::~SessionHooks() = default;

QCoro::Task<void> SessionHooks::startSessionRestore() {
    QPointer<SessionHooks> alive(this);
    SessionController* session = m_session;
    if (m_refreshPolicy) {
        std::exception_ptr failure;
        try {
            co_await m_refreshPolicy();
        } catch (...) {
            failure = std::current_exception();
        }
        // The restore goes on: the gate itself reports what the policy says.
        if (failure)
            logFailure(QStringLiteral("⚠️ Client version policy refresh failed: "), failure);
        if (!alive) co_return;
    }
    // Goes through the local pointer, and `alive` is tested after each wait, because this object
    // may be destroyed while the coroutine is suspended.
    co_await session->restoreSession();
    if (alive) onAuthStateChanged(session->status());
}

void SessionHooks::onAuthStateChanged(AuthGateStatus status) {
    if (status == AuthGateStatus::authorized) {
        // A repeated authorized status keeps the running timer, so its 30 s period does not start
        // over.
        if (periodicCheckRunning()) return;
        m_periodic = m_timers->createTimer();
        m_periodic->start(m_timings.periodicCheck, true, [this] {
            if (m_session->status() == AuthGateStatus::authorized) {
                runDetached(m_session->backgroundCheck());
            }
        });
        return;
    }
    m_periodic.reset();
    if (status == AuthGateStatus::unauthenticated) runDetached(disconnectVpnQuietly());
}

void SessionHooks::onAppResumed() {
    if (m_session->status() != AuthGateStatus::authorized) return;
    // A second resume replaces the timer, so the 1.5 s delay counts from the latest one.
    m_resume = m_timers->createTimer();
    m_resume->start(m_timings.resumeCheck, false,
                    [this] { runDetached(m_session->backgroundCheck()); });
}

bool SessionHooks::periodicCheckRunning() const { return m_periodic && m_periodic->isActive(); }

bool SessionHooks::resumeCheckPending() const { return m_resume && m_resume->isActive(); }

QCoro::Task<void> SessionHooks::disconnectVpnQuietly() {
    if (!m_disconnectVpn) co_return;
    // The copy lives in the coroutine frame, so the callable outlasts this object during a
    // detached disconnect.
    AsyncAction disconnect = m_disconnectVpn;
    try {
        co_await disconnect();
    } catch (...) {
        // A session that ended must not fail on a VPN that is already down.
    }
}

}  // namespace zavro
