#pragma once

// Whether and when the home screen tries to connect again by itself after the tunnel went down
// or an attempt failed: six attempts after 2, 4, 6, 10, 10 and 10 s, then it gives up until the
// counter is reset. The screen hands in its state as small functions.

#include "app/core/async_kit.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zavro {

// One pending attempt: a one-shot timer started when it is made.
class AutoReconnectTimer {
public:
    AutoReconnectTimer(TimerFactory& timers, Millis delay, std::function<void()> callback);
    void cancel();
    bool isActive() const;

private:
    std::unique_ptr<Timer> m_timer;
};

using AutoReconnectTimerFactory =
    std::function<std::unique_ptr<AutoReconnectTimer>(Millis, std::function<void()>)>;

// Marks a request the policy dealt with (scheduled or gave up).
struct AutoReconnectResult {};

struct AutoReconnectRequest {
    bool enabled = false;
    QString giveUpText;
    std::function<bool()> hasSelectedServer;
    std::function<bool()> isBusy;
    std::function<bool()> isConnected;
    std::function<bool()> stopRequested;
    std::function<bool()> isMounted;
    std::function<QCoro::Task<bool>()> loadSetting;
    std::function<void(const QString&)> log;
    QString reason;
    std::function<QCoro::Task<void>()> reconnect;
    std::function<QString(Millis)> delayText;
    std::function<void(const QString&)> setStatus;
};

// The delay before attempt `attempt` (from 1): 2, 4, 6 s, then 10 s.
Millis autoReconnectDelay(int attempt);

class AutoReconnectPolicy {
public:
    explicit AutoReconnectPolicy(TimerFactory& timers = systemTimers());
    // Tests time attempts their own way.
    explicit AutoReconnectPolicy(AutoReconnectTimerFactory timerFactory);
    ~AutoReconnectPolicy();
    AutoReconnectPolicy(const AutoReconnectPolicy&) = delete;
    AutoReconnectPolicy& operator=(const AutoReconnectPolicy&) = delete;

    int maxAttempts() const { return m_maxAttempts; }
    int attempt() const { return m_attempt; }

    // None when the request is ignored (off, stopped, busy, connected, nothing selected, or an
    // attempt already pending).
    std::optional<AutoReconnectResult> schedule(AutoReconnectRequest request);
    // Drops the pending attempt and starts counting from 0 again.
    void cancel();
    // Starts counting from 0 again; a pending attempt stays.
    void resetAttempts() { m_attempt = 0; }
    bool isPending() const { return m_timer && m_timer->isActive(); }

private:
    QCoro::Task<void> fire(AutoReconnectRequest request);

    AutoReconnectTimerFactory m_timerFactory;
    int m_maxAttempts = 6;
    std::unique_ptr<AutoReconnectTimer> m_timer;
    int m_attempt = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
