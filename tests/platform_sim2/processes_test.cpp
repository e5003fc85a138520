// Elevation through "runas", the single-instance mutex and the window list, across processes.
#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/user_objects.h"
#include "tests/platform_sim2/sim_env.h"

using namespace zavro::win;
using zavro::testsupport::ChildProcess;
using zavro::testsupport::SimRoot;

namespace {

// Turns the peer program's build path, a native one, into the form the simulated Windows calls
// expect.
WString peerPath() { return zavro::sim::toWindowsPath(SIM2_PEER); }

// The runner's elevated run: start, wait at most `limitMs`, read the exit code (1 when unread).
DWORD runShell(const char16_t* verb, const char16_t* parameters, DWORD* exitCode) {
    SHELLEXECUTEINFOW info;
    // Without this flag no process handle comes back in hProcess, so there would be nothing to
    // wait on; the handle then belongs to this function, which closes it below.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    // Held in a named variable because lpFile is a bare pointer into it and must stay valid until
    // ShellExecuteExW returns.
    const WString peer = peerPath();
    info.lpFile = peer.c_str();
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    // A failed start returns the error at once and leaves *exitCode as the caller set it.
    if (!ShellExecuteExW(&info)) return GetLastError();
    *exitCode = 1;
    EXPECT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, exitCode);
    CloseHandle(info.hProcess);
    return 0;
}

TEST(SimElevationTest, RunasStartsAnElevatedProcessAndReadsItsExitCode) {
    SimRoot root;
    ASSERT_FALSE(zavro::sim::isElevated());
    // 99 is none of the expected exit codes (0, 3, 7), so a value that was left unwritten fails
    // the first check.
    DWORD code = 99;
    EXPECT_EQ(runShell(u"runas", u"elevated", &code), 0u);
    EXPECT_EQ(code, 0u);  // elevated
    EXPECT_EQ(runShell(nullptr, u"elevated", &code), 0u);
    EXPECT_EQ(code, 3u);  // an ordinary start stays unelevated
    EXPECT_EQ(runShell(u"runas", u"exit 7", &code), 0u);
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(zavro::sim::isElevated());
}

TEST(SimElevationTest, DeclinedPromptAndMissingProgramFail) {
    SimRoot root;
    DWORD code = 0;
    // The fault is used up by the first call, which is why the identical second call succeeds.
    zavro::sim::setFault("ElevationPrompt", ERROR_CANCELLED);
    EXPECT_EQ(runShell(u"runas", u"exit 0", &code), ERROR_CANCELLED);
    EXPECT_EQ(runShell(u"runas", u"exit 0", &code), 0u);  // one refusal only

    SHELLEXECUTEINFOW info;
    info.lpVerb = u"runas";
    info.lpFile = u"C:\\Program Files\\Zavro VPN\\missing.exe";
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

struct Search {
    HWND found = nullptr;
};

// The runner's window match: class exactly, title containing the product name.
BOOL matchRunnerWindow(HWND window, LPARAM param) {
    WCHAR cls[256];
    if (GetClassNameW(window, cls, 256) == 0 || WString(cls) != u"APP_RUNNER_WIN32_WINDOW")
        return 1;
    WCHAR title[256];
    GetWindowTextW(window, title, 256);
    if (WString(title).find(u"Zavro VPN") == WString::npos) return 1;
    reinterpret_cast<Search*>(param)->found = window;
    return 0;
}

TEST(SimSingleInstanceTest, SecondInstanceFindsRestoresAndRaisesTheFirstWindow) {
    SimRoot root;
    const char* mutexName = "Local\\ZavroVpnSingleInstance";
    const WString name = Utf8ToWide(mutexName);
    // Same window class but another title and mutex: the search has to skip this one on its title.
    ChildProcess decoy(
        {SIM2_PEER, "first-instance", "Local\\Other", "APP_RUNNER_WIN32_WINDOW", "Something else"});
    ASSERT_EQ(decoy.readLine(), "ready");
    ChildProcess first({SIM2_PEER, "first-instance", mutexName, "APP_RUNNER_WIN32_WINDOW",
                        "Zavro VPN", "minimized"});
    ASSERT_EQ(first.readLine(), "ready");

    // Opening an existing mutex still yields a valid handle; ERROR_ALREADY_EXISTS is what tells
    // the second instance apart from the first.
    HANDLE second = CreateMutexW(nullptr, 1, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Search search;
    EnumWindows(matchRunnerWindow, reinterpret_cast<LPARAM>(&search));
    ASSERT_NE(search.found, nullptr);
    DWORD pid = 0;
    GetWindowThreadProcessId(search.found, &pid);
    EXPECT_EQ(pid_t(pid), first.pid());
    ASSERT_TRUE(IsIconic(search.found));
    ShowWindow(search.found, SW_RESTORE);
    BringWindowToTop(search.found);
    SetForegroundWindow(search.found);
    const SimWindowState state = GetSimWindowState(search.found);
    EXPECT_FALSE(state.minimized);
    EXPECT_TRUE(state.foreground);
    // Three is the count after the restore, bring-to-top and set-foreground calls above.
    EXPECT_EQ(state.raiseCount, 3u);
    // Must happen before the kill check: a handle still open here would keep the named mutex
    // alive, and the later CreateMutexW would again report ERROR_ALREADY_EXISTS.
    CloseHandle(second);

    // A crashed first instance leaves neither its mutex nor its window behind.
    first.kill();
    // Cleared so the earlier hit cannot remain; the decoy is still running, so null also shows
    // that it is still skipped.
    search = {};
    EnumWindows(matchRunnerWindow, reinterpret_cast<LPARAM>(&search));
    EXPECT_EQ(search.found, nullptr);
    HANDLE again = CreateMutexW(nullptr, 1, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Succeeds because the mutex was newly created with initial ownership, so this thread owns it.
    EXPECT_TRUE(ReleaseMutex(again));
    CloseHandle(again);
}

}  // namespace
