#include <vector>

#include "helper/pipe_protocol.h"
#include "platform/win/pipes.h"

namespace zavro::helper {

std::optional<WString> TransactPipeRequest(const WString& request,
                                           const PipeClientTimings& timings) {
    const auto wait = static_cast<win::DWORD>(timings.waitForInstance.count());
    if (!win::WaitNamedPipeW(kHelperPipeName, wait)) return std::nullopt;
    win::HANDLE pipe = win::CreateFileW(kHelperPipeName, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                        nullptr, win::OPEN_EXISTING, 0, nullptr);
    if (pipe == win::INVALID_HANDLE_VALUE || pipe == nullptr) return std::nullopt;
    win::DWORD mode = win::PIPE_READMODE_MESSAGE;
    win::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);

    const std::string bytes = EncodePipeMessage(request);
    win::DWORD written = 0;
    if (!win::WriteFile(pipe, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written,
                        nullptr)) {
        win::CloseHandle(pipe);
        return std::nullopt;
    }
    std::vector<char> buffer(kPipeBufferSize, 0);
    win::DWORD read = 0;
    const bool ok = win::ReadFile(pipe, buffer.data(), kPipeReadLimit, &read, nullptr);
    win::CloseHandle(pipe);
    if (!ok) return std::nullopt;
    return DecodePipeMessage(buffer.data(), read);
}

uint32_t SendHelperCommand(const WString& request, const PipeClientTimings& timings) {
    return ReplyToCode(TransactPipeRequest(request, timings));
}

}  // namespace zavro::helper
