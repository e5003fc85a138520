#pragma once

// A small Telegram sign-in page over `TelegramSignInScreenState`: the message for the bot, the
// progress or error line, and the buttons to open the bot, fetch a free proxy and start over.
// It starts a challenge when made and closes itself with the state's result.

#include "app/screens/account/telegram_sign_in_screen_state.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace zavro {

class TelegramSignInPage : public QWidget {
    Q_OBJECT
public:
    // `deps.host` is ignored: the page is its own host.
    explicit TelegramSignInPage(TelegramSignInDependencies deps, QWidget* parent = nullptr);
    ~TelegramSignInPage() override;

    TelegramSignInScreenState& state() { return *m_state; }

private:
    void render();

    std::unique_ptr<ui::ScreenHost> m_host;
    TelegramSignInScreenState* m_state;
    QLabel* m_message;
    QLabel* m_status;
    QLabel* m_error;
    QPushButton* m_openBot;
    QPushButton* m_proxy;
    QPushButton* m_newRequest;
};

}  // namespace zavro
