// libXray.dll stand-in: the two entry points the helper loads by name, and a liveness check
// the real library does not need (its core lives inside the host; this one is a child process
// that can end on its own).
#include "platform/stubs/xray/xray_core.h"

#include <fstream>
#include <mutex>
#include <sstream>

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using nlohmann::ordered_json;
using namespace zavro::xraystub;

std::mutex g_mutex;
bool g_initialized = false;  // the real library runs its core once per process
CoreProcess g_core;
MetricsEndpoint g_metrics;
std::string g_answer;  // owned here; valid until the next call

const char* answer(bool success, const std::string& error = {}) {
    ordered_json a;
    a["success"] = success;
    if (!success) a["error"] = error;
    g_answer = base64Encode(a.dump());
    return g_answer.c_str();
}

}  // namespace

ZV_EXPORT const char* CGoRunXray(const char* request) {
    std::lock_guard lock(g_mutex);
    if (g_initialized)
        return answer(false, "xray core already initialized: it runs once per process");
    if (!request) return answer(false, "empty start request");
    ordered_json req = ordered_json::parse(base64Decode(request), nullptr, false);
    if (!req.is_object() || !req.value("configPath", ordered_json()).is_string() ||
        !req.value("datDir", ordered_json()).is_string())
        return answer(false, "malformed start request");
    const std::string configPath = req["configPath"].get<std::string>();
    std::ifstream file(nativePath(configPath));
    if (!file) return answer(false, "failed to read config file: " + configPath);
    std::stringstream text;
    text << file.rdbuf();
    ordered_json config = ordered_json::parse(text.str(), nullptr, false);
    if (config.is_discarded())
        return answer(false, "failed to load config: " + configPath + " is not valid JSON");
    TranslateResult translated = translateForV2ray(config, TranslateOptions::fromEnvironment());
    if (!translated.ok) return answer(false, "failed to load config: " + translated.error);
    RunResult run = g_core.start(translated.config, nativePath(req["datDir"].get<std::string>()));
    if (!run.ok) return answer(false, run.error);
    if (translated.metrics.port > 0 && !translated.statsApi.empty()) {
        std::string error;
        if (!g_metrics.start(translated.metrics, translated.statsApi, &error)) {
            g_core.stop();
            return answer(false, error);
        }
    }
    g_initialized = true;
    return answer(true);
}

// 1 while the core started by CGoRunXray still runs, 0 otherwise.
ZV_EXPORT int ZvXrayCoreAlive() {
    std::lock_guard lock(g_mutex);
    return g_core.alive() ? 1 : 0;
}

ZV_EXPORT const char* CGoStopXray() {
    std::lock_guard lock(g_mutex);
    g_metrics.stop();
    g_core.stop();
    return answer(true);
}
