/*
 * Switches start-up at login on and off by running reg.exe and reading its text output. Enabling
 * writes a command line under one key and an approval value under another; the check reads both
 * and compares the stored command with the one this object would write. The reg.exe runs go
 * through the injected runner, so the process step can be replaced. The operations are member
 * coroutines, so the object must outlive a task that is still running.
 */
#include "app/core/windows_autostart.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <qcoro/qcoroprocess.h>

#include "app/core/windows_path.h"

namespace zavro {

namespace {

QString decodeSystem(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::System);
    return decoder(bytes);
}

// Collapses runs of white space, drops them at the ends and ignores case, so column padding or a
// trailing carriage return does not spoil a comparison.
QString normalised(const QString& text) { return text.simplified().toLower(); }

// The parameters are taken by value because the coroutine still needs them after it suspends, when
// the caller's temporaries may be gone.
QCoro::Task<ProcessOutcome> runWithQProcess(QString program, QStringList arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    ProcessOutcome outcome;
    // The program is empty when its Windows path has no native counterpart. The outcome then keeps
    // its default exit code of -1, which callers see as a failure.
    if (program.isEmpty() || !co_await qCoro(process).start()) {
        outcome.error = QStringLiteral("cannot start ") + program;
        co_return outcome;
    }
    // The registry answers at once; no limit of our own on top of reg.exe's.
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    // After a crash the exit code has no meaning, so it is replaced by -1.
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = decodeSystem(process.readAllStandardOutput());
    outcome.error = decodeSystem(process.readAllStandardError());
    co_return outcome;
}

}  // namespace

ProcessRunner defaultProcessRunner() { return runWithQProcess; }

WindowsAutostart::WindowsAutostart(QString executablePath, QStringList arguments,
                                   ProcessRunner runner, QString systemFolder)
    : m_executablePath(std::move(executablePath)),
      m_arguments(std::move(arguments)),
      m_runner(std::move(runner)),
      m_systemFolder(std::move(systemFolder)) {}

QString WindowsAutostart::runningExecutable() {
    return toWindowsPath(QCoreApplication::applicationFilePath());
}

QString WindowsAutostart::defaultSystemFolder() {
    const QString root = qEnvironmentVariable("SystemRoot");
    return (root.isEmpty() ? QStringLiteral("C:\\Windows") : root) + QStringLiteral("\\System32");
}

// Follows the usual Windows argument-splitting rules, where backslashes are literal unless they
// lead up to a quote. That is why they are counted first and written once the next character is
// known.
QString WindowsAutostart::quoteArgument(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("\"\"");
    const bool plain =
        std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c == u'"'; });
    if (plain) return text;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : text) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote are doubled and one more escapes the quote itself: one
            // backslash and a quote become three backslashes and a quote.
            out += QString(backslashes * 2 + 1, u'\\');
        } else {
            out += QString(backslashes, u'\\');
        }
        out += c;
        backslashes = 0;
    }
    out += QString(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

QString WindowsAutostart::commandLine() const {
    QStringList parts{quoteArgument(m_executablePath)};
    for (const QString& argument : m_arguments) parts << quoteArgument(argument);
    return parts.join(u' ');
}

QCoro::Task<ProcessOutcome> WindowsAutostart::runRegExe(QStringList arguments) const {
    // By its full path in the system folder: a reg.exe planted next to the program or in the
    // current folder never runs.
    const QString program = fromWindowsPath(m_systemFolder + QStringLiteral("\\reg.exe"));
    co_return co_await m_runner(program, arguments);
}

QCoro::Task<void> WindowsAutostart::runRegExeChecked(QStringList arguments) const {
    const ProcessOutcome outcome = co_await runRegExe(arguments);
    if (outcome.exitCode != 0) {
        throw RegistryCommandException(QStringLiteral("reg.exe failed: ") + outcome.error +
                                       outcome.output);
    }
}

QCoro::Task<bool> WindowsAutostart::isEnabled() const {
    // Argument lists are named: GCC 12 mishandles braced temporaries inside co_await.
    const QStringList queryRun{"query", kRunKey, "/v", valueName()};
    const ProcessOutcome run = co_await runRegExe(queryRun);
    if (run.exitCode != 0) co_return false;
    const QString expected = normalised(commandLine());
    bool found = false;
    for (const QString& line : (run.output + u'\n' + run.error).split(u'\n')) {
        const qsizetype at = line.indexOf(QStringLiteral("REG_SZ"));
        // The data starts after the six characters of the type name. An entry with another path or
        // other arguments does not match and counts as not enabled.
        if (at >= 0 && normalised(line.mid(at + 6)) == expected) found = true;
    }
    if (!found) co_return false;

    const QStringList queryApproved{"query", kApprovedKey, "/v", valueName()};
    const ProcessOutcome approved = co_await runRegExe(queryApproved);
    // Without an approval value nothing overrides the Run entry, so it counts as enabled.
    if (approved.exitCode != 0) co_return true;
    static const QRegularExpression binary(QStringLiteral("REG_BINARY\\s+([0-9A-Fa-f]+)"));
    const QRegularExpressionMatch match = binary.match(approved.output + u'\n' + approved.error);
    // The first byte needs two hex digits. With 02 the low bit is clear and the entry is on; with
    // 03 it is set and the entry is off.
    if (!match.hasMatch() || match.captured(1).size() < 2) co_return true;
    // An odd first byte: the user turned the entry off in the system's start-up settings.
    co_return (match.captured(1).left(2).toInt(nullptr, 16) & 1) == 0;
}

// The Run value must be written before the approval is tried, since a failure of the first command
// throws. The /f switch overwrites without a prompt that nobody could answer.
QCoro::Task<void> WindowsAutostart::enable() const {
    const QStringList addRun{"add",    kRunKey, "/v",          valueName(), "/t",
                             "REG_SZ", "/d",    commandLine(), "/f"};
    co_await runRegExeChecked(addRun);
    // Overwrites a mark left by an earlier switch-off; otherwise the check would still report the
    // entry as disabled.
    const QStringList addApproved{"add",        kApprovedKey, "/v",          valueName(), "/t",
                                  "REG_BINARY", "/d",         kApprovedData, "/f"};
    co_await runRegExeChecked(addApproved);
}

QCoro::Task<void> WindowsAutostart::disable() const {
    // A missing value is no failure: both exit codes are ignored.
    const QStringList deleteRun{"delete", kRunKey, "/v", valueName(), "/f"};
    co_await runRegExe(deleteRun);
    const QStringList deleteApproved{"delete", kApprovedKey, "/v", valueName(), "/f"};
    co_await runRegExe(deleteApproved);
}

}  // namespace zavro
