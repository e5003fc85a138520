#pragma once

#include "runner/helper_commands.h"
#include "runner/helper_service_control.h"
#include "runner/helper_side.h"

namespace zavro::runner {

// The channel's helper side in the runner: the service control, the checked pipe client and the
// helper-backed network commands with their local fallbacks.
class RunnerHelperSide : public HelperSide {
public:
    RunnerHelperSide();
    RunnerHelperSide(HelperServiceControl control, HelperCommands::Environment environment);

    ChannelValue CleanupNetworkState() override;
    ChannelValue CleanupTunAdapters() override;
    ChannelValue HelperStatus() override;
    bool InstallHelperService() override;
    bool UninstallHelperService() override;
    bool StartHelperService() override;
    bool RestartHelperService() override;
    HelperCall CallHelper(const win::WString& request) override;
    HandlerResult ApplyTunRoutes(const ChannelValue& arguments) override;
    HandlerResult RemoveTunRoutes(const ChannelValue& arguments) override;
    HandlerResult ApplyCountryBypassRoutes(const ChannelValue& arguments) override;
    HandlerResult RemoveCountryBypassRoutes(const ChannelValue& arguments) override;
    HandlerResult ApplyAppBypassPolicy(const ChannelValue& arguments) override;
    HandlerResult RemoveAppBypassPolicy() override;

private:
    HelperServiceControl m_control;
    HelperCommands m_commands;
};

}  // namespace zavro::runner
