/*
 * Turns cumulative byte counters into speeds by comparing each reading with the last successful
 * one. start() clears that baseline, publishes a sample without numbers, reads once immediately
 * and then on a repeating timer. Each reading goes through readCounters(), which prefers xray's
 * totals and falls back to the adapter. Readings can outlast a tick or the monitor itself, which
 * is why m_sampling blocks overlap and m_alive is checked after the wait.
 */
#include "app/vpn/connection_speed_monitor.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zavro {

namespace {

// A missing key, or text that is not entirely a 64-bit integer, counts as 0: "123" gives 123,
// "12x" gives 0.
qint64 counterOf(const Json& answer, const char* key) {
    const Json* value = xray_json::find(answer, key);
    if (!value) return 0;
    if (value->is_number_integer()) return value->get<qint64>();
    const auto text = xray_json::textForm(value);
    if (!text) return 0;
    bool ok = false;
    const qint64 parsed = QString::fromStdString(*text).toLongLong(&ok);
    return ok ? parsed : 0;
}

// Bytes become megabits per second: 1,250,000 bytes in 1 s is 10 Mbps. A counter that fell, as
// after a restart, gives 0 instead of a negative speed. The caller must pass seconds above 0.
double mbps(qint64 now, qint64 before, double seconds) {
    // Subtracted as doubles: counters at opposite ends of the range would overflow.
    if (now <= before) return 0.0;
    return (static_cast<double>(now) - static_cast<double>(before)) * 8.0 / seconds / 1'000'000.0;
}

}  // namespace

std::optional<AdapterCounters> adapterCountersFromStats(const Json& answer) {
    if (answer.is_null()) return std::nullopt;
    // An answer of the wrong shape yields zero counters, not none, so it still counts as a
    // reading.
    if (!answer.is_object()) return AdapterCounters{};
    return AdapterCounters{counterOf(answer, "receivedBytes"), counterOf(answer, "sentBytes")};
}

ConnectionSpeedMonitor& ConnectionSpeedMonitor::instance() {
    // Never deleted, so its destructor does not run during static teardown at exit.
    static ConnectionSpeedMonitor* monitor = new ConnectionSpeedMonitor();
    return *monitor;
}

ConnectionSpeedMonitor::ConnectionSpeedMonitor(TrafficCounterSources sources,
                                               SpeedMonitorTimings timings, TimerFactory& timers,
                                               const Clock& clock)
    : m_sources(std::move(sources)), m_timings(timings), m_timers(timers), m_clock(clock) {}

ConnectionSpeedMonitor::~ConnectionSpeedMonitor() { *m_alive = false; }

void ConnectionSpeedMonitor::publish(ConnectionSpeedSample sample) {
    m_sample = std::move(sample);
    emit sampleChanged(m_sample);
}

ConnectionSpeedSample ConnectionSpeedMonitor::bare(const QString& alias) {
    ConnectionSpeedSample sample;
    sample.active = true;
    if (!alias.isEmpty()) sample.adapterAlias = alias;
    return sample;
}

void ConnectionSpeedMonitor::start(std::optional<QString> alias) {
    if (m_timer) m_timer->stop();
    m_timer.reset();
    m_alias = alias ? std::optional<QString>(alias->trimmed()) : std::nullopt;
    // Without this reset the first speed of a new session would be computed against another
    // session's counters.
    m_lastCounters.reset();
    m_lastSampleAtMs.reset();
    if (!m_alias || m_alias->isEmpty()) {
        publish(ConnectionSpeedSample{});
        return;
    }
    publish(bare(*m_alias));
    runDetached(takeSample());
    m_timer = m_timers.createTimer();
    m_timer->start(m_timings.interval, true, [this] { runDetached(takeSample()); });
}

void ConnectionSpeedMonitor::stop() {
    if (m_timer) m_timer->stop();
    m_timer.reset();
    m_alias.reset();
    m_lastCounters.reset();
    m_lastSampleAtMs.reset();
    publish(ConnectionSpeedSample{});
}

QCoro::Task<void> ConnectionSpeedMonitor::takeSample() {
    if (m_sampling || !m_alias || m_alias->isEmpty()) co_return;
    const std::shared_ptr<bool> alive = m_alive;
    m_sampling = true;
    // Taken before the read, so the span runs from request to request.
    const qint64 sampleAtMs = m_clock.monotonicMs();
    const QString alias = *m_alias;
    try {
        const std::optional<AdapterCounters> counters = co_await readCounters(alias);
        if (!*alive) co_return;
        if (!counters) {
            publish(bare(alias));
        } else {
            ConnectionSpeedSample sample = bare(alias);
            // The first successful reading only sets the baseline and carries totals without
            // speeds.
            if (m_lastCounters && m_lastSampleAtMs) {
                const double seconds = static_cast<double>(sampleAtMs - *m_lastSampleAtMs) / 1000.0;
                if (seconds > 0) {
                    sample.downloadMbps =
                        mbps(counters->receivedBytes, m_lastCounters->receivedBytes, seconds);
                    sample.uploadMbps =
                        mbps(counters->sentBytes, m_lastCounters->sentBytes, seconds);
                }
            }
            // Only a successful reading moves the baseline. After readings at 0 s and 2 s with a
            // failure at 1 s, the next speed is averaged over 2 s.
            m_lastCounters = counters;
            m_lastSampleAtMs = sampleAtMs;
            sample.receivedBytes = counters->receivedBytes;
            sample.sentBytes = counters->sentBytes;
            publish(std::move(sample));
        }
    } catch (...) {
        if (!*alive) co_return;
        publish(bare(alias));
    }
    // Reached after failures too; otherwise one failed reading would block all later ticks.
    m_sampling = false;
}

QCoro::Task<std::optional<AdapterCounters>> ConnectionSpeedMonitor::fetchXrayTotals() {
    if (!m_sources.fetchXrayMetrics) co_return std::nullopt;
    std::optional<QString> body;
    try {
        body =
            co_await withTimeout(m_sources.fetchXrayMetrics(), m_timings.xrayTotalsLimit, m_timers);
    } catch (...) {
        // Any failure here means no totals, which sends readCounters() to the adapter.
        co_return std::nullopt;
    }
    if (!body || body->trimmed().isEmpty()) co_return std::nullopt;
    const auto document = decodeXrayStatsText(body->toStdString());
    if (!document) co_return std::nullopt;
    co_return parseXrayTrafficStats(*document);
}

QCoro::Task<std::optional<AdapterCounters>> ConnectionSpeedMonitor::readCounters(QString alias) {
    // With the default limits both sources can take about 2 s together; ticks in that time are
    // skipped.
    if (auto totals = co_await fetchXrayTotals()) co_return totals;
    if (!m_sources.adapterStats) co_return std::nullopt;
    try {
        co_return co_await withTimeout(m_sources.adapterStats(alias), m_timings.adapterStatsLimit,
                                       m_timers);
    } catch (const TimeoutException&) {
        // Only a timeout becomes none here; other exceptions reach takeSample(), which also
        // publishes a sample without numbers.
        co_return std::nullopt;
    }
}

}  // namespace zavro
