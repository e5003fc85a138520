#pragma once

#include "app/screens/account/sign_in_screen_state.h"
#include "app/shell/fakes/fake_sign_in_session.h"

#include <QStringList>

#include <stdexcept>

namespace zavro::testing {

using shell::FakeSignInSession;

// The screen side: snack bars and dialog answers recorded.
class FakeSignInDisplay : public QObject, public SignInDisplay {
public:
    QStringList snacks;
    QList<bool> dialogAnswers;  // next answers of the device-limit dialog
    int dialogsShown = 0;
    bool telegramAnswer = false;
    std::optional<QString> passwordAnswer;  // what the backup password dialog answers
    QList<bool> passwordAsks;               // forImport of each one shown
    std::vector<std::function<void()>> frames;

    void showSnack(const QString& text, bool error) override {
        snacks << (error ? "error:" : "info:") + text;
    }
    QCoro::Task<bool> showDeviceLimitDialog(DeviceLimitPrompt) override {
        ++dialogsShown;
        co_return dialogAnswers.isEmpty() ? false : dialogAnswers.takeFirst();
    }
    QCoro::Task<bool> pushTelegramSignIn(bool) override { co_return telegramAnswer; }
    QCoro::Task<std::optional<QString>> askBackupPassword(bool forImport) override {
        passwordAsks << forImport;
        std::optional<QString> answer = passwordAnswer;  // g++ 12 moves a co_returned member
        co_return answer;
    }
    void refresh() override {}
    void afterFrame(std::function<void()> step) override { frames.push_back(std::move(step)); }
    void runFrames() {
        auto pending = std::move(frames);
        frames.clear();
        for (auto& step : pending) step();
    }
};

}  // namespace zavro::testing
