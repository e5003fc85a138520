/*
 * Gives each test its own preference file and secure store by swapping the process-wide ones in
 * SetUp and restoring them in TearDown. Derived fixtures must call both base methods.
 */
#pragma once

#include "app/core/preference_store.h"
#include "tests/support/memory_secure_storage.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace zavro::policy_test {

using testing::awaitTask;
using testing::Captured;
using testing::spinUntil;
using testing::start;

// Fresh preference file and an in-memory secure store for every test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        PreferenceStore::useFileForTesting(dir.filePath(QStringLiteral("preferences.json")));
        secure = std::make_shared<MemorySecureStorage>();
        SecureStore::setStorage(secure);
    }
    // The stores are detached here, before the members are destroyed, so the preference store no
    // longer uses the file when QTemporaryDir removes its folder.
    void TearDown() override {
        SecureStore::setStorage(nullptr);
        PreferenceStore::resetForTesting();
    }

    QTemporaryDir dir;
    std::shared_ptr<MemorySecureStorage> secure;
};

}  // namespace zavro::policy_test
