#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "helper/helper_services.h"
#include "helper/xray_config_guard.h"
#include "platform/win/modules.h"

namespace zavro::helper {

// True when the library path is a local full path to libXray.dll that only LocalSystem,
// Administrators or TrustedInstaller can change, up to (not including) the drive's root.
bool IsTrustedXrayLibraryPath(const WString& path);

// The start request: {"datDir":..,"mphCachePath":"","configPath":..} in base64.
std::string BuildXrayStartRequest(const WString& configPath, const WString& dataDir);
// Whether the decoded answer of CGoRunXray reports success.
bool XrayAnswerSucceeded(const std::string& answer);

// Exported only by a library whose core runs outside the host process: 1 while it runs.
inline constexpr char kXrayAliveEntry[] = "ZvXrayCoreAlive";

inline constexpr char16_t kUntrustedLibraryError[] = u"xray library path is not trusted";

// The xray core inside the helper's process: the library stays loaded once its entry points
// were found; the core is started on a checked copy of the configuration.
class XrayHost : public XrayHostApi {
public:
    // `tickCount` gives milliseconds since boot (GetTickCount64 when empty).
    explicit XrayHost(WString stagingFolder = XrayConfigGuard::DefaultStagingFolder(),
                      std::function<uint64_t()> tickCount = {});

    uint32_t StartXrayCore(const WString& libraryPath, const WString& configPath,
                           const WString& dataDir) override;
    uint32_t StopXrayCore() override;
    void SetLastCommandTick(uint64_t tick) override { m_lastCommandTick.store(tick); }
    WString LastXrayError() const override { return m_lastError; }
    void ClearLastXrayError() override { m_lastError.clear(); }

    uint64_t LastCommandTick() const { return m_lastCommandTick.load(); }
    bool IsRunning();
    bool LibraryLoaded();
    uint64_t Now() const;

    XrayConfigGuard& Guard() { return m_guard; }

private:
    using RunEntry = const char* (*)(const char*);
    using StopEntry = const char* (*)();
    using AliveEntry = int (*)();

    std::mutex m_lock;  // not re-entrant: never call StopXrayCore while holding it
    win::HMODULE m_library = nullptr;
    RunEntry m_run = nullptr;
    StopEntry m_stop = nullptr;
    AliveEntry m_alive = nullptr;  // optional: only a core outside this process can end alone
    bool m_running = false;
    std::string m_runningConfig;  // staged text the running core was started with
    std::atomic<uint64_t> m_lastCommandTick{0};
    WString m_lastError;  // pipe thread only
    XrayConfigGuard m_guard;
    std::function<uint64_t()> m_tickCount;
};

}  // namespace zavro::helper
