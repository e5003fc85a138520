// The helper's pipe server with stand-ins for the xray host and the app policy filters, run as
// its own process on the simulated machine. SIGTERM sets the stop; a connection then wakes it.

#include <atomic>
#include <csignal>

#include "fake_helper_services.h"
#include "helper/pipe_server.h"
#include "platform/win/process.h"

namespace {
std::atomic<bool> g_stop{false};
}

int main() {
    std::signal(SIGTERM, [](int) { g_stop = true; });
    zavro::helper::testing::FakeXrayHost xray;
    zavro::helper::testing::FakeAppPolicy policy;
    zavro::helper::DispatcherContext dispatcher{xray, policy,
                                                [] { return zavro::win::GetTickCount64(); }};
    zavro::helper::PipeServerContext server{dispatcher, [] { return g_stop.load(); }};
    return static_cast<int>(zavro::helper::RunPipeServer(server));
}
