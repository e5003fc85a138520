/*
 * Draws the security sheet from the state object and the controller, and redraws it whole when
 * either signals a change. The constructor registers widget builders under the two route names
 * that the state opens. A click starts one of the state's coroutines detached; it sets a busy flag
 * and emits changed, which leads through render back to build, where the buttons read their flags
 * again. Typed text survives these rebuilds because the fields write into strings held by the
 * state.
 */
#include "app/screens/account/account_security_sheet.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/account_routes.h"
#include "app/screens/account/confirm_sign_in_dialog.h"
#include "app/screens/account/telegram_sign_in_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");

// The Telegram page's completion: links the account while the sheet is still there.
QCoro::Task<std::optional<QString>> completeLink(QPointer<AccountSecurityScreenState> state,
                                                 TelegramAuthChallenge challenge) {
    // A free coroutine with by-value parameters: its frame owns the pointer and the challenge, so
    // it does not depend on the lambda that started it.
    if (!state) co_return AppLocalizations::current().telegramLinkFailed();
    co_return co_await state->completeTelegramLink(std::move(challenge));
}

}  // namespace

// m_host is declared before m_state because the state takes a reference to it. The state is a
// child of the sheet, which deletes it. The controller and the session are used by reference or
// pointer, so both must outlive the sheet.
AccountSecurityScreen::AccountSecurityScreen(AccountSecurityController& controller,
                                             SessionController& session,
                                             AccountSecurityScreenState::Refresh accountChanged,
                                             QWidget* parent)
    : RebuildingPage(parent),
      m_host(this),
      m_state(new AccountSecurityScreenState(controller, session, m_host, std::move(accountChanged),
                                             this)) {
    setObjectName(QStringLiteral("account_security_screen"));
    setStyleSheet(QStringLiteral("#account_security_screen{background:#09090B;}"));
    // Filled in once here and not in build, so a rebuild does not overwrite what the user has
    // typed since. An account without a login starts with an empty field.
    m_state->login = controller.state().login.value_or(QString()).trimmed();
    AccountSecurityController* security = &controller;
    // state() is called when the dialog opens, so the dialog gets the account as it is then and
    // not as it was at construction.
    m_host.setBuilder(account_routes::kConfirmSignIn, [security, &session]() -> QWidget* {
        return new ConfirmSignInDialog(security->state(), session);
    });
    // The completion may be called after the sheet has closed. The QPointer then reads as null,
    // and completeLink answers with a failure text.
    QPointer<AccountSecurityScreenState> state(m_state);
    m_host.setBuilder(account_routes::kTelegramSignIn, [state, &session]() -> QWidget* {
        TelegramSignInDependencies deps;
        deps.session = &session;
        deps.completion = [state](TelegramAuthChallenge challenge) {
            return completeLink(state, std::move(challenge));
        };
        return new TelegramSignInPage(std::move(deps));
    });
    // Nothing is drawn in this constructor; the first build comes from the base class's showEvent.
    connect(&controller, &AccountSecurityController::stateChanged, this,
            &AccountSecurityScreen::render);
    connect(m_state, &AccountSecurityScreenState::changed, this, &AccountSecurityScreen::render);
}

// Returns the card's inner layout so that the caller can add fields and buttons below the texts,
// as the e-mail and login rows do. The Telegram row ignores it, since its button sits at the side.
QVBoxLayout* AccountSecurityScreen::methodRow(QVBoxLayout* column, const QString& key,
                                              const QString& title, const QString& text,
                                              QWidget* sideButton) {
    QFrame* frame = account_ui::card(QStringLiteral("security_row"));
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(16, 14, 16, 14);
    inner->setSpacing(8);
    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->addWidget(account_ui::label(title, 15, true));
    QLabel* shown = account_ui::label(text, 13, false, QStringLiteral("#A1A1AA"));
    // The key makes the name unique for each row: "email" gives "security_email_text".
    shown->setObjectName(QStringLiteral("security_%1_text").arg(key));
    texts->addWidget(shown);
    // The texts take the spare width, and the button keeps its own size at the top.
    top->addLayout(texts, 1);
    if (sideButton) top->addWidget(sideButton, 0, Qt::AlignTop);
    inner->addLayout(top);
    column->addWidget(frame);
    return inner;
}

