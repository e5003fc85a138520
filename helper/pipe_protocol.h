#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "helper/text_helpers.h"

namespace zavro::helper {

inline constexpr char16_t kHelperPipeName[] = u"\\\\.\\pipe\\ZavroVpnHelper";
// The service that serves the pipe.
inline constexpr char16_t kHelperServiceName[] = u"ZavroVpnHelper";
inline constexpr uint32_t kPipeBufferSize = 0x40000;  // 262,144 bytes, both directions
inline constexpr uint32_t kPipeReadLimit = 0x3FFFE;   // leaves room for a terminating NUL
inline constexpr uint32_t kMaxPipeInstances = 255;

// Access list of the pipe: LocalSystem and Administrators full access, interactive users read
// and write. Network logons get nothing, and remote clients are refused by the pipe mode too.
inline constexpr char16_t kHelperPipeSddl[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;IU)";

// Win32 codes used on the pipe.
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorServiceNotActive = 1062;

inline constexpr char16_t kEmptyCommandReply[] = u"ERR|87|empty command";

// The text of a message read from the pipe: whole UTF-16LE units up to the first NUL; an odd
// last byte is dropped.
WString DecodePipeMessage(const char* bytes, std::size_t size);

// The bytes written for a message: UTF-16LE units and the terminating NUL.
std::string EncodePipeMessage(const WString& text);

// "OK|<count>[|detail]" with the detail sanitised.
WString FormatOkReply(uint32_t count, const WString& detail);
// "ERR|<code>[|detail]" with the detail sanitised; `fallbackDetail` (the last xray error) is
// used when `detail` is empty.
WString FormatErrorReply(uint32_t code, const WString& detail, const WString& fallbackDetail);

// What `SendHelperCommand` makes of a reply: 0 for "OK|", the code of an "ERR|" reply,
// 31 when it cannot be read; 1062 when there was no reply.
uint32_t ReplyToCode(const std::optional<WString>& reply);

struct PipeClientTimings {
    // How long the client waits for a free pipe instance: 1500 ms in the helper's own command
    // line, 1200 ms in the runner.
    std::chrono::milliseconds waitForInstance{1500};
    // How long the client waits for the reply once connected. Above the helper's slowest
    // request: applyTunRoutes may run six netsh and PowerShell children of up to 15 s each.
    std::chrono::milliseconds replyLimit{120000};
};

// Decides from the process id of the pipe's server whether the request may be written to it.
using PipeServerCheck = std::function<bool(uint32_t serverProcessId)>;

// One request on its own connection. Empty when the helper cannot be reached (no instance in
// time, open, write or read failed, no reply within the limit, or `acceptServer` refused the
// server, in which case nothing was written).
std::optional<WString> TransactPipeRequest(const WString& request,
                                           const PipeClientTimings& timings = {},
                                           const PipeServerCheck& acceptServer = {});

// TransactPipeRequest turned into a Win32 code (see ReplyToCode).
uint32_t SendHelperCommand(const WString& request, const PipeClientTimings& timings = {});

}  // namespace zavro::helper
