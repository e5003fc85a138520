/*
 * The failure switches are checked before the map is touched, so a failed call changes neither the
 * values nor the write count.
 */
#include "tests/support/memory_secure_storage.h"

namespace zavro {
namespace {

void throwIfFailing(bool failing) {
    if (failing) throw SecureStorageException("Secure storage is unavailable (test backend)");
}

}  // namespace

QCoro::Task<std::optional<QString>> MemorySecureStorage::read(QString key) {
    throwIfFailing(failing);
    auto it = values.constFind(key);
    if (it == values.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<void> MemorySecureStorage::write(QString key, QString value) {
    throwIfFailing(failing || failWrites);
    // Counts successful writes, including those that store an equal value; removals do not count.
    ++writes;
    values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStorage::remove(QString key) {
    throwIfFailing(failing || failWrites);
    values.remove(key);
    co_return;
}

}  // namespace zavro
