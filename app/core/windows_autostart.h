#pragma once

// Start with Windows: the Run and StartupApproved values of the current user, written and read
// with the system's reg.exe.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <stdexcept>

namespace zavro {

// What a finished child program left: its exit code (-1 when it could not run) and its two
// streams, decoded with the system code page.
struct ProcessOutcome {
    int exitCode = -1;
    QString output;
    QString error;
};

// Starts `program` (a native path) with `arguments` as separate arguments, no shell, the
// parent's environment.
using ProcessRunner =
    std::function<QCoro::Task<ProcessOutcome>(QString program, QStringList arguments)>;
ProcessRunner defaultProcessRunner();

// A reg.exe call that ended with a non-zero exit code.
class RegistryCommandException : public std::runtime_error {
public:
    explicit RegistryCommandException(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

class WindowsAutostart {
public:
    static constexpr const char* kRunKey =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    static constexpr const char* kApprovedKey =
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
    static constexpr const char* kApprovedData = "020000000000000000000000";

    // `executablePath` in Windows form; `systemFolder` is where reg.exe is started from.
    explicit WindowsAutostart(QString executablePath, QStringList arguments = {},
                              ProcessRunner runner = defaultProcessRunner(),
                              QString systemFolder = defaultSystemFolder());

    // The running program's path in Windows form.
    static QString runningExecutable();
    // %SystemRoot%\System32, "C:\Windows\System32" when the variable is missing.
    static QString defaultSystemFolder();

    QString valueName() const { return QStringLiteral("Zavro VPN"); }
    QString executablePath() const { return m_executablePath; }

    static QString quoteArgument(const QString& text);
    QString commandLine() const;

    QCoro::Task<ProcessOutcome> runRegExe(QStringList arguments) const;
    // Throws RegistryCommandException on a non-zero exit code.
    QCoro::Task<void> runRegExeChecked(QStringList arguments) const;

    QCoro::Task<bool> isEnabled() const;
    QCoro::Task<void> enable() const;
    QCoro::Task<void> disable() const;

private:
    QString m_executablePath;
    QStringList m_arguments;
    ProcessRunner m_runner;
    QString m_systemFolder;
};

}  // namespace zavro
