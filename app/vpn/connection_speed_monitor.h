#pragma once

// The tunnel's download and upload speed, sampled once a second from xray's own counters, else
// from the adapter's. The home screen starts it around a session and shows what it publishes.

#include "app/core/async_kit.h"
#include "app/vpn/xray_traffic_stats.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace zavro {

struct ConnectionSpeedSample {
    bool active = false;
    std::optional<QString> adapterAlias;
    std::optional<double> downloadMbps;
    std::optional<double> uploadMbps;
    std::optional<qint64> receivedBytes;
    std::optional<qint64> sentBytes;

    bool operator==(const ConnectionSpeedSample&) const = default;
};

struct SpeedMonitorTimings {
    Millis interval{1000};
    Millis xrayTotalsLimit{1000};
    Millis adapterStatsLimit{1000};
};

// Where the counters come from. The xray metrics body is none when xray has no metrics page
// or did not answer; the adapter counters are none when the runner gave no answer.
struct TrafficCounterSources {
    std::function<QCoro::Task<std::optional<QString>>()> fetchXrayMetrics;
    std::function<QCoro::Task<std::optional<AdapterCounters>>(QString alias)> adapterStats;
};

class WindowsVpnController;
// The controller's metrics page and the runner's adapter counters.
TrafficCounterSources windowsTrafficSources(WindowsVpnController& controller);

// The counters of a getAdapterStats answer: each an integer, or the parse of its text, else 0;
// none for a missing answer.
std::optional<AdapterCounters> adapterCountersFromStats(const Json& answer);

class ConnectionSpeedMonitor : public QObject {
    Q_OBJECT
public:
    // The process-wide monitor; its sources are set once the controller exists.
    static ConnectionSpeedMonitor& instance();

    explicit ConnectionSpeedMonitor(TrafficCounterSources sources = {},
                                    SpeedMonitorTimings timings = {},
                                    TimerFactory& timers = systemTimers(),
                                    const Clock& clock = systemClock());
    ~ConnectionSpeedMonitor() override;

    void setSources(TrafficCounterSources sources) { m_sources = std::move(sources); }
    const ConnectionSpeedSample& sample() const { return m_sample; }
    const std::optional<QString>& adapterAlias() const { return m_alias; }
    bool running() const { return m_timer != nullptr; }

    // Samples `alias` now and every interval; a blank or no alias publishes the inactive sample.
    void start(std::optional<QString> alias);
    void stop();
    // One sample; ticks that find one running are skipped.
    QCoro::Task<void> takeSample();
    // xray's totals first, the adapter's counters second.
    QCoro::Task<std::optional<AdapterCounters>> readCounters(QString alias);
    QCoro::Task<std::optional<AdapterCounters>> fetchXrayTotals();

signals:
    // Every published sample, also when it equals the last one.
    void sampleChanged(const zavro::ConnectionSpeedSample& sample);

private:
    void publish(ConnectionSpeedSample sample);
    // Active, with the alias and no numbers.
    static ConnectionSpeedSample bare(const QString& alias);

    TrafficCounterSources m_sources;
    SpeedMonitorTimings m_timings;
    TimerFactory& m_timers;
    const Clock& m_clock;
    ConnectionSpeedSample m_sample;
    std::unique_ptr<Timer> m_timer;
    std::optional<QString> m_alias;
    std::optional<AdapterCounters> m_lastCounters;
    std::optional<qint64> m_lastSampleAtMs;
    bool m_sampling = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
