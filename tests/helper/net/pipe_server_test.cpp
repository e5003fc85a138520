#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "helper/caller_check.h"
#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/pipes.h"
#include "sim_fixture.h"

using namespace zavro;
using namespace zavro::helper;
using zavro::helper::testing::SimMachineTest;

namespace {

QString TestProgram(const char* name) {
    return QString::fromStdString(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string());
}

// The pipe server runs in a process of its own; this test process is the runner whose path
// the installation recorded.
class PipeServer : public SimMachineTest {
protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        ASSERT_EQ(WriteInstalledRunnerPath(GetModulePath()), 0u);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZAVRO_SIM_ROOT", QString::fromStdString(m_root.string()));
        env.insert("ZAVRO_SIM_ELEVATED", "1");
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::ForwardedChannels);
        m_server.start(TestProgram("helper_pipe_test_server"), {});
        ASSERT_TRUE(m_server.waitForStarted(5000));
        // Bounded wait for the first pipe instance.
        for (int i = 0; i < 500 && !win::WaitNamedPipeW(kHelperPipeName, 0); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(win::WaitNamedPipeW(kHelperPipeName, 0));
    }

    void TearDown() override {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
        SimMachineTest::TearDown();
    }

    // What tools/zavro_sim prints for the machine.
    std::string ShowMachine() {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZAVRO_SIM_ROOT", QString::fromStdString(m_root.string()));
        tool.setProcessEnvironment(env);
        tool.start(QString::fromStdString((ProgramDir() / "zavro_sim").string()), {"show"});
        if (!tool.waitForFinished(10000)) return {};
        return tool.readAllStandardOutput().toStdString();
    }

    static std::string Send(const std::string& request) {
        const auto reply = TransactPipeRequest(Utf8ToWide(request));
        return reply ? WideToUtf8(*reply) : "unreachable";
    }

    QProcess m_server;
};

TEST_F(PipeServer, AnswersOneRequestPerConnection) {
    EXPECT_EQ(Send("health"), "OK|0");
    EXPECT_EQ(Send(""), "ERR|87|empty command");
    EXPECT_EQ(Send("health|"), "OK|0");
    EXPECT_EQ(SendHelperCommand(u"removeCountryBypassRoutes|bogus"), 87u);
    EXPECT_EQ(SendHelperCommand(u"health"), 0u);
}

TEST_F(PipeServer, LargestRequestIsReadAndALongerOneGetsNoReply) {
    // 131,070 units and the NUL fill the 262,142 bytes the server reads.
    EXPECT_EQ(Send(std::string(131070, 'x')), "ERR|87");
    EXPECT_EQ(Send(std::string(131071, 'x')), "unreachable");
    EXPECT_EQ(Send("health"), "OK|0");  // the server goes on
}

TEST_F(PipeServer, RequestsBackToBackAreAllAnswered) {
    // Each request opens its connection the moment the previous reply arrived, which is when
    // the server is closing the previous instance.
    int answered = 0;
    for (int i = 0; i < 40; ++i) answered += Send(i % 2 ? "health" : "stopXray") == "OK|0";
    EXPECT_EQ(answered, 40);
}

TEST_F(PipeServer, ManySimultaneousClientsAllFindThePipe) {
    // Clients race each other for the one free instance while the server keeps closing the
    // instance it served; the pipe exists throughout, so no wait may report it absent. A busy
    // pipe on a loaded machine only makes a client wait longer.
    constexpr int kClients = 8;
    constexpr int kRequests = 200;
    std::atomic<int> absent{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < kRequests; ++i) {
                // Bounded, so a server that died fails the test instead of hanging it.
                for (int attempt = 0; attempt < 50; ++attempt) {
                    if (!win::WaitNamedPipeW(kHelperPipeName, 5000)) {
                        if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) ++absent;
                        continue;
                    }
                    win::HANDLE pipe =
                        win::CreateFileW(kHelperPipeName, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                         nullptr, win::OPEN_EXISTING, 0, nullptr);
                    if (pipe == win::INVALID_HANDLE_VALUE) {
                        if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) ++absent;
                        continue;
                    }
                    const std::string request = EncodePipeMessage(u"health");
                    win::DWORD done = 0;
                    std::vector<char> reply(kPipeBufferSize);
                    if (win::WriteFile(pipe, request.data(), win::DWORD(request.size()), &done,
                                       nullptr) &&
                        win::ReadFile(pipe, reply.data(), kPipeReadLimit, &done, nullptr)) {
                        answered += DecodePipeMessage(reply.data(), done) == u"OK|0";
                    }
                    win::CloseHandle(pipe);
                    break;
                }
            }
        });
    }
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(absent.load(), 0);
    EXPECT_EQ(answered.load(), kClients * kRequests);
}

TEST_F(PipeServer, CallerWithAForeignExecutableIsRefusedWithAReply) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZAVRO_SIM_ROOT", QString::fromStdString(m_root.string()));
    probe.setProcessEnvironment(env);
    probe.start(TestProgram("helper_pipe_probe"),
                {"applyTunRoutes|Zavro VPN||10.66.0.1|10.66.0.2/24"});
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "ERR|5|caller not allowed");
    EXPECT_EQ(CountRoutes("/1 Zavro VPN"), 0);

    // Once the installation names that program, it is served.
    probe.start(TestProgram("helper_pipe_probe"), {"--whoami"});
    ASSERT_TRUE(probe.waitForFinished(10000));
    const auto probePath = probe.readAllStandardOutput().trimmed().toStdString();
    ASSERT_EQ(WriteInstalledRunnerPath(Utf8ToWide(probePath)), 0u);
    probe.start(TestProgram("helper_pipe_probe"), {"health"});
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.readAllStandardOutput().trimmed().toStdString(), "OK|0");
}

