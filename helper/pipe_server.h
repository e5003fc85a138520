#pragma once

#include <cstdint>
#include <functional>

#include "helper/caller_check.h"
#include "helper/command_dispatcher.h"

namespace zavro::helper {

// Detail of the reply to a caller whose executable is not admitted.
inline constexpr char16_t kCallerRefusedReply[] = u"ERR|5|caller not allowed";

struct PipeServerContext {
    DispatcherContext& dispatcher;
    // The service's stop event, read without waiting.
    std::function<bool()> stopSignalled;
    // Asked for every connection (the runner record may change with an update).
    std::function<CallerPolicy()> callerPolicy = InstalledCallerPolicy;
};

// Serves one request per connection until the stop is signalled; returns 0. A fresh pipe
// instance is already listening while the current request is served, so a client never finds
// the pipe missing between two connections.
uint32_t RunPipeServer(PipeServerContext& context);

}  // namespace zavro::helper
