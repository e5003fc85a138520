#pragma once

#include <chrono>
#include <cstdint>

#include "helper/pipe_protocol.h"
#include "platform/win/services.h"

namespace zavro::helper {

inline constexpr char16_t kHelperDisplayName[] = u"Zavro VPN Helper";

struct ServiceTimings {
    // How long the stop waits for each of the two threads.
    std::chrono::milliseconds threadJoinLimit{3000};
    // StopServiceAndWait: this many status queries, this far apart.
    int stopPolls = 50;
    std::chrono::milliseconds stopPollPause{200};
};
ServiceTimings& ServiceTimingsInUse();

// The service main and its control handler (registered without a context).
void HelperServiceMain(win::DWORD argc, win::LPWSTR* argv);
void HelperServiceControlHandler(win::DWORD control);

// Hands the service table to the dispatcher; false when not started by the manager.
bool RunHelperServiceDispatcher();

// Sends the stop control and waits until the service reads as stopped (at most 50 polls).
void StopServiceAndWait(win::SC_HANDLE service);

// Before an update: stops xray, the app policy and the network state through the service,
// stops the service and cleans up locally. True when stopped (or absent) and clean.
bool ShutdownForUpdate();

}  // namespace zavro::helper
