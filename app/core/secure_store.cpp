/*
 * Keeps secrets in a replaceable storage backend and moves older values over from the preference
 * store. A read asks the backend first and turns to the preferences only when migration is wanted
 * and nothing usable is stored. A write trims the value, stores or deletes it, and then drops the
 * old copy. Concurrent requests to create a value for one key share a single running task.
 */
#include "app/core/secure_store.h"

#include "app/core/async_kit.h"
#include "app/core/keychain_secure_storage.h"
#include "app/core/preference_store.h"

#include <QHash>

namespace zavro {
namespace {

std::shared_ptr<SecureStorage>& currentStorage() {
    static std::shared_ptr<SecureStorage> storage;
    return storage;
}

}  // namespace

// The backend is made on first use, so setting a null one brings the keychain back at the next
// call.
SecureStorage& SecureStore::storage() {
    auto& storage = currentStorage();
    if (!storage) storage = std::make_shared<KeychainSecureStorage>();
    return *storage;
}

void SecureStore::setStorage(std::shared_ptr<SecureStorage> storage) {
    currentStorage() = std::move(storage);
}

QCoro::Task<std::optional<QString>> SecureStore::read(QString key, bool migrateLegacy) {
    // Called before the copy below, because it fills the shared pointer when that is still empty.
    SecureStorage& secure = storage();
    auto keep = currentStorage();  // stays alive across the awaits even if replaced
    const std::optional<QString> stored = co_await secure.read(key);
    if (stored && !stored->isEmpty()) {
        // The secure value wins, and the old copy is removed without being compared.
        if (migrateLegacy) co_await removeLegacyPreference(key);
        co_return stored;
    }
    if (!migrateLegacy) co_return stored;

    auto* prefs = co_await PreferenceStore::instance();
    const std::optional<QString> legacy = prefs->getString(key);
    // A failed write leaves the legacy value in place, so the next read tries again.
    if (legacy && !legacy->isEmpty()) co_await secure.write(key, *legacy);
    co_await prefs->remove(key);
    co_return legacy;
}

QCoro::Task<void> SecureStore::write(QString key, std::optional<QString> value) {
    SecureStorage& secure = storage();
    auto keep = currentStorage();
    // None, empty and blank values all end up as a deletion.
    const QString trimmed = value.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        co_await secure.remove(key);
    else
        co_await secure.write(key, trimmed);
    co_await removeLegacyPreference(key);
}

QCoro::Task<void> SecureStore::removeLegacyPreference(QString key) {
    auto* prefs = co_await PreferenceStore::instance();
    co_await prefs->remove(key);
}

namespace {

// Runs of readOrCreate still under way, by key.
QHash<QString, std::shared_ptr<SharedTask<QString>>>& runningCreates() {
    static QHash<QString, std::shared_ptr<SharedTask<QString>>> runs;
    return runs;
}

QCoro::Task<QString> readOrCreateRun(QString key, std::function<QString()> make) {
    const std::optional<QString> stored = co_await SecureStore::read(key);
    if (stored && !stored->trimmed().isEmpty()) co_return *stored;
    const QString made = make();
    co_await SecureStore::write(key, made);
    co_return made;
}

}  // namespace

QCoro::Task<QString> SecureStore::readOrCreate(QString key, std::function<QString()> make) {
    auto& runs = runningCreates();
    std::shared_ptr<SharedTask<QString>> run = runs.value(key);
    if (!run) {
        // Only the first caller's make is used; those who join the run have theirs ignored.
        run = std::make_shared<SharedTask<QString>>(readOrCreateRun(key, std::move(make)));
        if (run->isDone()) co_return co_await run->wait();
        runs.insert(key, run);
    }
    // The failure is held back so the run is forgotten before it is rethrown. Comparing pointers
    // there keeps a late waiter from removing a newer run under the same key.
    std::optional<QString> value;
    std::exception_ptr failure;
    try {
        value = co_await run->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // The first caller to resume forgets the run; a failed one is tried again by the next call.
    if (runs.value(key) == run) runs.remove(key);
    if (failure) std::rethrow_exception(failure);
    co_return *value;
}

}  // namespace zavro
