#include "app/api/device_identity.h"

#include "app/api/client_info.h"
#include "app/core/secure_store.h"

namespace zavro {

QCoro::Task<DeviceIdentity> loadDeviceIdentity() {
    // Shared by callers at once: two first sign-ins must not send two different ids.
    const QString id =
        co_await SecureStore::readOrCreate(SecureKeys::accountDeviceClientId, newDeviceClientId);
    co_return DeviceIdentity{id, QStringLiteral("Windows PC"), clientPlatformName()};
}

}  // namespace zavro
