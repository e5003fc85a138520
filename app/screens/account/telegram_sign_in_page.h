#pragma once

// The Telegram sign-in page over `TelegramSignInScreenState`: the challenge's status, bot and
// countdown, the large button that opens the bot, the free-proxy help, "Check status" and
// "New request", the notices and how it works. It starts a challenge when made, is built again
// from its state on every change (in the language of its place), and closes itself with the
// state's result; the back action closes it without one.

#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/telegram_sign_in_screen_state.h"

namespace zavro {

class TelegramSignInPage : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    // `deps.host` and `deps.localizations` are the page's own.
    explicit TelegramSignInPage(TelegramSignInDependencies deps, QWidget* parent = nullptr);
    ~TelegramSignInPage() override;

    TelegramSignInScreenState& state() { return *m_state; }

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* buildMainCard();
    QWidget* buildProxyCard();
    QWidget* buildHowItWorks();

    ui::QtScreenHost m_host{this};
    TelegramSignInScreenState* m_state;
};

}  // namespace zavro