TEST_F(PipeServer, TunnelRoutesThroughThePipe) {
    EXPECT_EQ(Send("applyTunRoutes|Zavro VPN|203.0.113.0/24|10.66.0.1|10.66.0.2/24|fd66::2/64"),
              "OK|5|tun-ipv4=10.66.0.2/24;tun-ipv6=fd66::2/64;dns=verified");
    EXPECT_TRUE(HasRoute("0.0.0.0/1 Zavro VPN 0.0.0.0 1 3"));
    EXPECT_TRUE(HasRoute("203.0.113.0/24 Ethernet 192.168.1.1 1 3"));
    EXPECT_EQ(sim::dnsServers("Zavro VPN", win::kAfInet), std::vector<std::string>{"10.66.0.1"});
    std::string shown = ShowMachine();
    for (const char* line :
         {"0.0.0.0/1            via 0.0.0.0          on \"Zavro VPN\"  metric 1  protocol 3",
          "128.0.0.0/1          via 0.0.0.0          on \"Zavro VPN\"  metric 1  protocol 3",
          "on \"Zavro VPN\"  metric 1  protocol 3", "address 10.66.0.2/24", "address fd66::2/64",
          "ipv4 metric 1 mtu 1500  dns 10.66.0.1",
          "203.0.113.0/24       via 192.168.1.1      on \"Ethernet\"  metric 1  protocol 3"}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }

    EXPECT_EQ(Send("removeTunRoutes|Zavro VPN|203.0.113.0/24"), "OK|5");
    shown = ShowMachine();
    EXPECT_EQ(shown.find(" on \"Zavro VPN\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("203.0.113.0/24"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("dns 10.66.0.1"), std::string::npos) << shown;
    EXPECT_EQ(CountRoutes("Zavro VPN"), 0);
    EXPECT_EQ(CountRoutes("203.0.113.0/24"), 0);
    EXPECT_TRUE(sim::dnsServers("Zavro VPN", win::kAfInet).empty());
}

TEST_F(PipeServer, StopsWhenWokenAfterTheStopSignal) {
    m_server.terminate();               // SIGTERM: the stop event
    EXPECT_EQ(Send("health"), "OK|0");  // this request wakes the waiting server
    ASSERT_TRUE(m_server.waitForFinished(5000));
    EXPECT_EQ(m_server.exitCode(), 0);
}

// A server on the helper's pipe in this process that takes one request and answers it only
// after `answerAfter` (never when empty), as a hung helper does.
class SlowHelperPipe {
public:
    explicit SlowHelperPipe(std::optional<std::chrono::milliseconds> answerAfter)
        : m_pipe(win::CreateNamedPipeW(kHelperPipeName, win::PIPE_ACCESS_DUPLEX,
                                       win::PIPE_TYPE_MESSAGE | win::PIPE_READMODE_MESSAGE, 1,
                                       kPipeBufferSize, kPipeBufferSize, 0, nullptr)),
          m_thread([this, answerAfter] { Serve(answerAfter); }) {}

    ~SlowHelperPipe() {
        Release();
        m_thread.join();
    }

    // Ends the wait: the request stays unanswered and the connection closes.
    void Release() {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
    }

    bool Created() const { return m_pipe != win::INVALID_HANDLE_VALUE; }

private:
    void Serve(std::optional<std::chrono::milliseconds> answerAfter) {
        if (!Created()) return;
        if (win::ConnectNamedPipe(m_pipe, nullptr) ||
            win::GetLastError() == win::ERROR_PIPE_CONNECTED) {
            std::vector<char> request(kPipeBufferSize, 0);
            win::DWORD got = 0;
            win::ReadFile(m_pipe, request.data(), kPipeReadLimit, &got, nullptr);
            std::unique_lock lock(m_mutex);
            const bool released =
                answerAfter ? m_wake.wait_for(lock, *answerAfter, [this] { return m_released; })
                            : (m_wake.wait(lock, [this] { return m_released; }), true);
            if (!released) {
                const std::string reply = EncodePipeMessage(u"OK|0");
                win::DWORD written = 0;
                win::WriteFile(m_pipe, reply.data(), win::DWORD(reply.size()), &written, nullptr);
                // Keeps the connection until the client has read and closed it.
                win::ReadFile(m_pipe, request.data(), kPipeReadLimit, &got, nullptr);
            }
        }
        win::DisconnectNamedPipe(m_pipe);
        win::CloseHandle(m_pipe);
    }

    win::HANDLE m_pipe;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
    std::thread m_thread;
};

using PipeClient = SimMachineTest;

TEST_F(PipeClient, AReplyThatDoesNotComeWithinTheLimitCountsAsUnreachable) {
    using std::chrono::milliseconds;
    const struct {
        std::optional<milliseconds> answerAfter;
        milliseconds limit;
        const char* expected;
    } cases[] = {
        {std::nullopt, milliseconds(300), "unreachable"},  // a hung helper
        {milliseconds(100), milliseconds(5000), "OK|0"},   // slow but within the limit
    };
    for (const auto& c : cases) {
        SlowHelperPipe server(c.answerAfter);
        ASSERT_TRUE(server.Created());
        // Run aside, so that a client without a limit fails the case instead of hanging it.
        auto reply = std::async(std::launch::async, [&] {
            return TransactPipeRequest(u"health", PipeClientTimings{milliseconds(1500), c.limit});
        });
        const bool returned = reply.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        server.Release();
        ASSERT_TRUE(returned) << "no limit on the reply";
        const auto text = reply.get();
        EXPECT_EQ(text ? WideToUtf8(*text) : "unreachable", c.expected);
    }
}

}  // namespace
