/*
 * Starts, waits for and ends child processes on a POSIX host behind the Win32 process calls.
 * CreateProcessW splits the command line, maps the program name to a host file, builds the child's
 * arguments and environment, and spawns it. The ProcessObject it hands back is the handle that
 * GetExitCodeProcess and TerminateProcess take. Those two and the waits learn of the child's end
 * through ProcessObject::reap, which keeps the exit code because the host gives out a child's
 * status only once.
 */
#include "platform/win/process.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/sim/machine.h"
#include "platform/win/modules.h"

// POSIX leaves it to the program to declare this variable; childEnvironment reads the inherited
// entries from it.
extern char** environ;

namespace zavro::win {

namespace {

namespace fs = std::filesystem;

// A started child. Waiting reaps it; a handle closed before the child ended leaves a thread
// that reaps it later, so no zombie stays behind.
struct ProcessObject : HandleObject {
    pid_t pid = 0;
    // Becomes readable once the child has ended, which lets wait sleep in poll; -1 selects the
    // stepwise fallback instead.
    int pidfd = -1;
    bool ended = false;
    // Holds STILL_ACTIVE until reap or TerminateProcess stores the real code.
    DWORD exitCode = STILL_ACTIVE;

    ~ProcessObject() override {
        if (pidfd >= 0) ::close(pidfd);
        if (!ended && pid > 0) {
            // The thread takes a copy of the pid, since this object is gone by the time the child
            // ends.
            std::thread([p = pid] { ::waitpid(p, nullptr, 0); }).detach();
        }
    }

    // Collects the child's status with waitpid: WNOHANG asks and returns at once, 0 blocks until
    // the child ends. After a success the answer comes from `ended`, as a second waitpid on a
    // reaped pid would fail and the host may already have reused the number.
    bool reap(int flags) {
        if (ended) return true;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, flags);
        if (r != pid) return false;
        ended = true;
        // A child killed by a signal has no exit code of its own, so it gets 128 plus the signal
        // number: SIGKILL (9) reads as 137.
        exitCode = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                     : static_cast<DWORD>(128 + WTERMSIG(status));
        return true;
    }

    DWORD wait(DWORD milliseconds) override {
        // Covers a child that has already ended, including one reaped by an earlier call, before
        // any sleeping starts.
        if (reap(WNOHANG)) return WAIT_OBJECT_0;
        if (pidfd >= 0) {
            pollfd pfd{pidfd, POLLIN, 0};
            const int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(milliseconds);
            int r;
            do {
                r = ::poll(&pfd, 1, timeout);
            } while (r < 0 && errno == EINTR);
            if (r == 0) return WAIT_TIMEOUT;
            // A readable pidfd means the child has ended, so the blocking reap returns promptly
            // and stores the exit code.
            return reap(0) ? WAIT_OBJECT_0 : WAIT_FAILED;
        }
        // No pidfd: poll by small steps.
        const ULONGLONG deadline = GetTickCount64() + milliseconds;
        while (!reap(WNOHANG)) {
            // With INFINITE the deadline is never looked at; otherwise the child gets one more
            // check before each comparison with it.
            if (milliseconds != INFINITE && GetTickCount64() >= deadline) return WAIT_TIMEOUT;
            ::usleep(2000);
        }
        return WAIT_OBJECT_0;
    }
};

// A wait on the thread handle succeeds at once even while the child runs; only the process handle
// tracks the child's end.
struct ThreadObject : HandleObject {
    DWORD wait(DWORD) override { return WAIT_OBJECT_0; }
};

// Asks only for a regular file, not for the execute bit, because CreateProcessW adds that bit
// later. A path that cannot be examined counts as false rather than throwing.
bool executable(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Cuts the caller's own module path at its last backslash. Without a backslash the result is
// empty, and resolveProgram then skips this folder.
fs::path programFolderOfCaller() {
    WCHAR buffer[1024];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 1024);
    WString path(buffer, n);
    const std::size_t slash = path.find_last_of(u'\\');
    return slash == WString::npos ? fs::path() : sim::toHostPath(path.substr(0, slash));
}

// A name with a separator or colon is mapped as it stands, with no search and no added extension.
// A bare name is tried in the caller's folder first and then falls back to the system folder:
// `setup` becomes `setup.exe`, while `tool.v2` keeps its name because it has a dot. The fallback
// is returned without a check, so the caller must test that it exists.
fs::path resolveProgram(const WString& name) {
    const bool bare = name.find_first_of(u"\\/:") == WString::npos;
    if (!bare) return sim::toHostPath(name);
    WString withExe = name;
    if (withExe.find(u'.') == WString::npos) withExe += u".exe";
    const fs::path own = programFolderOfCaller();
    if (!own.empty()) {
        const fs::path candidate = sim::toHostPath(sim::toWindowsPath(own) + u"\\" + withExe);
        if (executable(candidate)) return candidate;
    }
    return sim::toHostPath(std::u16string(sim::kSystemFolder) + u"\\" + withExe);
}

}  // namespace

