/*
 * Calls are written to `calls` as "name:arguments", and results come from the public fields, which
 * a test sets beforehand. The sign-in and register calls share one path, op(), and one result,
 * `answer`; requesting a code and resolving the device limit have knobs of their own. Nothing here
 * moves the status by itself: the test does that with setStatus().
 */
#pragma once

#include "app/screens/account/sign_in_session_port.h"

#include <QStringList>

#include <stdexcept>

namespace zavro::shell {

// A session for the sign-in screen that records its calls and answers with its knobs (tests
// and the render tool).
class FakeSignInSession : public SignInSessionPort {
public:
    AuthGateStatus statusValue = AuthGateStatus::unauthenticated;
    std::optional<QString> lastErrorValue;
    std::optional<DeviceLimitPrompt> prompt;
    bool ssoCancelledValue = false;
    // False by default, so sign-in and registration are refused until a test sets it.
    bool answer = false;
    bool codeFails = false;
    bool resolveAnswer = false;
    bool apple = false;
    bool google = false;
    QStringList calls;

    AuthGateStatus status() const override { return statusValue; }
    // Writing statusValue directly changes the status silently; this also emits, even for an equal
    // status.
    void setStatus(AuthGateStatus status) {
        statusValue = status;
        emit statusChanged(status);
    }
    QCoro::Task<void> restore() override {
        calls << "restore";
        co_return;
    }
    std::optional<QString> lastError() const override { return lastErrorValue; }
    std::optional<DeviceLimitPrompt> deviceLimitPrompt() const override { return prompt; }
    bool ssoCancelled() const override { return ssoCancelledValue; }

    QCoro::Task<void> requestEmailCode(QString email) override {
        calls << "requestEmailCode:" + email;
        // The call is already recorded when this throws, and the error reaches the caller when it
        // awaits the task.
        if (codeFails) throw std::runtime_error("refused");
        co_return;
    }
    // Takes the text by value, so the string its callers build lives on in the coroutine after
    // they return.
    QCoro::Task<bool> op(QString call) {
        calls << call;
        co_return answer;
    }
    QCoro::Task<bool> signInWithEmailCode(QString code, QString email) override {
        return op("signInWithEmailCode:" + code + "," + email);
    }
    QCoro::Task<bool> registerWithEmailCode(QString code, QString email) override {
        return op("registerWithEmailCode:" + code + "," + email);
    }
    QCoro::Task<bool> signInWithLoginPassword(QString login, QString password) override {
        return op("signInWithLoginPassword:" + login + "," + password);
    }
    QCoro::Task<bool> registerWithLoginPassword(std::optional<QString> code,
                                                std::optional<QString> email, QString login,
                                                QString password) override {
        return op("registerWithLoginPassword:" + code.value_or("<none>") + "," +
                  email.value_or("<none>") + "," + login + "," + password);
    }
    QCoro::Task<bool> signInWithSeedPhrase(QString phrase) override {
        return op("signInWithSeedPhrase:" + phrase);
    }
    QCoro::Task<bool> registerWithSeedPhrase(QString phrase) override {
        return op("registerWithSeedPhrase:" + phrase);
    }
    QCoro::Task<bool> signInWithApple() override { return op("signInWithApple"); }
    QCoro::Task<bool> registerWithApple() override { return op("registerWithApple"); }
    QCoro::Task<bool> signInWithGoogle() override { return op("signInWithGoogle"); }
    QCoro::Task<bool> resolveDeviceLimit(QString id) override {
        calls << "resolveDeviceLimit:" + id;
        // Separate from `answer`, so a sign-in can be refused while resolving the limit succeeds.
        // The prompt stays set until the test clears it.
        co_return resolveAnswer;
    }
    // Availability queries leave no entry in `calls`.
    QCoro::Task<bool> appleAvailable() override { co_return apple; }
    QCoro::Task<bool> googleAvailable() override { co_return google; }
};

}  // namespace zavro::shell
