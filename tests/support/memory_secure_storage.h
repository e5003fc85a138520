#pragma once

// The secure store's backend kept in memory, with switches that make it fail.

#include <QHash>
#include <QString>

#include "app/core/secure_store.h"

namespace zavro {

// `failing` makes every call throw SecureStorageException, `failWrites` only writes and deletes.
class MemorySecureStorage final : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    QHash<QString, QString> values;
    bool failing = false;
    bool failWrites = false;
    int writes = 0;
};

}  // namespace zavro
