#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zavro {

// A failure raised by the application itself whose message is meant for the user (or is a
// plain text the error texts classify). Exceptions of the C++ runtime and of libraries are
// not AppErrors: their texts never reach a screen.
class AppError : public std::exception {
public:
    explicit AppError(QString message, QString errorCode = {});

    const QString& message() const { return m_message; }
    // The backend's error code where one came with the failure, else empty.
    const QString& errorCode() const { return m_errorCode; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QString m_errorCode;
    QByteArray m_what;
};

}  // namespace zavro
