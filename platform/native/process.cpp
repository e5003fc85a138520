/*
 * Starts and ends child processes, reads their exit codes and splits command lines into arguments,
 * using the system's own functions. Handles from a new process are wrapped on creation, and the
 * later calls unwrap them with native::Os. ProgramArguments builds on CommandLineToArgv, so the
 * program's own line and other lines are split by the same rules.
 */
#include "platform/native/native_handles.h"

#include <shellapi.h>

namespace zavro::win {

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
    // The layer passes no attributes of its own; children get the default descriptors.
    (void)processAttributes;
    (void)threadAttributes;
    ::STARTUPINFOW osStartup{};
    osStartup.cb = sizeof osStartup;
    // Only these two fields cross over; the system reads wShowWindow only when dwFlags holds
    // STARTF_USESHOWWINDOW.
    if (startupInfo != nullptr) {
        osStartup.dwFlags = startupInfo->dwFlags;
        osStartup.wShowWindow = startupInfo->wShowWindow;
    }
    ::PROCESS_INFORMATION osInfo{};
    if (!::CreateProcessW(native::W(applicationName), native::W(commandLine), nullptr, nullptr,
                          inheritHandles, creationFlags, environment, native::W(currentDirectory),
                          &osStartup, &osInfo)) {
        return FALSE;
    }
    // The caller becomes the owner of both wrapped handles; when it passes null they are closed
    // here, since nobody else could.
    if (processInformation != nullptr) {
        processInformation->hProcess = native::Wrap(osInfo.hProcess);
        processInformation->hThread = native::Wrap(osInfo.hThread);
        processInformation->dwProcessId = osInfo.dwProcessId;
        processInformation->dwThreadId = osInfo.dwThreadId;
    } else {
        ::CloseHandle(osInfo.hProcess);
        ::CloseHandle(osInfo.hThread);
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    return native::WithRequired<::DWORD>(
        exitCode, [&](::DWORD* code) { return ::GetExitCodeProcess(native::Os(process), code); });
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    return ::TerminateProcess(native::Os(process), exitCode);
}

std::vector<WString> CommandLineToArgv(std::u16string_view commandLine) {
    std::vector<WString> args;
    // The system splits an empty line into the program's own path; the layer wants nothing.
    if (commandLine.find_first_not_of(u" \t") == std::u16string_view::npos) return args;
    // A view need not end in a null character, which the system's splitter needs.
    const WString line(commandLine);
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(native::W(line.c_str()), &count);
    if (argv == nullptr) return args;
    // The pointers and their texts share one block, so the texts are copied before the single
    // LocalFree.
    for (int i = 0; i < count; ++i) {
        args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    }
    ::LocalFree(argv);
    return args;
}

std::vector<WString> ProgramArguments(int argc, char** argv) {
    (void)argc;
    (void)argv;
    // The wide command line keeps characters that the narrow argv may lose. For tool.exe a "b c"
    // the split gives three entries, and dropping the first leaves a and b c.
    std::vector<WString> args =
        CommandLineToArgv(reinterpret_cast<const char16_t*>(::GetCommandLineW()));
    if (!args.empty()) args.erase(args.begin());
    return args;
}

}  // namespace zavro::win
