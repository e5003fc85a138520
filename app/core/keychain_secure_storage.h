#pragma once

#include "app/core/secure_store.h"

namespace zavro {

// Secret storage of the signed-in user through QtKeychain (the Secret Service on Linux, the
// Credential Manager on Windows). The plain-text fallback stays off: without a secret service
// every call fails with SecureStorageException.
class KeychainSecureStorage final : public SecureStorage {
public:
    explicit KeychainSecureStorage(QString service = QStringLiteral("Zavro VPN"));

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString m_service;
};

}  // namespace zavro
