#include <chrono>
#include <vector>

#include "helper/pipe_protocol.h"
#include "platform/win/pipes.h"

namespace zavro::helper {

std::optional<WString> TransactPipeRequest(const WString& request, const PipeClientTimings& timings,
                                           const PipeServerCheck& acceptServer) {
    // Another client may take the instance between the wait and the open; then the wait
    // starts again within the same time budget instead of reporting the helper unreachable.
    const auto deadline = std::chrono::steady_clock::now() + timings.waitForInstance;
    win::HANDLE pipe = win::INVALID_HANDLE_VALUE;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (!win::WaitNamedPipeW(kHelperPipeName, static_cast<win::DWORD>(left.count()))) {
            return std::nullopt;
        }
        pipe = win::CreateFileW(kHelperPipeName, win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                win::OPEN_EXISTING, 0, nullptr);
        if (pipe != win::INVALID_HANDLE_VALUE && pipe != nullptr) break;
        if (win::GetLastError() != win::ERROR_PIPE_BUSY) return std::nullopt;
    }
    if (acceptServer) {
        win::ULONG server = 0;
        if (!win::GetNamedPipeServerProcessId(pipe, &server) || !acceptServer(server)) {
            win::CloseHandle(pipe);
            return std::nullopt;
        }
    }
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
