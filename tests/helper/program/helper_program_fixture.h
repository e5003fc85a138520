/*
 * Gives each test a temporary directory that plays the Windows machine, and runs the real helper
 * executable against it as a child process. The constructor publishes the directory through
 * environment variables, which a forked child inherits, so the helper and the test see the same
 * files and state. SetUp then prepares the program folder, and tests compare a run's exit code and
 * output with what they read from the simulated machine. The environment belongs to the whole
 * process, so two tests cannot share one process at the same time.
 */
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "helper/text_helpers.h"
#include "platform/sim/machine.h"
#include "platform/win/security.h"
#include "platform/win/wfp.h"

namespace zavro::helper::testing {

// A fresh simulated machine per test; the test process is elevated. The machine exists from
// construction to destruction, so that members of derived fixtures (an xray host reading the
// ProgramData folder) find it and not the default machine in the user's home.
class HelperProgramTest : public ::testing::Test {
protected:
    HelperProgramTest() {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        // Without a root the test would work on the default machine, hence the abort.
        char pattern[] = "/tmp/zv_helperprog_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        m_root = pattern;
        setenv("ZAVRO_SIM_ROOT", m_root.c_str(), 1);
        setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    }

    ~HelperProgramTest() override {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the whole test run.
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    void SetUp() override { sim::prepareFolders(ProgramDir()); }

    void TearDown() override {}

    // A non-empty ZV_PROGRAM_DIR wins. Otherwise the folder is found from the test binary and not
    // from the working directory: /b/tests/helper/t gives /b/tests/helper/../../bin, which is
    // /b/bin.
    static std::filesystem::path ProgramDir() {
        if (const char* dir = std::getenv("ZV_PROGRAM_DIR"); dir && *dir) return dir;
        return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../bin";
    }

    static std::filesystem::path HelperProgram() { return ProgramDir() / "zavro_vpn_helper.exe"; }

    // Writes a file at a Windows path, creating its folders on disk.
    static void WriteFile(const std::u16string& windowsPath, const std::string& content) {
        const auto host = sim::toHostPath(windowsPath);
        std::filesystem::create_directories(host.parent_path());
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before the helper or the test reads it.
        std::ofstream(host, std::ios::binary) << content;
    }

    // A missing file reads as an empty string.
    static std::string ReadFile(const std::u16string& windowsPath) {
        std::ifstream in(sim::toHostPath(windowsPath), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::vector<win::SimWfpFilter> Filters() { return win::SimListWfpFilters(); }

    // Only SYSTEM and Administrators may open the folder, and it inherits nothing.
    static void ExpectPrivateFolder(const std::u16string& folder) {
        win::PSID owner = nullptr;
        win::PACL dacl = nullptr;
        win::PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(win::GetNamedSecurityInfoW(
                      folder.c_str(), win::SE_FILE_OBJECT,
                      win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION, &owner,
                      nullptr, &dacl, nullptr, &sd),
                  0u);
        EXPECT_TRUE(sd->DaclProtected);
        EXPECT_EQ(dacl->Aces.size(), 2u);
        // The size check above does not end the function, so this guard keeps the indexing within
        // the list.
        if (dacl->Aces.size() == 2) {
            EXPECT_EQ(dacl->Aces[0].Sid, win::kSidLocalSystem);
            EXPECT_EQ(dacl->Aces[1].Sid, win::kSidAdministrators);
        }
        win::LocalFree(sd);
    }

    struct Run {
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    // Runs the helper program (the build's, unless another copy is named) with `arguments`;
    // `elevated` decides ZAVRO_SIM_ELEVATED in its environment. Bounded by a 60 s limit.
    static Run RunHelper(const std::vector<std::string>& arguments, bool elevated = true,
                         const std::filesystem::path& helper = HelperProgram()) {
        int outPipe[2], errPipe[2];
        Run run;
        // Close-on-exec drops the original pipe ends in the helper; the dup2 copies at 1 and 2 do
        // not carry the flag and stay open.
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return run;
        const std::string program = helper.string();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            if (elevated) {
                setenv("ZAVRO_SIM_ELEVATED", "1", 1);
            } else {
                unsetenv("ZAVRO_SIM_ELEVATED");
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // _exit skips the exit handlers and buffered output inherited from the test process;
            // 127 marks a program that could not be executed.
            _exit(127);
        }
        // While the parent holds a write end, its reads never reach end of file.
        close(outPipe[1]);
        close(errPipe[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        int open = 2;
        // Both pipes are drained together, so a helper that fills one cannot block while the test
        // waits on the other. The 200 ms poll lets the deadline be noticed when nothing arrives.
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            if (poll(fds, 2, 200) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the finished pipe drops out while the
                    // other is still read.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        for (auto& fd : fds) {
            if (fd.fd >= 0) close(fd.fd);
        }
        // A pipe still open here means the deadline passed. The kill comes first because waitpid
        // would otherwise wait for the hung helper.
        if (open > 0) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // Something listens on the loopback `port`.
    static bool LoopbackAccepts(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return ok;
    }

    // Polls `condition` every 20 ms for at most `limit`.
    template <class Condition>
    static bool WaitUntil(Condition condition,
                          std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One last try after the deadline, so a condition that came true during the final sleep
        // still counts.
        return condition();
    }

    std::filesystem::path m_root;
};

}  // namespace zavro::helper::testing
