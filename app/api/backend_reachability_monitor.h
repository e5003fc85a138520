#pragma once

// Watches whether one host and port answer over TCP: a probe at start and every 15 s; the
// unreachable flag rises at the second failed probe in a row and falls at the next success.
// Lives on the UI event loop.

#include "app/api/tcp_reachability.h"
#include "app/core/async_kit.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zavro {

struct ReachabilityMonitorTimings {
    Millis period{std::chrono::seconds(15)};
    TcpProbeTimings probe;
};

class BackendReachabilityMonitor {
public:
    // An observable value: listeners run only when the value changes.
    template <class T>
    class Observable {
    public:
        explicit Observable(T initial) : m_value(std::move(initial)) {}
        const T& value() const { return m_value; }
        // Returns an id for removeListener.
        int addListener(std::function<void()> listener) {
            m_listeners.emplace(++m_lastId, std::move(listener));
            return m_lastId;
        }
        void removeListener(int id) { m_listeners.erase(id); }

    private:
        friend class BackendReachabilityMonitor;
        void set(T value) {
            if (value == m_value) return;
            m_value = std::move(value);
            // A listener may remove itself or others.
            const auto listeners = m_listeners;
            for (const auto& [id, listener] : listeners) {
                if (m_listeners.count(id)) listener();
            }
        }
        T m_value;
        std::map<int, std::function<void()>> m_listeners;
        int m_lastId = 0;
    };

    // The process-wide monitor, made at first use, pointed at the backend API host on 443.
    static BackendReachabilityMonitor& instance();

    explicit BackendReachabilityMonitor(QString host, int port = 443,
                                        ReachabilityMonitorTimings timings = {},
                                        TimerFactory& timers = systemTimers(),
                                        const Clock& clock = systemClock());
    ~BackendReachabilityMonitor();
    BackendReachabilityMonitor(const BackendReachabilityMonitor&) = delete;
    BackendReachabilityMonitor& operator=(const BackendReachabilityMonitor&) = delete;

    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    // The result of the last completed probe; none before the first.
    Observable<std::optional<ReachabilityResult>>& status() { return m_status; }
    const Observable<std::optional<ReachabilityResult>>& status() const { return m_status; }
    // True from the second failed probe in a row until a success or stop.
    Observable<bool>& unreachable() { return m_unreachable; }
    const Observable<bool>& unreachable() const { return m_unreachable; }
    bool running() const { return m_running; }
    int consecutiveFailures() const { return m_consecutiveFailures; }
    bool hasTimer() const { return m_timer != nullptr; }
    // Probes now in flight, late ones after a stop included.
    int probesInFlight() const { return m_probesInFlight; }

    // Called once each time unreachable turns true.
    void setOnUnreachable(std::function<void()> callback) { m_onUnreachable = std::move(callback); }

    // Always takes the endpoint; when already running the next probe simply uses it. Otherwise
    // starts probing: one probe now, then one per period.
    void start(QString host, int port);
    // One probe; its result is dropped when the monitor stopped meanwhile. Never fails.
    QCoro::Task<void> check();
    // Stops probing and clears the failure count and the flag; status keeps its last value.
    void stop();

private:
    QString m_host;
    int m_port;
    ReachabilityMonitorTimings m_timings;
    TimerFactory& m_timers;
    const Clock& m_clock;
    Observable<std::optional<ReachabilityResult>> m_status{std::nullopt};
    Observable<bool> m_unreachable{false};
    std::function<void()> m_onUnreachable;
    std::unique_ptr<Timer> m_timer;
    bool m_running = false;
    int m_consecutiveFailures = 0;
    int m_probesInFlight = 0;
    // Raised by every start from stopped: a probe of an earlier run finds a different number.
    quint64 m_run = 0;
    // Lets a probe that outlives the monitor find out.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
