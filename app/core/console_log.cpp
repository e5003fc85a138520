#include "app/core/console_log.h"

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
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QString currentStack(std::source_location where) {
    return QStringLiteral("%1:%2 (%3)")
        .arg(QString::fromUtf8(where.file_name()))
        .arg(where.line())
        .arg(QString::fromUtf8(where.function_name()));
}

LogCapture::LogCapture() {
    QMutexLocker lock(&sinkMutex());
    m_previous = currentSink();
    currentSink() = [this](const LogRecord& r) { m_records.append(r); };
}

LogCapture::~LogCapture() {
    QMutexLocker lock(&sinkMutex());
    currentSink() = m_previous;
}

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
