// Named pipes of the simulated machine between two real processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/win/pipes.h"
#include "platform/win/process_query.h"
#include "tests/platform/sim/sim_env.h"

using namespace zavro::win;
using zavro::testsupport::runProgram;
using zavro::testsupport::SimRoot;

namespace {

constexpr char kPipe[] = "\\\\.\\pipe\\ZavroVpnHelper";
constexpr char16_t kHelperSddl[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)";
constexpr DWORD kBuffer = 0x40000;
constexpr DWORD kMaxRead = 0x3FFFE;

HANDLE createInstance(const char16_t* sddl = kHelperSddl) {
    SECURITY_ATTRIBUTES sa;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    sa.lpSecurityDescriptor = descriptor;
    const WString name = Utf8ToWide(kPipe);
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, kBuffer, kBuffer, 0, &sa);
    LocalFree(descriptor);
    return pipe;
}

struct Seen {
    std::atomic<bool> done{false};
    std::vector<DWORD> sizes;
    std::vector<DWORD> errors;
    ULONG clientPid = 0;
    WString clientExe;
};

// The helper's server loop: each connection on its own instance, each message read into a
// 262,144-byte buffer at most 262,142 bytes at a time and answered with its size. The next
// instance is ready before the current one closes, so the client never finds the pipe absent.
void serve(HANDLE first, int connections, Seen& seen) {
    HANDLE next = first;
    for (int c = 0; c < connections; ++c) {
        HANDLE pipe = next;
        ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
        if (!ConnectNamedPipe(pipe, nullptr)) {
            ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
        }
        if (c + 1 < connections) next = createInstance();
        ULONG pid = 0;
        ASSERT_TRUE(GetNamedPipeClientProcessId(pipe, &pid));
        seen.clientPid = pid;
        if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, 0, pid)) {
            WCHAR exe[1024];
            DWORD size = 1024;
            if (QueryFullProcessImageNameW(process, 0, exe, &size))
                seen.clientExe.assign(exe, size);
            CloseHandle(process);
        }
        for (;;) {
            std::vector<char> buffer(kBuffer, 0);
            DWORD got = 0;
            if (!ReadFile(pipe, buffer.data(), kMaxRead, &got, nullptr)) {
                seen.errors.push_back(GetLastError());
                break;
            }
            seen.sizes.push_back(got);
            const std::string reply = "size " + std::to_string(got);
            DWORD written = 0;
            WriteFile(pipe, reply.data(), DWORD(reply.size()), &written, nullptr);
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
    }
    seen.done = true;
}

// Ends a server loop that still waits for connections the client never made, so that a
// failing client fails the test instead of hanging it.
void releaseServer(Seen& seen) {
    const WString name = Utf8ToWide(kPipe);
    for (int i = 0; i < 500 && !seen.done; ++i) {
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(SimPipesTest, RoundTripKeepsMessagesCarriesTheLargestRequestAndNamesTheClient) {
    SimRoot root;
    Seen seen;
    // The pipe exists before the client looks: a client finds no pipe at all otherwise.
    std::thread server(serve, createInstance(), 3, std::ref(seen));
    int code = -1;
    // Connection 1: two small messages back to back; 2: the largest request; 3: one too large.
    const std::string out = runProgram({SIM2_PEER, "pipe-client", kPipe, "2,100",
                                        std::to_string(kMaxRead), std::to_string(kMaxRead + 2)},
                                       &code);
    releaseServer(seen);
    server.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "reply 6 size 2\nreply 8 size 100\nreply 11 size 262142\nfail read 109\n");
    EXPECT_EQ(seen.sizes, (std::vector<DWORD>{2, 100, kMaxRead}));
    // Connections 1 and 2 end with the client; the oversize message reports more data and,
    // as in the helper, gets no reply.
    EXPECT_EQ(seen.errors,
              (std::vector<DWORD>{ERROR_BROKEN_PIPE, ERROR_BROKEN_PIPE, ERROR_MORE_DATA}));
    EXPECT_EQ(seen.clientExe, zavro::sim::toWindowsPath(SIM2_PEER));
    EXPECT_NE(seen.clientPid, 0u);
}

TEST(SimPipesTest, OversizeMessageFailsWithMoreDataAndLeavesTheRestForTheNextRead) {
    SimRoot root;
    HANDLE server = createInstance();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const WString name = Utf8ToWide(kPipe);
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    std::string message(kMaxRead + 10, 'm');
    message.back() = 'z';
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(client, message.data(), DWORD(message.size()), &n, nullptr));
    std::vector<char> buffer(kBuffer);
    EXPECT_FALSE(ReadFile(server, buffer.data(), kMaxRead, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(n, kMaxRead);
    EXPECT_TRUE(ReadFile(server, buffer.data(), kMaxRead, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(buffer[9], 'z');
    ULONG serverPid = 0;
    EXPECT_TRUE(GetNamedPipeServerProcessId(client, &serverPid));
    EXPECT_EQ(serverPid, ULONG(getpid()));
    CloseHandle(client);
    EXPECT_FALSE(ReadFile(server, buffer.data(), kMaxRead, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    CloseHandle(server);
}

TEST(SimPipesTest, AbsentBusyAndFreeInstancesAsClientsSeeThem) {
    SimRoot root;
    const WString name = Utf8ToWide(kPipe);
    auto open = [&] {
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    };
    // No instance: the wait ends at once.
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 5000));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    HANDLE server = createInstance();
    EXPECT_TRUE(WaitNamedPipeW(name.c_str(), 100));
    HANDLE first = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Its one instance serves the first client: busy for the next.
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 30));
    EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

    // After a disconnect the instance is busy until the server waits for a client again.
    ConnectNamedPipe(server, nullptr);
    DisconnectNamedPipe(server);
    CloseHandle(first);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    std::thread waiter([&] { EXPECT_TRUE(ConnectNamedPipe(server, nullptr)); });
    EXPECT_TRUE(WaitNamedPipeW(name.c_str(), 2000));
    HANDLE second = open();
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    waiter.join();
    CloseHandle(second);
    CloseHandle(server);
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SimPipesTest, DescriptorDecidesWhoMayOpen) {
    SimRoot root;
    const WString name = Utf8ToWide(kPipe);
    HANDLE adminsOnly = createInstance(u"D:P(A;;GA;;;SY)(A;;GA;;;BA)");
    EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    HANDLE elevated = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    unsetenv("ZAVRO_SIM_ELEVATED");
    EXPECT_NE(elevated, INVALID_HANDLE_VALUE);
    CloseHandle(elevated);
    CloseHandle(adminsOnly);
}

TEST(SimPipesTest, InstancesOfAKilledServerVanish) {
    SimRoot root;
    zavro::testsupport::ChildProcess peer({SIM2_PEER, "pipe-server", kPipe});
    ASSERT_EQ(peer.readLine(), "ready");
    const WString name = Utf8ToWide(kPipe);
    EXPECT_TRUE(WaitNamedPipeW(name.c_str(), 100));
    peer.kill();
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
