#pragma once

// What the root and the tray need of the VPN engine, the xray configuration and the session. The
// shell codes against these; the engine and the account code plug in their controllers through
// small adapters; tests and the render tool plug in stand-ins.

#include "app/account/auth_gate_status.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include <optional>

namespace zavro::shell {

// A location the VPN can connect to; the shell names it by country code (in the shell's
// language) or, for codes without a translation, by its display name.
struct VpnLocation {
    QString id;
    QString displayName;
    QString countryCode;
};

// The process-wide VPN controller as the root and tray use it. Every operation is queued on the
// controller's own chain; the returned task completes with that operation.
class VpnControllerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool connected() const = 0;
    virtual std::optional<VpnLocation> selectedLocation() const = 0;
    // The location the tray names: the one the home screen shows as chosen, else the selected
    // one.
    virtual std::optional<VpnLocation> displayedLocation() const { return selectedLocation(); }

    // Skips itself while a session is active; fails only when the network clean-up throws.
    virtual QCoro::Task<void> startupCleanup() = 0;
    // Starts xray without tunnel routes; never fails (failures are logged inside).
    virtual QCoro::Task<void> prewarm(nlohmann::ordered_json config) = 0;
    // None connects to the default location.
    virtual QCoro::Task<void> connectBuiltIn(std::optional<VpnLocation> location) = 0;
    virtual QCoro::Task<void> disconnect(bool userInitiated = true) = 0;
    virtual QCoro::Task<void> shutdownForExit() = 0;

signals:
    // Published whenever the controller publishes its state, also when the value is unchanged.
    void connectionStateChanged(bool connected);
    void displayedLocationChanged();
};

// The built-in fallback xray configuration.
using BuiltInXrayConfig = std::function<nlohmann::ordered_json()>;

using AuthGateStatus = ::zavro::AuthGateStatus;

// The session's status as the sign-in screen routes by it.
class SessionStatusPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual AuthGateStatus status() const = 0;
    // Restores a stored session (the sign-in screen starts this when it is created).
    virtual QCoro::Task<void> restore() = 0;

signals:
    void statusChanged(zavro::AuthGateStatus status);
};

}  // namespace zavro::shell
