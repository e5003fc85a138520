#include "app/screens/account/telegram_sign_in_page.h"

#include "app/core/app_localizations.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavro {

TelegramSignInPage::TelegramSignInPage(TelegramSignInDependencies deps, QWidget* parent)
    : QWidget(parent), m_host(std::make_unique<ui::QtScreenHost>(this)) {
    setObjectName(QStringLiteral("telegram_sign_in_page"));
    setAutoFillBackground(true);
    deps.host = m_host.get();
    m_state = new TelegramSignInScreenState(std::move(deps), this);
    // Made before it joins the window, so the application's catalogue names its texts.
    const AppLocalizations& t = AppLocalizations::current();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->addStretch(1);
    auto* title = new QLabel(t.telegramPageTitle(), this);
    QFont font = title->font();
    font.setPixelSize(22);
    font.setBold(true);
    title->setFont(font);
    auto* hint = new QLabel(t.telegramPageHint(), this);
    hint->setWordWrap(true);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("telegram_bot_message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setWordWrap(true);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("telegram_status_text"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("telegram_error_text"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #ff6b6b;"));
    m_openBot = new QPushButton(t.telegramOpenBotButton(), this);
    m_openBot->setObjectName(QStringLiteral("telegram_open_bot_button"));
    m_proxy = new QPushButton(t.telegramFreeProxyButton(), this);
    m_proxy->setObjectName(QStringLiteral("telegram_free_proxy_button"));
    m_newRequest = new QPushButton(t.telegramNewRequestButton(), this);
    m_newRequest->setObjectName(QStringLiteral("telegram_new_request_button"));
    auto* back = new QPushButton(t.shellBack(), this);
    back->setObjectName(QStringLiteral("telegram_back_button"));
    for (QWidget* w : std::initializer_list<QWidget*>{title, hint, m_message, m_status, m_error,
                                                      m_openBot, m_proxy, m_newRequest, back}) {
        column->addWidget(w);
    }
    column->addStretch(2);

    connect(m_openBot, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openTelegramBot()); });
    connect(m_proxy, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openFreeProxy()); });
    connect(m_newRequest, &QPushButton::clicked, this,
            [this] { runDetached(m_state->createChallenge()); });
    connect(back, &QPushButton::clicked, this, [this] { m_host->close(false); });
    connect(m_state, &TelegramSignInScreenState::changed, this, &TelegramSignInPage::render);
    render();
    runDetached(m_state->createChallenge());
}

TelegramSignInPage::~TelegramSignInPage() {
    // The state cancels a pending challenge while the session is still there.
    delete m_state;
}

void TelegramSignInPage::render() {
    const auto& challenge = m_state->challenge();
    m_message->setText(challenge ? challenge->botMessage : QString());
    m_status->setText(m_state->statusText().value_or(QString()));
    m_status->setVisible(m_state->statusText().has_value());
    m_error->setText(m_state->errorText().value_or(QString()));
    m_error->setVisible(m_state->errorText().has_value());
    const bool busy = m_state->creating() || m_state->completing();
    m_openBot->setEnabled(challenge && !busy && !m_state->openingBot());
    m_proxy->setEnabled(!m_state->openingProxy());
    m_newRequest->setEnabled(!busy);
}

}  // namespace zavro
