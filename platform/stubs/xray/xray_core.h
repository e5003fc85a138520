// The proxy core behind the libXray.dll stand-in: translates an xray configuration for Debian's
// v2ray 4.34 and runs v2ray as a child process of the host.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/stubs/xray/metrics_endpoint.h"

#include <mutex>
#include <string>
#include <thread>

namespace zavro::xraystub {

std::string base64Encode(const std::string& bytes);
// Empty on malformed input.
std::string base64Decode(const std::string& text);

// Windows-form path to the file on the simulated machine; a native path stays as it is.
std::string nativePath(const std::string& path);

struct TranslateResult {
    bool ok = false;
    std::string error;
    nlohmann::ordered_json config;
    MetricsTarget metrics;  // where to serve the metrics endpoint (port 0: none)
    std::string statsApi;   // the core's StatsService, "host:port"
};

struct TranslateOptions {
    // The demo's exit server stands in for a REALITY server: a REALITY outbound is carried as
    // plain TCP to it instead of being refused (ZAVRO_XRAY_REALITY_AS_PLAIN=1).
    bool realityAsPlain = false;

    static TranslateOptions fromEnvironment();
};

// Drops what v2ray 4.34 does not know but can live without (the "tun" inbound, "quic"
// sniffing, xray-only flow and fields) and refuses what would change the connection's meaning
// (transports and security layers v2ray lacks).
TranslateResult translateForV2ray(const nlohmann::ordered_json& config,
                                  const TranslateOptions& options = {});

struct RunResult {
    bool ok = false;
    std::string error;
};

// Runs the core on a translated configuration; success once every TCP listener of its
// inbounds accepts connections in the child process itself.
class CoreProcess {
public:
    ~CoreProcess();
    RunResult start(const nlohmann::ordered_json& v2rayConfig, const std::string& assetDir);
    void stop();
    // Whether the started core still runs; a core that ended is reaped here.
    bool alive();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int outputFd_ = -1;
    std::string workDir_;
    std::mutex outputMutex_;
    std::string output_;  // tail of the core's output, for error texts
    std::thread reader_;
    void readOutput();
    void endReader();
    std::string failureText();
};

}  // namespace zavro::xraystub
