#pragma once

#include "app/screens/account/account_routes.h"
#include "app/screens/account/sign_in_screen_state.h"
#include "tests/support/fake_sign_in_session.h"
#include "tests/support/fake_screen_host.h"

#include <QStringList>

#include <stdexcept>

namespace zavro::testing {

using shell::FakeSignInSession;

// The screen host as the sign-in state meets it: the common fake, with the device-limit dialog,
// the Telegram page and the backup password answered as the test sets them.
class FakeSignInHost : public FakeScreenHost {
public:
    QList<bool> dialogAnswers;  // next answers of the device-limit dialog
    int dialogsShown = 0;
    bool telegramAnswer = false;
    std::optional<QString> passwordAnswer;  // what the backup password dialog answers
    QList<bool> passwordAsks;               // forImport of each one shown

    FakeSignInHost() {
        routeAnswers[account_routes::kDeviceLimit] = [this](ui::RouteRequest) {
            ++dialogsShown;
            return answer(dialogAnswers.isEmpty() ? false : dialogAnswers.takeFirst());
        };
        routeAnswers[account_routes::kTelegramSignIn] = [this](ui::RouteRequest) {
            return answer(telegramAnswer);
        };
        routeAnswers[account_routes::kBackupPassword] = [this](ui::RouteRequest) {
            return askPassword(true);
        };
        routeAnswers[account_routes::kBackupPasswordExport] = [this](ui::RouteRequest) {
            return askPassword(false);
        };
    }

    // Each snack shown as "error:" or "info:" and its text.
    QStringList snackTexts() const {
        QStringList texts;
        for (const Snack& snack : snacks)
            texts << (snack.kind == ui::SnackKind::error ? "error:" : "info:") + snack.text;
        return texts;
    }

private:
    static QCoro::Task<QVariant> answer(QVariant value) { co_return value; }
    QCoro::Task<QVariant> askPassword(bool forImport) {
        passwordAsks << forImport;
        return answer(passwordAnswer ? QVariant(*passwordAnswer) : QVariant());
    }
};

}  // namespace zavro::testing
