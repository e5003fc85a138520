/*
 * Forwards helper requests to two members: m_control handles the service's status, installation
 * and starting, m_commands the network commands and pipe requests. Handlers that report a code
 * through a reference go through Run, which packs their map and code into one HandlerResult. The
 * two cleanup calls return a map alone, and CallHelper fills its own result because it also
 * carries a success flag.
 */
#include "runner/runner_helper_side.h"

#include <utility>

namespace zavro::runner {

namespace {

// The handler must run before code is read, because it sets code while building the map. A handler
// that leaves code untouched yields 0; the cast keeps the bits, so -1 would become 4294967295.
template <class Handler>
HandlerResult Run(Handler handler) {
    int32_t code = 0;
    HandlerResult result;
    result.map = handler(code);
    result.code = static_cast<win::DWORD>(code);
    return result;
}

}  // namespace

// Delegates with a default service control and an empty environment, so both constructors share
// one initialisation path.
RunnerHelperSide::RunnerHelperSide()
    : RunnerHelperSide(HelperServiceControl(), HelperCommands::Environment{}) {}

RunnerHelperSide::RunnerHelperSide(HelperServiceControl control,
                                   HelperCommands::Environment environment)
    : m_control(std::move(control)), m_commands(std::move(environment)) {}

ChannelValue RunnerHelperSide::CleanupNetworkState() {
    return m_commands.HandleCleanupNetworkState();
}

ChannelValue RunnerHelperSide::CleanupTunAdapters() {
    return m_commands.HandleCleanupTunAdapters();
}

ChannelValue RunnerHelperSide::HelperStatus() { return m_control.QueryHelperStatus(); }

bool RunnerHelperSide::InstallHelperService() { return m_control.RunHelperElevated(u"--install"); }

bool RunnerHelperSide::UninstallHelperService() {
    return m_control.RunHelperElevated(u"--uninstall");
}

bool RunnerHelperSide::StartHelperService() { return m_control.StartHelperServiceIfStopped(); }

bool RunnerHelperSide::RestartHelperService() { return m_control.RestartHelperServiceAndWait(); }

// callHelper() yields a callable, which the second pair of parentheses invokes. Its bool goes to
// reached, apart from the code, so a caller can test the two separately.
HelperCall RunnerHelperSide::CallHelper(const win::WString& request) {
    HelperCall call;
    int32_t code = 0;
    call.reached = m_commands.callHelper()(request, call.map, code);
    call.code = static_cast<win::DWORD>(code);
    return call;
}

HandlerResult RunnerHelperSide::ApplyTunRoutes(const ChannelValue& arguments) {
    return Run([&](int32_t& code) { return m_commands.HandleApplyTunRoutes(arguments, code); });
}

HandlerResult RunnerHelperSide::RemoveTunRoutes(const ChannelValue& arguments) {
    return Run([&](int32_t& code) { return m_commands.HandleRemoveTunRoutes(arguments, code); });
}

HandlerResult RunnerHelperSide::ApplyCountryBypassRoutes(const ChannelValue& arguments) {
    return Run(
        [&](int32_t& code) { return m_commands.HandleApplyCountryBypassRoutes(arguments, code); });
}

HandlerResult RunnerHelperSide::RemoveCountryBypassRoutes(const ChannelValue& arguments) {
    return Run(
        [&](int32_t& code) { return m_commands.HandleRemoveCountryBypassRoutes(arguments, code); });
}

HandlerResult RunnerHelperSide::ApplyAppBypassPolicy(const ChannelValue& arguments) {
    return Run(
        [&](int32_t& code) { return m_commands.HandleApplyAppBypassPolicy(arguments, code); });
}

HandlerResult RunnerHelperSide::RemoveAppBypassPolicy() {
    return Run([&](int32_t& code) { return m_commands.HandleRemoveAppBypassPolicy(code); });
}

}  // namespace zavro::runner