void AccountSecurityScreen::build(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    AccountSecurityController& controller = m_state->controller();
    const AccountSecurityState& account = controller.state();

    auto* header = new QHBoxLayout;
    header->addWidget(account_ui::label(l.securityTitle(), 20, true), 1);
    auto* close = account_ui::iconButton(QStringLiteral("✕"), QStringLiteral("security_close"));
    connect(close, &QPushButton::clicked, this, [this] { m_host.close(QVariant()); });
    header->addWidget(close);
    column->addLayout(header);

    // Read once per build, so the banner shows how things stood at the last render. The flows ask
    // the controller again when a button is clicked.
    const bool confirmed = controller.isSignInConfirmed();
    QLabel* banner = account_ui::label(
        (confirmed ? QStringLiteral("✓  ") + l.securityConfirmedBanner()
                   : QStringLiteral("•  ") + l.securityConfirmBanner()),
        13, false, confirmed ? QStringLiteral("#BBF7D0") : QStringLiteral("#D4D4D8"));
    banner->setObjectName(QStringLiteral("security_banner"));
    // setStyleSheet replaces the old sheet, so the label's own style is put in front to keep its
    // color and font size. The background added later wins over the label's transparent one.
    banner->setStyleSheet(
        banner->styleSheet() +
        QStringLiteral("background:%1;border-radius:12px;padding:12px;")
            .arg(confirmed ? QStringLiteral("#14532D") : QStringLiteral("#27272A")));
    column->addWidget(banner);

    // Telegram: the button also runs the link flow again for a linked account.
    auto* telegram =
        account_ui::outlinedButton(account.telegramLinked ? l.profileLinked() : l.securityLink(),
                                   QStringLiteral("security_telegram_button"));
    // The flag is read while building; the changed signal at the start and end of the flow brings
    // a rebuild that disables or enables the button.
    telegram->setEnabled(!m_state->linkingTelegram());
    connect(telegram, &QPushButton::clicked, this,
            [this] { runDetached(m_state->linkTelegram(), kErrorPrefix); });
    methodRow(column, QStringLiteral("telegram"), QStringLiteral("Telegram"),
              account.telegramLinked ? l.securityTelegramLinked() : l.securityTelegramText(),
              telegram);

    // The address is optional and is read in the one branch where it is present; otherwise the row
    // explains what it is for.
    QVBoxLayout* email =
        methodRow(column, QStringLiteral("email"), l.profileEmail(),
                  account.email ? l.securityVerifiedEmail(*account.email) : l.securityEmailText());
    email->addWidget(account_ui::boundField(
        l.profileEmail(), QStringLiteral("security_email_field"), m_state->email, this));
    auto* sendCode = account_ui::outlinedButton(
        m_state->codeSent() ? l.securitySendCodeAgain() : l.securityGetCode(),
        QStringLiteral("security_email_code_button"));
    sendCode->setEnabled(!m_state->sendingCode());
    connect(sendCode, &QPushButton::clicked, this,
            [this] { runDetached(m_state->sendEmailCode(), kErrorPrefix); });
    email->addWidget(sendCode);
    // The code field and its button exist only after a code was sent, and the send button's label
    // changes by the same flag.
    if (m_state->codeSent()) {
        QLineEdit* code = account_ui::boundField(l.signInFieldEmailCode(),
                                                 QStringLiteral("security_email_code_field"),
                                                 m_state->code, this);
        // A hint for on-screen keyboards, not a check: letters from a hardware keyboard still
        // reach the state's code.
        code->setInputMethodHints(Qt::ImhDigitsOnly);
        email->addWidget(code);
        auto* confirm = account_ui::filledButton(l.securityConfirmEmail(),
                                                 QStringLiteral("security_email_confirm_button"));
        confirm->setEnabled(!m_state->confirmingEmail());
        connect(confirm, &QPushButton::clicked, this,
                [this] { runDetached(m_state->confirmEmail(), kErrorPrefix); });
        email->addWidget(confirm);
    }

    QVBoxLayout* login =
        methodRow(column, QStringLiteral("login"), l.profileLoginPassword(),
                  account.passwordConfigured ? l.securityPasswordSet() : l.securityPasswordAdd());
    login->addWidget(account_ui::boundField(
        l.signInFieldUsername(), QStringLiteral("security_login_field"), m_state->login, this));
    // Bound to the state's password, which saveLoginPassword clears after a success, so the next
    // build makes an empty field.
    QLineEdit* password =
        account_ui::boundField(l.signInFieldPassword(), QStringLiteral("security_password_field"),
                               m_state->password, this);
    password->setEchoMode(QLineEdit::Password);
    login->addWidget(password);
    // The label alone depends on whether a password exists; the click runs the same
    // saveLoginPassword for a first password and for a change.
    auto* save = account_ui::filledButton(
        account.passwordConfigured ? l.securityUpdateLogin() : l.securitySaveLogin(),
        QStringLiteral("security_password_save_button"));
    save->setEnabled(!m_state->savingLogin());
    connect(save, &QPushButton::clicked, this,
            [this] { runDetached(m_state->saveLoginPassword(), kErrorPrefix); });
    login->addWidget(save);
}

}  // namespace zavro
