/*
 * Finds out who signed a downloaded installer and starts the installer command. The signer check
 * runs on a worker thread and is awaited, while launch starts the program on the calling thread
 * and turns a nonzero Win32 code into an exception. The start takes one of two routes: the shell's
 * "open" for a file, or CreateProcessW for a program in the system folder.
 */
#include "runner/installer_hand_off.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

#include "helper/text_helpers.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/wintrust.h"

namespace zavro::runner {
namespace {

win::WString wide(const QString& text) { return text.toStdU16String(); }

}  // namespace

std::optional<QString> VerifiedFileSigner(const QString& windowsPath) {
    const win::WString path = wide(windowsPath);
    win::WINTRUST_FILE_INFO file;
    // The structure borrows this pointer, so `path` must outlive both WinVerifyTrust calls.
    file.pcwszFilePath = path.c_str();
    win::WINTRUST_DATA data;
    data.pFile = &file;
    const win::LONG status =
        win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data);
    // The second call releases the state held in `data` by the first. It runs before the status is
    // tested, so a failed verification releases it too.
    data.dwStateAction = win::WTD_STATEACTION_CLOSE;
    win::WinVerifyTrust(nullptr, &win::WINTRUST_ACTION_GENERIC_VERIFY_V2, &data);
    if (status != 0) return std::nullopt;
    win::WString signer;
    if (!win::GetFileSignerName(path.c_str(), &signer)) return std::nullopt;
    return QString::fromStdU16String(signer);
}

unsigned long StartInstallerCommand(const InstallerCommand& command) {
    if (command.shellOpen) {
        // What the shell's "start" did, minus the interpreter: the file's own association, so an
        // installer that asks for elevation still gets its prompt.
        const win::WString file = wide(command.executable);
        win::SHELLEXECUTEINFOW info;
        // Makes the shell finish the launch before returning, so it does not depend on this thread
        // living on or handling messages.
        info.fMask = win::SEE_MASK_NOASYNC;
        info.lpVerb = u"open";
        info.lpFile = file.c_str();
        info.nShow = win::SW_SHOWNORMAL;
        if (!win::ShellExecuteExW(&info)) return win::GetLastError();
        return 0;
    }
    // Only system programs by their full path: a bare name would also be looked for in the
    // program folder.
    if (command.executable.contains(QLatin1Char('\\')) || command.executable.contains('/'))
        return win::ERROR_INVALID_PARAMETER;
    win::WString system(260, u'\0');
    const win::UINT length = win::GetSystemDirectoryW(system.data(), win::UINT(system.size()));
    if (length == 0 || length >= system.size()) return win::GetLastError();
    // Cuts off the unused zeros, which would otherwise sit in the middle of the joined path.
    system.resize(length);
    const win::WString program = system + u"\\" + wide(command.executable);
    // The full path is passed as the application name and again, quoted, as the first word of the
    // command line, where programs expect their own name.
    win::WString line = helper::QuoteCommandLineArgument(program);
    for (const QString& argument : command.arguments)
        line += u" " + helper::QuoteCommandLineArgument(wide(argument));
    win::STARTUPINFOW startup;
    win::PROCESS_INFORMATION process;
    // CreateProcessW may write to the command line, so it gets the mutable buffer of `line`.
    if (!win::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                             &startup, &process))
        return win::GetLastError();
    // Closing the handles does not end the installer; it runs on unobserved.
    win::CloseHandle(process.hThread);
    win::CloseHandle(process.hProcess);
    return 0;
}

QCoro::Task<std::optional<QString>> WindowsInstallerHandOff::verifiedPublisher(
    QString windowsPath) {
    // The lambda holds its own copy of the path, so the worker does not depend on the coroutine's
    // parameter.
    QFuture<std::optional<QString>> checking =
        QtConcurrent::run([windowsPath] { return VerifiedFileSigner(windowsPath); });
    co_return co_await checking;
}

QCoro::Task<void> WindowsInstallerHandOff::launch(InstallerCommand command) {
    const unsigned long error = StartInstallerCommand(command);
    // Thrown inside the coroutine, so it reaches whoever awaits the task. A code of 0 means the
    // program was started, not that the installation succeeded.
    if (error != 0)
        throw std::runtime_error("Installer start failed with Win32 error " +
                                 std::to_string(error));
    co_return;
}

}  // namespace zavro::runner
