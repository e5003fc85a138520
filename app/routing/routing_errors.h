#pragma once

#include <stdexcept>
#include <string>

#include <QString>

namespace zavro {

// Malformed input: a bad proxy link, a configuration outside its limits, an invalid rule.
class RoutingFormatError : public std::runtime_error {
public:
    explicit RoutingFormatError(const std::string& message) : std::runtime_error(message) {}
    explicit RoutingFormatError(const char* message) : std::runtime_error(message) {}
    explicit RoutingFormatError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// An operation that cannot go on in the present state (no free port, no folder).
class RoutingStateError : public std::runtime_error {
public:
    explicit RoutingStateError(const std::string& message) : std::runtime_error(message) {}
    explicit RoutingStateError(const char* message) : std::runtime_error(message) {}
    explicit RoutingStateError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace zavro
