// Where the speed monitor reads the tunnel's traffic: xray's metrics page of the running
// session, else the adapter's counters from the runner.

#include "app/vpn/connection_speed_monitor.h"
#include "app/vpn/http_text_fetch.h"
#include "app/vpn/windows_vpn_controller.h"

#include <QPointer>

namespace zavro {

QCoro::Task<std::optional<QString>> WindowsVpnController::fetchXrayMetrics() {
    if (!connected || !warmConfig) co_return std::nullopt;
    const std::optional<QUrl> url = xrayMetricsUrl(*warmConfig);
    if (!url) co_return std::nullopt;
    co_return co_await fetchHttpText(*url, {}, m_timers);
}

TrafficCounterSources windowsTrafficSources(WindowsVpnController& controller) {
    const QPointer<WindowsVpnController> guarded(&controller);
    TrafficCounterSources sources;
    sources.fetchXrayMetrics = [guarded]() -> QCoro::Task<std::optional<QString>> {
        if (!guarded) co_return std::nullopt;
        co_return co_await guarded->fetchXrayMetrics();
    };
    sources.adapterStats = [guarded](QString alias) -> QCoro::Task<std::optional<AdapterCounters>> {
        if (!guarded) co_return std::nullopt;
        // Named first: g++ 12 ends temporaries inside a co_await's arguments too early.
        ChannelValue arguments{{"alias", alias.toStdString()}};
        ChannelValue answer;
        try {
            auto call = guarded->channel().invoke("getAdapterStats", std::move(arguments));
            answer = co_await std::move(call);
        } catch (const ChannelErrorException&) {
            co_return std::nullopt;
        } catch (const ChannelNotImplementedException&) {
            co_return std::nullopt;
        }
        co_return adapterCountersFromStats(answer);
    };
    return sources;
}

}  // namespace zavro
