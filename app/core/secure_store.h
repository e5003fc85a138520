#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zavro {

// Secure keys of the application.
namespace SecureKeys {
inline const QString grpcAccessToken = QStringLiteral("grpc_access_token");
inline const QString grpcUserId = QStringLiteral("grpc_user_id");
inline const QString grpcRefreshToken = QStringLiteral("grpc_refresh_token");
inline const QString accountDeviceClientId = QStringLiteral("account_device_client_id");
inline const QString clientVersionRolloutHash = QStringLiteral("client_version_rollout_hash");
}  // namespace SecureKeys

// The platform's protected secret storage failed or is not available. There is no plain-text
// fallback: the operation fails.
class SecureStorageException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Backend of the secure store: read (text or none), write, delete.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    // Deleting a missing key is no failure.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// Tokens and installation identifiers. Writing an empty value deletes the key; values that older
// versions kept in the preference store under the same key move here when read with
// `migrateLegacy`, and are removed from the preference store whenever the key is written.
class SecureStore {
public:
    static QCoro::Task<std::optional<QString>> read(QString key, bool migrateLegacy = false);
    static QCoro::Task<void> write(QString key, std::optional<QString> value);
    static QCoro::Task<void> removeLegacyPreference(QString key);
    // Reads `key` (without migration); when it is missing or blank, writes `make()` under it and
    // answers that. A stored value is answered exactly as read. Calls for one key while one runs
    // share its result, so two first users cannot make two different values.
    static QCoro::Task<QString> readOrCreate(QString key, std::function<QString()> make);

    // The backend in use: the system keyring unless one was set (tests set one of their own).
    static SecureStorage& storage();
    static void setStorage(std::shared_ptr<SecureStorage> storage);
};

}  // namespace zavro
