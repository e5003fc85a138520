#pragma once

// The in-app conversation with support: each opening has its own chat controller, joins at
// once, shows the messages as bubbles scrolled to the end and sends what the user types.

#include "app/support/support_chat_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace zavro {

class AppLocalizations;

// The message is the user's own when its author type, trimmed and lower-cased, is "user".
bool isOwnSupportMessage(const SupportChatController::Message& message);

class SupportChatScreen : public QWidget {
    Q_OBJECT
public:
    // `makeController` makes this opening's controller.
    explicit SupportChatScreen(
        std::function<std::unique_ptr<SupportChatController>()> makeController,
        QWidget* parent = nullptr);
    ~SupportChatScreen() override;

    SupportChatController& controller() { return *m_controller; }
    // Sends the field's text in the screen's language; clears the field when it was accepted.
    QCoro::Task<void> sendMessage();
    QPlainTextEdit* messageField() const { return m_field; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onControllerChanged();
    void render();
    void scrollToEnd();
    const AppLocalizations& l10n() const;

    std::unique_ptr<SupportChatController> m_controller;
    QToolButton* m_back;
    QLabel* m_title;
    QToolButton* m_refresh;
    QWidget* m_refreshSpinner;
    QScrollArea* m_scroll;
    QPointer<QWidget> m_list;
    QPlainTextEdit* m_field;
    QPushButton* m_send;
    QWidget* m_sendSpinner;
};

}  // namespace zavro
