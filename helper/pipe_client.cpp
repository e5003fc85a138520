#include <algorithm>
#include <chrono>
#include <vector>

#include "helper/pipe_protocol.h"
#include "platform/win/pipes.h"

namespace zavro::helper {

namespace {

using Clock = std::chrono::steady_clock;

// Ends an overlapped transfer that ReadFile or WriteFile started, waiting until `deadline`;
// one still under way then is cancelled and counts as failed.
bool FinishTransfer(win::HANDLE pipe, win::BOOL started, win::OVERLAPPED& io,
                    win::DWORD& transferred, Clock::time_point deadline) {
    if (!started && win::GetLastError() != win::ERROR_IO_PENDING) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (win::GetOverlappedResultEx(pipe, &io, &transferred,
                                   static_cast<win::DWORD>(std::max<long long>(left, 0)), 0)) {
        return true;
    }
    const win::DWORD error = win::GetLastError();
    if (error == win::WAIT_TIMEOUT || error == win::ERROR_IO_INCOMPLETE) {
        // The buffer must outlive the transfer: wait for the cancel to land before returning.
        win::CancelIoEx(pipe, &io);
        win::GetOverlappedResultEx(pipe, &io, &transferred, win::INFINITE, 0);
    }
    return false;
}

}  // namespace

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
                                win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, nullptr);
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

    // A helper that took the request and hangs must not hold the caller for ever.
    const auto replyDeadline = Clock::now() + timings.replyLimit;
    const std::string bytes = EncodePipeMessage(request);
    win::OVERLAPPED writing;
    win::DWORD written = 0;
    if (!FinishTransfer(pipe,
                        win::WriteFile(pipe, bytes.data(), static_cast<win::DWORD>(bytes.size()),
                                       nullptr, &writing),
                        writing, written, replyDeadline)) {
        win::CloseHandle(pipe);
        return std::nullopt;
    }
    std::vector<char> buffer(kPipeBufferSize, 0);
    win::OVERLAPPED reading;
    win::DWORD read = 0;
    const bool ok =
        FinishTransfer(pipe, win::ReadFile(pipe, buffer.data(), kPipeReadLimit, nullptr, &reading),
                       reading, read, replyDeadline);
    win::CloseHandle(pipe);
    if (!ok) return std::nullopt;
    return DecodePipeMessage(buffer.data(), read);
}

uint32_t SendHelperCommand(const WString& request, const PipeClientTimings& timings) {
    return ReplyToCode(TransactPipeRequest(request, timings));
}

}  // namespace zavro::helper
