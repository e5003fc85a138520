/*
 * Turns log calls, failures and source positions into records and hands each to one process-wide
 * sink, or to stderr when no sink is set. The logFailure overloads reduce an exception to text and
 * end in the QString one, which writes two untagged lines. LogCapture replaces the sink for its
 * lifetime and collects the records.
 */
#include "app/core/console_log.h"

#include <QFileInfo>
#include <QMutex>
#include <QStringList>

#include <cstdio>

namespace zavro {
namespace {

QMutex& sinkMutex() {
    static QMutex mutex;
    return mutex;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

void emitRecord(LogRecord record) {
    // The sink is copied under the lock and called outside it, so a sink that logs again does not
    // deadlock on the non-recursive mutex.
    LogSink sink;
    {
        QMutexLocker lock(&sinkMutex());
        sink = currentSink();
    }
    if (sink) {
        sink(record);
        return;
    }
    const QByteArray text = record.tag.isEmpty() ? record.text.toUtf8()
                                                 : ("[" + record.tag + "] " + record.text).toUtf8();
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

}  // namespace

void consoleLine(const QString& line) { emitRecord({QString(), line}); }

void devLog(const QString& tag, const QString& message) { emitRecord({tag, message}); }

void devLogWithStack(const QString& tag, const QString& message, std::source_location where) {
    devLog(tag, message);
    devLog(tag, QStringLiteral("📍 Stack trace: ") + currentStack(where));
}

void logFailure(const QString& prefix, const QString& error, const QString& stack) {
    consoleLine(prefix + error);
    consoleLine(QStringLiteral("📍 Stack trace: ") + stack);
}

void logFailure(const QString& prefix, const std::exception& error, const QString& stack) {
    logFailure(prefix, QString::fromUtf8(error.what()), stack);
}

void logFailure(const QString& prefix, std::exception_ptr error, const QString& stack) {
    logFailure(prefix, describeException(error), stack);
}

QString describeException(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        // Rethrowing gives access to the type behind the pointer; both handlers together keep the
        // exception inside this function.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString currentStack(std::source_location where) {
    // Inside a coroutine g++ names the frame function, "void ns::f(ns::f(int)::_Z….Frame*)":
    // the function itself is the signature inside it.
    QString function = QString::fromUtf8(where.function_name());
    if (function.endsWith(QStringLiteral(".Frame*)"))) {
        const qsizetype open = function.indexOf(QLatin1Char('('));
        const qsizetype frame = function.lastIndexOf(QStringLiteral("::_Z"));
        // Keeps what lies between the first parenthesis and "::_Z", so the example above gives
        // "ns::f(int)".
        if (open >= 0 && frame > open) function = function.mid(open + 1, frame - open - 1);
    }
    // Paths relative to the source tree; nothing of the build machine's folders. The compiler
    // names a file as given: absolute, or relative to the build folder ("../app/…").
    QString file = QString::fromUtf8(where.file_name());
    // The trailing slash keeps a sibling folder whose name merely begins with the root's name from
    // matching.
    const QString root = QStringLiteral(ZV_SOURCE_ROOT "/");
    if (file.startsWith(root)) {
        file = file.mid(root.size());
    } else if (QFileInfo(file).isRelative()) {
        // Drops one leading step per pass: "../../app/x.cpp" becomes "../app/x.cpp", then
        // "app/x.cpp".
        while (file.startsWith(QStringLiteral("../")) || file.startsWith(QStringLiteral("./")))
            file = file.mid(file.indexOf(QLatin1Char('/')) + 1);
    } else {
        // An absolute path outside the source tree is cut to its file name.
        file = QFileInfo(file).fileName();
    }
    return QStringLiteral("%1:%2 (%3)").arg(file).arg(where.line()).arg(function);
}

LogCapture::LogCapture() {
    QMutexLocker lock(&sinkMutex());
    m_previous = currentSink();
    // The sink holds `this`, and each capture puts back the sink it found, so nested captures must
    // be destroyed in reverse order of creation.
    currentSink() = [this](const LogRecord& r) { m_records.append(r); };
}

LogCapture::~LogCapture() {
    QMutexLocker lock(&sinkMutex());
    currentSink() = m_previous;
}

// Leaves out the tagged records of devLog, while contains() searches both kinds.
QStringList LogCapture::lines() const {
    QStringList out;
    for (const auto& r : m_records)
        if (r.tag.isEmpty()) out.append(r.text);
    return out;
}

bool LogCapture::contains(const QString& fragment) const {
    for (const auto& r : m_records)
        if (r.text.contains(fragment)) return true;
    return false;
}

}  // namespace zavro
