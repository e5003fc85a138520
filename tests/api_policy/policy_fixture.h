#pragma once

#include "app/core/preference_store.h"
#include "app/core/secure_store.h"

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

template <typename T>
struct Captured {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, std::shared_ptr<Captured<T>> out) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value = co_await std::move(task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Starts `task` at once; the result is read from the returned record.
template <typename T>
std::shared_ptr<Captured<T>> start(QCoro::Task<T> task) {
    auto out = std::make_shared<Captured<T>>();
    captureInto<T>(std::move(task), out);
    return out;
}

// Runs the event loop until `done` holds (at most 20 s).
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 20000) {
    QTimer wake;  // keeps WaitForMoreEvents from sleeping past the deadline
    wake.start(5);
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// Runs the event loop until `task` finishes, then returns its value or rethrows.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    auto out = start(std::move(task));
    if (!spinUntil([&] { return out->done; })) throw std::runtime_error("task did not finish");
    if (out->error) std::rethrow_exception(out->error);
    if constexpr (!std::is_void_v<T>) return std::move(*out->value);
}

// Fresh preference file and an in-memory secure store for every test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        PreferenceStore::useFileForTesting(dir.filePath(QStringLiteral("preferences.json")));
        secure = std::make_shared<MemorySecureStorage>();
        SecureStore::setStorage(secure);
    }
    void TearDown() override {
        SecureStore::setStorage(nullptr);
        PreferenceStore::resetForTesting();
    }

    QTemporaryDir dir;
    std::shared_ptr<MemorySecureStorage> secure;
};

}  // namespace zavro::policy_test
