#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/core/channel_answer.h"
#include "helper/pipe_protocol.h"
#include "helper/text_helpers.h"

namespace zavro::runner {

using helper::WString;

// A handler's result map: text keys in the order written, values boolean, 32-bit integer or
// UTF-8 text.
using HelperResultMap = ChannelValue;

// What a reply beginning "OK|" or "ERR|" becomes: the map that replaces the caller's and the
// code (0 for "OK|", the reply's code for "ERR|").
struct HelperReply {
    HelperResultMap map;
    int32_t code = 0;
};

// Reads the helper's reply text. Empty when the text is neither an "OK|" nor an "ERR|" reply
// (exact case, at the first character), which counts as an unreachable helper.
std::optional<HelperReply> ParseHelperReply(const WString& reply);

// Sends one request and reads its reply: true when the helper answered, with `map` replaced
// and `code` set; false when it was unreachable, leaving both as they were.
using HelperCaller =
    std::function<bool(const WString& request, HelperResultMap& map, int32_t& code)>;

struct HelperPipeTimings {
    // How long the runner waits for a free pipe instance.
    std::chrono::milliseconds waitForInstance{1200};
    // How long the runner waits for a reply; a helper silent that long counts as unreachable.
    std::chrono::milliseconds replyLimit = helper::PipeClientTimings{}.replyLimit;
};

// The process id the service manager reports for the helper service, 0 when it has none
// (not installed, stopped, or its status cannot be read).
uint32_t HelperServiceProcessId();

// The runner's pipe client. Only the helper service's own process is sent a request: a pipe
// served by any other process (one that created the name first while the service was down)
// is closed with nothing written and counts as an unreachable helper.
bool CallHelper(const WString& request, HelperResultMap& map, int32_t& code,
                const HelperPipeTimings& timings = {});

}  // namespace zavro::runner
