#pragma once

// Refuses a VPN start: another VPN routes the addresses of our servers. The text is the details
// the conflict dialog shows.

#include <QString>

#include <stdexcept>

namespace zavro {

class VpnConflictError : public std::runtime_error {
public:
    explicit VpnConflictError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

}  // namespace zavro
