#include "helper/pipe_server.h"

#include <thread>
#include <vector>

#include "helper/helper_timings.h"
#include "helper/pipe_protocol.h"
#include "platform/win/pipes.h"
#include "platform/win/security.h"

namespace zavro::helper {

namespace {

// Refuses connections that arrive over the network.
constexpr win::DWORD kPipeRejectRemoteClients = 0x8;

win::HANDLE CreateInstance(win::PSECURITY_DESCRIPTOR descriptor) {
    win::SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = 0;
    return win::CreateNamedPipeW(kHelperPipeName, win::PIPE_ACCESS_DUPLEX,
                                 win::PIPE_TYPE_MESSAGE | win::PIPE_READMODE_MESSAGE |
                                     win::PIPE_WAIT | kPipeRejectRemoteClients,
                                 kMaxPipeInstances, kPipeBufferSize, kPipeBufferSize, 0,
                                 &attributes);
}

bool CallerAdmitted(win::HANDLE pipe, const PipeServerContext& context) {
    win::ULONG processId = 0;
    if (!win::GetNamedPipeClientProcessId(pipe, &processId)) return false;
    return context.callerPolicy().Admits(ProcessExecutablePath(processId));
}

void Serve(win::HANDLE pipe, PipeServerContext& context) {
    std::vector<char> buffer(kPipeBufferSize, 0);
    win::DWORD read = 0;
    if (!win::ReadFile(pipe, buffer.data(), kPipeReadLimit, &read, nullptr)) return;

    // The command does not run for a caller that is not ours, but it is answered, so the
    // runner does not take the refusal for an unreachable helper.
    const WString reply =
        CallerAdmitted(pipe, context)
            ? DispatchPipeCommand(DecodePipeMessage(buffer.data(), read), context.dispatcher)
            : WString(kCallerRefusedReply);
    const std::string bytes = EncodePipeMessage(reply);
    win::DWORD written = 0;
    win::WriteFile(pipe, bytes.data(), static_cast<win::DWORD>(bytes.size()), &written, nullptr);
    // Disconnecting throws away what the client has not read yet: wait until it has the reply.
    // (A client that never reads holds the server no longer than one that never writes.)
    win::FlushFileBuffers(pipe);
}

}  // namespace

uint32_t RunPipeServer(PipeServerContext& context) {
    win::PSECURITY_DESCRIPTOR descriptor = nullptr;
    win::ConvertStringSecurityDescriptorToSecurityDescriptorW(kHelperPipeSddl, 1, &descriptor,
                                                              nullptr);
    if (context.stopSignalled()) {
        if (descriptor) win::LocalFree(descriptor);
        return 0;
    }

    win::HANDLE listening = win::INVALID_HANDLE_VALUE;
    for (;;) {
        win::HANDLE current = listening;
        listening = win::INVALID_HANDLE_VALUE;
        if (current == win::INVALID_HANDLE_VALUE) current = CreateInstance(descriptor);

        if (current == win::INVALID_HANDLE_VALUE) {
            std::this_thread::sleep_for(Timings().pipeCreateRetry);
        } else {
            const bool connected = win::ConnectNamedPipe(current, nullptr) ||
                                   win::GetLastError() == win::ERROR_PIPE_CONNECTED;
            if (connected) {
                // The next client finds this instance while the current one is served.
                listening = CreateInstance(descriptor);
                Serve(current, context);
            }
            win::DisconnectNamedPipe(current);
            win::CloseHandle(current);
        }

        if (context.stopSignalled()) {
            if (listening != win::INVALID_HANDLE_VALUE) win::CloseHandle(listening);
            if (descriptor) win::LocalFree(descriptor);
            return 0;
        }
    }
}

}  // namespace zavro::helper
