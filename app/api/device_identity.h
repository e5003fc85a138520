#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace zavro {

// The installation's identity, sent with sign-in, token refresh and device-limit calls. It
// lives beside the call policy (which sends it) rather than with the account screens.
struct DeviceIdentity {
    QString clientDeviceId;
    QString deviceName;
    QString platform;
};

// Reads "account_device_client_id" (no legacy migration); makes and stores a new 32-digit id
// when it is missing or blank; callers at once share that. A stored value is returned exactly
// as read. Logout keeps it.
QCoro::Task<DeviceIdentity> loadDeviceIdentity();

}  // namespace zavro
