// Elevation through "runas", the single-instance mutex and the window list, across processes.
#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/user_objects.h"
#include "tests/platform/sim/sim_env.h"

using namespace zavro::win;
using zavro::testsupport::ChildProcess;
using zavro::testsupport::SimRoot;

namespace {

// Runs the peer program as separate child processes and checks what crosses the process boundary:
// exit codes, elevation, environment blocks, a named mutex and top-level windows. The start
// helpers share one pattern: launch the peer, wait up to ten seconds, read its exit code and close
// the handles, so a test passes a command such as "exit 7" and compares a number. The
// single-instance test instead keeps two peers alive, waits for each to print "ready", and
// searches their windows through a callback. Elevation and environment variables belong to the
// whole test process, so what a test sets it also unsets.
WString peerPath() { return zavro::sim::toWindowsPath(SIM2_PEER); }

// The runner's elevated run: start, wait at most `limitMs`, read the exit code (1 when unread).
DWORD runShell(const char16_t* verb, const char16_t* parameters, DWORD* exitCode) {
    SHELLEXECUTEINFOW info;
    // Without this flag ShellExecuteExW hands back no process handle, and there would be nothing
    // to wait on or read an exit code from.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = verb;
    // A named local keeps the text alive through the call, because lpFile stores just a pointer.
    const WString peer = peerPath();
    info.lpFile = peer.c_str();
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    // A failed start returns its error and leaves *exitCode untouched; a return of 0 means the
    // process was started.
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
    // 99 matches none of the expected exit codes, so a value that was never written cannot pass
    // for success.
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
    zavro::sim::setFault("ElevationPrompt", ERROR_CANCELLED);
    // The return value here is the start error, not an exit code: no process ran, so `code` keeps
    // its old value.
    EXPECT_EQ(runShell(u"runas", u"exit 0", &code), ERROR_CANCELLED);
    EXPECT_EQ(runShell(u"runas", u"exit 0", &code), 0u);  // one refusal only

    SHELLEXECUTEINFOW info;
    info.lpVerb = u"runas";
    info.lpFile = u"C:\\Program Files\\Zavro VPN\\missing.exe";
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// CreateProcessW with `parameters` for the peer; the exit code, or ~0 when the start failed.
DWORD runPeer(const WString& parameters, DWORD flags, void* environment) {
    // CreateProcessW may write into its command line, so it gets a mutable string. The quotes keep
    // a path with spaces together as one argument.
    WString line = u"\"" + peerPath() + u"\" " + parameters;
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, 0, flags, environment, nullptr, &si,
                        &pi))
        return ~DWORD{0};
    // Preset to the failure value, so an exit code that could not be read is not mistaken for 0.
    DWORD code = ~DWORD{0};
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    // The caller owns both the thread and the process handle, and each needs its own close.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// The block replaces the caller's environment; the machine's own variables (the caller's
// elevation) still carry over unless the block names them; null passes the caller's on.
TEST(SimProcessTest, ChildStartsWithTheEnvironmentBlockGiven) {
    SimRoot root;
    setenv("ZV_PARENT_ONLY", "parent", 1);
    // The finished block is "ZV_CHILD=café", NUL, "ZV_EMPTY=", NUL, NUL. The NULs are appended one
    // by one because building the string from a literal would stop at the first one.
    std::u16string wide = u"ZV_CHILD=caf\u00e9";
    wide += u'\0';
    wide += u"ZV_EMPTY=";
    wide += u'\0';
    wide += u'\0';
    const DWORD unicode = CREATE_UNICODE_ENVIRONMENT;
    EXPECT_EQ(runPeer(u"env ZV_CHILD caf\u00e9", unicode, wide.data()), 0u);
    // The quoted empty argument asks for a variable that is set but empty, as opposed to the "-"
    // used for one that is absent.
    EXPECT_EQ(runPeer(u"env ZV_EMPTY \"\"", unicode, wide.data()), 0u);
    EXPECT_EQ(runPeer(u"env ZV_PARENT_ONLY -", unicode, wide.data()), 0u);
    EXPECT_EQ(runPeer(u"env ZV_PARENT_ONLY parent", 0, nullptr), 0u);
    EXPECT_EQ(runPeer(u"env ZV_CHILD -", 0, nullptr), 0u);
    char narrow[] = "ZV_CHILD=narrow\0";  // the literal's own NUL closes the block
    EXPECT_EQ(runPeer(u"env ZV_CHILD narrow", 0, narrow), 0u);
    EXPECT_EQ(runPeer(u"env ZV_PARENT_ONLY -", 0, narrow), 0u);

    // Three cases in turn: an unelevated caller yields 3; an elevated caller yields 0 although the
    // block does not mention elevation; a block that names the variable as 0 wins over the
    // elevated caller and yields 3 again.
    EXPECT_EQ(runPeer(u"elevated", unicode, wide.data()), 3u);
    setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    EXPECT_EQ(runPeer(u"elevated", unicode, wide.data()), 0u);
    std::u16string unelevated = u"ZAVRO_SIM_ELEVATED=0";
    unelevated += u'\0';
    unelevated += u'\0';
    EXPECT_EQ(runPeer(u"elevated", unicode, unelevated.data()), 3u);
    unsetenv("ZAVRO_SIM_ELEVATED");
    unsetenv("ZV_PARENT_ONLY");
}

// Carries the result out of the EnumWindows callback through its LPARAM; `found` stays null when
// no window matches.
struct Search {
    HWND found = nullptr;
};

// The runner's window match: class exactly, title containing the product name.
BOOL matchRunnerWindow(HWND window, LPARAM param) {
    WCHAR cls[256];
    // Returning 1 continues the enumeration and 0 ends it, so the first match is the one kept.
    if (GetClassNameW(window, cls, 256) == 0 || WString(cls) != u"APP_RUNNER_WIN32_WINDOW")
        return 1;
    WCHAR title[256];
    GetWindowTextW(window, title, 256);
    if (WString(title).find(u"Zavro VPN") == WString::npos) return 1;
    reinterpret_cast<Search*>(param)->found = window;
    return 0;
}

// The decoy has the right window class but the wrong title, so a match on class alone could pick
// the wrong process.
TEST(SimSingleInstanceTest, SecondInstanceFindsRestoresAndRaisesTheFirstWindow) {
    SimRoot root;
    const char* mutexName = "Local\\ZavroVpnSingleInstance";
    const WString name = Utf8ToWide(mutexName);
    ChildProcess decoy(
        {SIM2_PEER, "first-instance", "Local\\Other", "APP_RUNNER_WIN32_WINDOW", "Something else"});
    ASSERT_EQ(decoy.readLine(), "ready");
    ChildProcess first({SIM2_PEER, "first-instance", mutexName, "APP_RUNNER_WIN32_WINDOW",
                        "Zavro VPN", "minimized"});
    ASSERT_EQ(first.readLine(), "ready");

    // Asking for initial ownership of an existing mutex still returns a valid handle but grants no
    // ownership, so this handle is later closed without a release.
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
    // One raise is expected for each of the three calls above: restore, bring to top, set
    // foreground.
    EXPECT_EQ(state.raiseCount, 3u);
    // This has to come before the crash check: a handle still open here would keep the mutex
    // alive, and the later create would report that it already exists.
    CloseHandle(second);

    // A crashed first instance leaves neither its mutex nor its window behind.
    first.kill();
    search = {};
    EnumWindows(matchRunnerWindow, reinterpret_cast<LPARAM>(&search));
    EXPECT_EQ(search.found, nullptr);
    HANDLE again = CreateMutexW(nullptr, 1, name.c_str());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Releasing succeeds just for the owner, which shows that the new mutex was really created and
    // owned by this process.
    EXPECT_TRUE(ReleaseMutex(again));
    CloseHandle(again);
}

}  // namespace
