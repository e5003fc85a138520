#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <source_location>
#include <string>

namespace zavro {

// The application keeps no log file: it prints console lines led by an emoji
// ("🚀", "✅", "⚠️", "🚨", "❌", "🪟", "🎯", "🔔", "🚪") and tagged developer-log
// records. Secrets never reach these functions.
struct LogRecord {
    QString tag;  // empty for a console line, else the developer-log name
    QString text;
};

using LogSink = std::function<void(const LogRecord&)>;

// One console line, printed as given.
void consoleLine(const QString& line);

// A tagged developer-log record ("HomePage", "ServerService", ...).
void devLog(const QString& tag, const QString& message);
// The record, then a second one "📍 Stack trace: <where>" under the same tag.
void devLogWithStack(const QString& tag, const QString& message,
                     std::source_location where = std::source_location::current());

// The two-line failure form: "<prefix><error>" then "📍 Stack trace: <stack>".
void logFailure(const QString& prefix, const QString& error, const QString& stack = {});
void logFailure(const QString& prefix, const std::exception& error, const QString& stack = {});
void logFailure(const QString& prefix, std::exception_ptr error, const QString& stack = {});

// Text of an exception for logs; unknown exceptions read "unknown error".
QString describeException(std::exception_ptr error);

// A short stack description for the "📍 Stack trace: " line.
QString currentStack(std::source_location where = std::source_location::current());

// Redirects every record to `sink` while the capture lives (tests); nests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QList<LogRecord>& records() const { return m_records; }
    // Console lines only, in order.
    QStringList lines() const;
    bool contains(const QString& fragment) const;
    void clear() { m_records.clear(); }

private:
    QList<LogRecord> m_records;
    LogSink m_previous;
};

}  // namespace zavro