// Leaves out argv[0], unlike CommandLineToArgv, whose first element is the program name.
std::vector<WString> ProgramArguments(int argc, char** argv) {
    std::vector<WString> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8ToWide(argv[i]));
    return args;
}

// Splits a line by the Windows quoting rules. The program name has simpler rules than the
// arguments, so it is read first: in `"C:\My App\a.exe" x` its backslashes stay plain characters.
// A blank line gives an empty list.
std::vector<WString> CommandLineToArgv(std::u16string_view line) {
    std::vector<WString> args;
    std::size_t i = 0;
    // The program name: up to the next blank, or quoted without escapes.
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= line.size()) return args;
    WString program;
    if (line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"') program += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != u' ' && line[i] != u'\t') program += line[i++];
    }
    args.push_back(program);
    while (true) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i >= line.size()) break;
        WString arg;
        // Quotes toggle this flag and are dropped, so `""` yields an empty argument and `a" "b`
        // yields `a b`. A quote left open runs to the end of the line.
        bool quoted = false;
        while (i < line.size()) {
            const char16_t c = line[i];
            if (!quoted && (c == u' ' || c == u'\t')) break;
            if (c == u'\\') {
                std::size_t slashes = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special only before a quote. Three and a quote give one
                // backslash and a literal quote; two and a quote give one backslash and leave the
                // quote to be handled as a toggle on the next pass. In `C:\dir` the backslash is
                // kept as it is.
                if (i < line.size() && line[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';  // "" inside quotes is a literal quote
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

namespace {

bool isMachineVariable(std::string_view entry) { return entry.rfind("ZAVRO_SIM_", 0) == 0; }

// The "NAME=value" entries of an environment block: UTF-16 with CREATE_UNICODE_ENVIRONMENT,
// else 8-bit; each entry ends with a NUL and the block with an empty entry.
std::vector<std::string> blockEntries(const void* block, bool unicode) {
    std::vector<std::string> entries;
    // Each step skips the text and its NUL: `A=1`, NUL, `B=2`, NUL, NUL gives two entries, the
    // second found four units after the first.
    if (unicode) {
        for (auto* p = static_cast<const char16_t*>(block); *p != 0; p += WideLength(p) + 1)
            entries.push_back(WideToUtf8(std::u16string_view(p, WideLength(p))));
    } else {
        for (auto* p = static_cast<const char*>(block); *p != 0; p += std::strlen(p) + 1)
            entries.emplace_back(p);
    }
    return entries;
}

// The child's environment: the block given, else this process's. The simulated machine's own
// variables stand for the caller's token and machine rather than its environment, so they carry
// over unless the block sets them; the machine folder and the raw command line always do.
std::vector<std::string> childEnvironment(const void* block, bool unicode,
                                          const std::string& commandLine) {
    std::vector<std::string> env;
    if (block != nullptr) env = blockEntries(block, unicode);
    auto named = [&](std::string_view entry) {
        // The name keeps its `=`, so the prefix test matches whole names: `ZAVRO_SIM_A=` does not
        // match an entry for `ZAVRO_SIM_AB`.
        const std::string_view name = entry.substr(0, entry.find('=') + 1);
        return std::any_of(env.begin(), env.end(),
                           [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (block == nullptr || (isMachineVariable(*e) && !named(*e))) env.emplace_back(*e);
    }
    // Inherited or given copies go first, so the child sees exactly one entry for each of these
    // two names.
    std::erase_if(env, [](const std::string& e) {
        return e.rfind("ZAVRO_SIM_CMDLINE=", 0) == 0 || e.rfind("ZAVRO_SIM_ROOT=", 0) == 0;
    });
    env.push_back("ZAVRO_SIM_CMDLINE=" + commandLine);
    env.push_back("ZAVRO_SIM_ROOT=" + sim::root().string());
    return env;
}

}  // namespace

// Of the creation flags only CREATE_UNICODE_ENVIRONMENT is read, to choose the block's character
// width. On success the caller owns both objects through the handles in `info`, and no other
// pointer to them is kept here.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void*, void*, BOOL,
                    DWORD creationFlags, void* environment, LPCWSTR currentDirectory, STARTUPINFOW*,
                    PROCESS_INFORMATION* info) {
    if (const DWORD fault = sim::takeFault("CreateProcessW")) {
        SetLastError(fault);
        return 0;
    }
    const WString line = commandLine ? WString(commandLine, WideLength(commandLine)) : WString();
    std::vector<WString> args = CommandLineToArgv(line);
    // An explicit application name decides which file runs, while the arguments still come from
    // the command line, so argv[0] may differ from the file.
    WString program = applicationName ? WString(applicationName, WideLength(applicationName))
                                      : (args.empty() ? WString() : args.front());
    if (program.empty() || info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With an application name and no command line, the program name serves as argv[0].
    if (args.empty()) args.push_back(program);
    const fs::path host = resolveProgram(program);
    if (!executable(host)) {
        std::error_code ec;
        // Tells a missing file in an existing folder from a missing folder, as callers may act on
        // the two codes differently.
        const bool folderExists = !host.empty() && fs::is_directory(host.parent_path(), ec);
        SetLastError(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return 0;
    }

    // Windows starts any program file; a downloaded one has no execute bit on this host yet.
    if (::access(host.c_str(), X_OK) != 0) {
        std::error_code ignored;
        // A failure is not reported here; the spawn below then fails with EACCES and the caller
        // gets ERROR_ACCESS_DENIED.
        fs::permissions(host, fs::perms::owner_exec, fs::perm_options::add, ignored);
    }

    std::vector<std::string> argStorage;
    for (const WString& a : args) argStorage.push_back(WideToUtf8(a));
    std::vector<char*> argv;
    // Pointers are taken only after argStorage is complete, because growing the vector could move
    // the strings. The environment below follows the same order, and both storages must outlive
    // the spawn.
    for (std::string& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStorage =
        childEnvironment(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0,
                         WideToUtf8(line.empty() ? program : line));
    std::vector<char*> envp;
    for (std::string& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string cwd;
    if (currentDirectory != nullptr) {
        cwd = sim::toHostPath(WString(currentDirectory, WideLength(currentDirectory))).string();
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    }
    pid_t pid = 0;
    // posix_spawn returns its error number directly, so the mapping below reads `rc` and not
    // errno.
    const int rc = ::posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(rc == ENOENT   ? ERROR_FILE_NOT_FOUND
                     : rc == EACCES ? ERROR_ACCESS_DENIED
                                    : ERROR_BAD_EXE_FORMAT);
        return 0;
    }
    auto* process = new ProcessObject;
    process->pid = pid;
    process->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    info->hProcess = process;
    info->hThread = new ThreadObject;
    info->dwProcessId = static_cast<DWORD>(pid);
    info->dwThreadId = static_cast<DWORD>(pid);
    return 1;
}

// Reaps without blocking first, so a child that ended without any wait still reports its code, and
// a running one reports STILL_ACTIVE. Only handles from CreateProcessW pass the cast; those from
// OpenProcess are another type and are refused.
BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
    auto* process = dynamic_cast<ProcessObject*>(handle);
    if (process == nullptr || exitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    process->reap(WNOHANG);
    *exitCode = process->exitCode;
    return 1;
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
    auto* process = dynamic_cast<ProcessObject*>(handle);
    if (process == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Once reaped, the pid may belong to another process, so no signal is sent and the recorded
    // exit code stays.
    if (!process->ended) {
        ::kill(process->pid, SIGKILL);
        process->reap(0);
        // Must follow the reap, which has just stored 137 for the SIGKILL.
        process->exitCode = exitCode;
    }
    return 1;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

// Monotonic time keeps wait deadlines unaffected by changes to the wall clock. Fractions are cut:
// 12 s and 345678900 ns give 12345.
ULONGLONG GetTickCount64() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000;
}

}  // namespace zavro::win
