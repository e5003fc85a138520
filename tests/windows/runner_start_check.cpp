// The runner's first steps on Windows, in a GUI program like the runner: a console only under a
// debugger, and its single-threaded COM apartment. The program runs itself as a child twice,
// once under its own debugging, and reads from the child's exit code whether it got a console.
// Prints "ok: ..." per check, "FAIL: ..." on the first fault (exit 1).
#include <chrono>
#include <iostream>
#include <string>

#include "platform/win/console.h"
#include "runner/process_start.h"
#include "runner/single_instance.h"

#include <windows.h>

namespace {

using namespace zavro;

constexpr DWORD kHasConsole = 10;
constexpr DWORD kNoConsole = 20;
constexpr DWORD kFirstInstance = 30;
constexpr DWORD kSecondInstance = 40;

[[noreturn]] void Fail(const std::string& what) {
    std::cout << "FAIL: " << what << std::endl;
    std::exit(1);
}

void Check(bool condition, const std::string& what) {
    if (!condition) Fail(what);
}

// The child: the runner's console step, then whether the process has a console (allocating
// one fails when it has).
int Child() {
    runner::AttachDebugConsole();
    return ::AllocConsole() ? kNoConsole : kHasConsole;
}

// A start of the runner while the parent may hold the single-instance mutex.
int Instance() {
    runner::SingleInstance instance;
    runner::SingleInstanceTimings quick;
    quick.searchRounds = 3;
    quick.searchPause = std::chrono::milliseconds(10);
    return instance.Claim(quick) ? kFirstInstance : kSecondInstance;
}

// Runs this program as a child (`mode` its argument); under `debug` this process is its
// debugger until it ends.
DWORD RunChild(bool debug, const wchar_t* mode = L"child") {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE,
                          debug ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &startup,
                          &process)) {
        Fail("start the child (" + std::to_string(::GetLastError()) + ")");
    }
    DWORD code = 0;
    if (debug) {
        for (;;) {
            DEBUG_EVENT event{};
            if (!::WaitForDebugEvent(&event, 30000)) Fail("the debugged child did not end");
            DWORD status = DBG_CONTINUE;
            if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
                event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT)
                ::CloseHandle(event.u.CreateProcessInfo.hFile);
            if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) ::CloseHandle(event.u.LoadDll.hFile);
            const bool ended = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
            if (ended) code = event.u.ExitProcess.dwExitCode;
            ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
            if (ended) break;
        }
    }
    ::WaitForSingleObject(process.hProcess, 30000);
    if (!debug) ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

void ComApartment() {
    {
        const runner::ComApartment com;
        Check(com.initialised(), "the runner's COM apartment");
        Check(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED) == RPC_E_CHANGED_MODE,
              "the runner's apartment is single-threaded");
        const win::HRESULT again = win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
        Check(again == S_FALSE, "the same apartment again (" + std::to_string(again) + ")");
        win::CoUninitialize();
    }
    const win::HRESULT after = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    Check(after == S_OK, "the apartment ends with the runner's (" + std::to_string(after) + ")");
    win::CoUninitialize();
    std::cout << "ok: the runner's thread is a single-threaded COM apartment while it runs"
              << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "child") return Child();
    if (argc > 1 && std::string(argv[1]) == "instance") return Instance();
    ComApartment();
    const DWORD plain = RunChild(false);
    Check(plain == kNoConsole, "without a debugger: child answered " + std::to_string(plain));
    std::cout << "ok: without a debugger the runner makes no console" << std::endl;
    const DWORD debugged = RunChild(true);
    Check(debugged == kHasConsole, "under a debugger: child answered " + std::to_string(debugged));
    std::cout << "ok: under a debugger the runner gets a console" << std::endl;

    Check(RunChild(false, L"instance") == kFirstInstance, "a lone runner is the first instance");
    {
        runner::SingleInstance first;
        Check(first.Claim(), "this process claims the single instance");
        const DWORD second = RunChild(false, L"instance");
        Check(second == kSecondInstance, "a start while one runs ends as the second one (" +
                                             std::to_string(second) + ")");
    }
    Check(RunChild(false, L"instance") == kFirstInstance,
          "after the first instance ends the next start is the first");
    std::cout << "ok: one runner per logon through the named mutex" << std::endl;
    return 0;
}
