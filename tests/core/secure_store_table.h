/*
 * Runs one table of starting states through SecureStore::read and checks the result, the secure
 * storage, the preferences in memory and the preferences on disk. Each row clears both stores,
 * puts in its own values, reads once and compares. The caller supplies the backend and the two
 * ways to get a preference store, so one set of rules covers several backends.
 */
#pragma once

#include "app/core/preference_store.h"
#include "app/core/secure_store.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <functional>

namespace zavro::testing {

// The read-with-migration rules, run against any secure storage backend (SecureStore must use
// `storage`). `prefs` gives the loaded preference store, `reload` a fresh one read from disk.
inline void checkReadMigrationTable(SecureStorage& storage,
                                    const std::function<PreferenceStore*()>& prefs,
                                    const std::function<PreferenceStore*()>& reload) {
    const QString key = SecureKeys::grpcAccessToken;
    struct Case {
        const char* name;
        std::optional<QString> secure;  // before
        std::optional<QString> pref;    // before
        bool migrate;
        std::optional<QString> result;
        std::optional<QString> secureAfter;
        bool prefAfter;  // preference key still present
    };
    // Makes t("") a present but empty text, which the table keeps apart from none.
    const auto t = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    const std::optional<QString> none;
    // An empty secure value counts as absent only when migrating: the legacy "P" then replaces it,
    // while a plain read returns the empty text. An empty legacy value is removed and returned,
    // but not written to secure storage.
    const Case cases[] = {
        {"secure value, migrate: legacy key dropped", t("S"), t("P"), true, t("S"), t("S"), false},
        {"secure value, no migrate: legacy untouched", t("S"), t("P"), false, t("S"), t("S"), true},
        {"only legacy, migrate: moved over", none, t("P"), true, t("P"), t("P"), false},
        {"only legacy, no migrate: none", none, t("P"), false, none, none, true},
        {"empty secure, migrate: legacy moved", t(""), t("P"), true, t("P"), t("P"), false},
        {"empty secure, no migrate: empty text", t(""), none, false, t(""), t(""), false},
        {"both empty, migrate: none", none, none, true, none, none, false},
        {"empty legacy, migrate: removed, empty text", none, t(""), true, t(""), none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The backend can still hold the value of the row before, so both sides are cleared first.
        // Values are then set directly, because SecureStore::write would drop the legacy key.
        awaitTask(storage.remove(key));
        awaitTask(prefs()->remove(key));
        if (c.secure) awaitTask(storage.write(key, *c.secure));
        if (c.pref) awaitTask(prefs()->setString(key, *c.pref));

        // This read performs the migration, so it has to come before the checks of both stores.
        EXPECT_EQ(awaitTask(SecureStore::read(key, c.migrate)), c.result);
        EXPECT_EQ(awaitTask(storage.read(key)), c.secureAfter);
        EXPECT_EQ(prefs()->containsKey(key), c.prefAfter);
        // Reloading replaces the preference instance, which is why it comes last and why prefs()
        // is called anew instead of keeping its pointer.
        EXPECT_EQ(reload()->containsKey(key), c.prefAfter);  // and on disk
    }
    // The backend may outlive the test, so the last row's value is not left behind.
    awaitTask(storage.remove(key));
}

}  // namespace zavro::testing
