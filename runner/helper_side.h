#pragma once

// What the channel dispatcher needs of the helper service: its control, the pipe client and the
// helper-backed network commands with their local fallbacks. Every call blocks the channel's
// thread until it is done and never throws.

#include "app/core/channel_answer.h"
#include "platform/win/win_types.h"

#include <memory>

namespace zavro::runner {

// A handler's answer: its result map and a Win32 code, 0 on success.
struct HandlerResult {
    ChannelValue map = ChannelValue::object();
    win::DWORD code = 0;
};

// One pipe request's outcome. `reached` is false when the helper gave no "OK|" or "ERR|" reply;
// then `map` is empty and `code` 0.
struct HelperCall {
    bool reached = false;
    ChannelValue map = ChannelValue::object();
    win::DWORD code = 0;
};

class HelperSide {
public:
    virtual ~HelperSide() = default;

    // cleanupZavroNetworkState, cleanupZavroTunAdapters: failures stay inside the map.
    virtual ChannelValue CleanupNetworkState() = 0;
    virtual ChannelValue CleanupTunAdapters() = 0;

    // Service control: getHelperStatus's map; the boolean answers of install, uninstall, start
    // and restart.
    virtual ChannelValue HelperStatus() = 0;
    virtual bool InstallHelperService() = 0;
    virtual bool UninstallHelperService() = 0;
    virtual bool StartHelperService() = 0;
    virtual bool RestartHelperService() = 0;

    // Sends one request line ("health", "ensureWintunAdapter|<alias>", ...) over the pipe.
    virtual HelperCall CallHelper(const win::WString& request) = 0;

    // The handlers read and check their own arguments (a non-map or a missing required key
    // gives 87); `arguments` is the call's value as it came.
    virtual HandlerResult ApplyTunRoutes(const ChannelValue& arguments) = 0;
    virtual HandlerResult RemoveTunRoutes(const ChannelValue& arguments) = 0;
    virtual HandlerResult ApplyCountryBypassRoutes(const ChannelValue& arguments) = 0;
    virtual HandlerResult RemoveCountryBypassRoutes(const ChannelValue& arguments) = 0;
    virtual HandlerResult ApplyAppBypassPolicy(const ChannelValue& arguments) = 0;
    virtual HandlerResult RemoveAppBypassPolicy() = 0;
};

// Answers as an unelevated runner whose helper cannot be reached: no local fallback runs.
class UnreachableHelperSide : public HelperSide {
public:
    ChannelValue CleanupNetworkState() override;
    ChannelValue CleanupTunAdapters() override;
    ChannelValue HelperStatus() override;
    bool InstallHelperService() override { return false; }
    bool UninstallHelperService() override { return false; }
    bool StartHelperService() override { return false; }
    bool RestartHelperService() override { return false; }
    HelperCall CallHelper(const win::WString& request) override;
    HandlerResult ApplyTunRoutes(const ChannelValue& arguments) override;
    HandlerResult RemoveTunRoutes(const ChannelValue& arguments) override;
    HandlerResult ApplyCountryBypassRoutes(const ChannelValue& arguments) override;
    HandlerResult RemoveCountryBypassRoutes(const ChannelValue& arguments) override;
    HandlerResult ApplyAppBypassPolicy(const ChannelValue& arguments) override;
    HandlerResult RemoveAppBypassPolicy() override;
};

}  // namespace zavro::runner
