#include "app/api/device_identity.h"

#include "app/api/client_info.h"
#include "app/core/secure_store.h"

namespace zavro {

QCoro::Task<DeviceIdentity> loadDeviceIdentity() {
    const std::optional<QString> stored =
        co_await SecureStore::read(SecureKeys::accountDeviceClientId);
    QString id = stored.value_or(QString());
    if (id.trimmed().isEmpty()) {
        id = newDeviceClientId();
        co_await SecureStore::write(SecureKeys::accountDeviceClientId, id);
    }
    co_return DeviceIdentity{id, QStringLiteral("Windows PC"), clientPlatformName()};
}

}  // namespace zavro
