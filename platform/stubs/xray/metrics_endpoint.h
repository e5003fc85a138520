// The core's metrics endpoint ("/debug/vars"), which v2ray 4.34 lacks: the stand-in serves it
// itself from v2ray's StatsService, read with v2ctl.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace zavro::xraystub {

// Where the configuration's "metrics" section wants the endpoint; port 0 when it has none.
struct MetricsTarget {
    std::string host = "127.0.0.1";
    int port = 0;
};
MetricsTarget metricsTarget(const nlohmann::ordered_json& config);

// Makes sure v2ray keeps traffic counters and answers StatsService on an inbound of its own
// configuration; returns the "host:port" to query, empty when that cannot be arranged.
std::string ensureStatsApi(nlohmann::ordered_json& config);

// The statistics document of "v2ctl api ... StatsService.QueryStats" output:
// {"stats": {"inbound": {tag: {"uplink", "downlink"}}, "outbound": {...}}}.
nlohmann::ordered_json statsDocument(const std::string& queryOutput);

class MetricsEndpoint {
public:
    ~MetricsEndpoint();
    // Listens on the target; false with the bind error in the core's words.
    bool start(const MetricsTarget& target, const std::string& statsApi, std::string* error);
    void stop();

private:
    int listenFd_ = -1;
    std::string statsApi_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    void serve();
};

}  // namespace zavro::xraystub
