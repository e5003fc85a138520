/*
 * Asks the user to confirm their identity again, using the method that the dialog's state reports.
 * A change in the state triggers render(), and build() creates the header, the method's body, an
 * optional error and the buttons from that state. Because the widgets are replaced on a rebuild,
 * typed text is kept in the state and not in the fields. The buttons start the state's coroutines
 * detached, and their results come back through the same changed signal.
 */
#include "app/screens/account/confirm_sign_in_dialog.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/action_icons.h"
#include "app/core/ui/google_logo.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");
const QString kMuted = QStringLiteral("#A1A1AA");
const QString kFieldStyle = QStringLiteral(
    "background:#09090B;color:white;border:1px solid #3F3F46;border-radius:10px;"
    "padding:8px;");

using Method = AccountSecurityReauthMethod;

// Password and unavailable share the check mark at the end. The Telegram and Google symbols are
// placeholders that build() replaces with drawn marks. Leaving out a default case lets the
// compiler warn when a new method is added.
QString methodSymbol(Method method) {
    switch (method) {
        case Method::telegram:
            return QStringLiteral("✈");
        case Method::apple:
            return QStringLiteral("");
        case Method::google:
            return QStringLiteral("G");
        case Method::seedPhrase:
            return QStringLiteral("✱");
        case Method::email:
            return QStringLiteral("✉");
        case Method::password:
        case Method::unavailable:
            break;
    }
    return QStringLiteral("✓");
}

}  // namespace

// `account` is moved into the state, so from then on it has to be read through m_state->account().
// The state also receives m_host, which the dialog uses itself to close and to wait for a frame.
ConfirmSignInDialog::ConfirmSignInDialog(AccountSecurityState account, SessionController& session,
                                         QWidget* parent)
    : RebuildingPage(parent),
      m_host(this),
      m_state(new ConfirmSignInDialogState(std::move(account), session, m_host, this)) {
    setObjectName(QStringLiteral("confirm_sign_in_dialog"));
    // The id selector keeps the background and the rounding on the dialog itself; a bare
    // declaration would also apply to its child widgets.
    setStyleSheet(
        QStringLiteral("#confirm_sign_in_dialog{background:#18181B;"
                       "border-radius:20px;}"));
    setMaximumWidth(460);
    // Filled in before the first render, so that the password method's username field already
    // shows the known login.
    m_state->login = m_state->account().login.value_or(QString()).trimmed();
    connect(m_state, &ConfirmSignInDialogState::changed, this, &ConfirmSignInDialog::render);
    // Has to be called from this constructor: build() is virtual, and a call from the base
    // constructor would not reach this class's version.
    render();
    // The code goes out once the dialog is on screen.
    if (m_state->reauthMethod() == Method::email) {
        // The frame may come after the dialog was closed or destroyed, so both are checked before
        // a code is requested.
        QPointer<ConfirmSignInDialog> self(this);
        m_host.afterNextFrame([self] {
            if (self && self->m_host.mounted())
                runDetached(self->m_state->requestEmailCode(), kErrorPrefix);
        });
    }
}

void ConfirmSignInDialog::build(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    auto* header = new QHBoxLayout;
    QLabel* icon = account_ui::label(methodSymbol(m_state->reauthMethod()), 20, true);
    icon->setObjectName(QStringLiteral("security_reauth_method_icon"));
    icon->setFixedSize(44, 44);
    icon->setAlignment(Qt::AlignCenter);
    // Appended to the label's own style so that its font and colour settings stay. The Google case
    // below replaces the whole style instead, since no text is left to format.
    icon->setStyleSheet(icon->styleSheet() +
                        QStringLiteral("background:#7F1D1D;border-radius:12px;"));
    switch (m_state->reauthMethod()) {
        case Method::google: {
            // The Google mark itself, on a light tile so its colours read.
            icon->setText(QString());
            icon->setStyleSheet(QStringLiteral("background:#F4F4F5;border-radius:12px;"));
            auto* mark = new ui::GoogleLogo(24, false, icon);
            // The mark is a child of the icon without a layout, so it is centred by hand: (44 -
            // 24) / 2 leaves 10 pixels on each side.
            mark->move((44 - 24) / 2, (44 - 24) / 2);
            break;
        }
        case Method::telegram:
            icon->setText(QString());
            icon->setPixmap(
                ui::actionIcon(ui::ActionIcon::telegram, QColor(0x2A, 0xAB, 0xEE)).pixmap(24, 24));
            break;
        default:
            break;
    }
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->addWidget(account_ui::label(l.confirmTitle(), 18, true));
    titles->addWidget(account_ui::label(l.confirmText(), 13, false, kMuted));
    header->addLayout(titles, 1);
    column->addLayout(header);

    buildBody(column);

    // Sits between the body and the buttons, and takes no space when there is no error.
    if (const auto& error = m_state->errorText()) {
        QLabel* box =
            account_ui::label(QStringLiteral("⚠  ") + *error, 13, false, QStringLiteral("#FCA5A5"));
        box->setObjectName(QStringLiteral("security_reauth_error"));
        box->setStyleSheet(box->styleSheet() +
                           QStringLiteral("border:1px solid #7F1D1D;border-radius:10px;"
                                          "padding:10px;"));
        column->addWidget(box);
    }
    buildActions(column);
}

// Builds the inputs or the explanation for the current method. The helpers capture locals by
// reference and are used only during this call; the signal handlers run later, so they capture
// just `this` and, for the phrase, its widget.
void ConfirmSignInDialog::buildBody(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    auto field = [&](const QString& placeholder, const QString& objectName, QString& target) {
        // `target` is a string inside the state, which outlives the field. A local variable here
        // would be gone by the time the user types.
        QLineEdit* edit = account_ui::boundField(placeholder, objectName, target, this);
        // Enter in a single-line field does the same as the submit button.
        connect(edit, &QLineEdit::returnPressed, this,
                [this] { runDetached(m_state->confirm(), kErrorPrefix); });
        column->addWidget(edit);
        return edit;
    };
    auto text = [&](const QString& shown) {
        QLabel* body = account_ui::label(shown, 14);
        body->setObjectName(QStringLiteral("security_reauth_body"));
        column->addWidget(body);
    };
    switch (m_state->reauthMethod()) {
        case Method::email: {
            const QString email = m_state->emailForCode().value_or(QString());
            text(m_state->codeSent() ? l.confirmCodeSentTo(email) : l.confirmSendingCodeTo(email));
            // Digits-only is a hint for on-screen keyboards and does not reject letters, so the
            // code may still hold other characters.
            field(l.signInFieldEmailCode(), QStringLiteral("security_reauth_email_code_field"),
                  m_state->code)
                ->setInputMethodHints(Qt::ImhDigitsOnly);
            break;
        }
        case Method::password:
            text(l.confirmPasswordBody());
            field(l.signInFieldUsername(), QStringLiteral("security_reauth_login_field"),
                  m_state->login);
            field(l.signInFieldPassword(), QStringLiteral("security_reauth_password_field"),
                  m_state->password)
                ->setEchoMode(QLineEdit::Password);
            break;
        case Method::telegram:
            text(l.confirmTelegramBody());
            break;
        case Method::apple:
            text(QStringLiteral(" ") + l.signInAppleSubtitle());
            break;
        case Method::google: {
            // The notice row: the Google mark beside its text.
            auto* notice = new QFrame;
            notice->setObjectName(QStringLiteral("security_reauth_notice"));
            // QLabel is itself a QFrame and would inherit an unqualified border, so the rule is
            // tied to this frame's name.
            notice->setStyleSheet(QStringLiteral(
                "#security_reauth_notice{border:1px solid #3F3F46;border-radius:12px;}"));
            auto* row = new QHBoxLayout(notice);
            row->setContentsMargins(12, 10, 12, 10);
            row->setSpacing(10);
            row->addWidget(new ui::GoogleLogo(20, false), 0, Qt::AlignVCenter);
            QLabel* body = account_ui::label(l.confirmGoogleNotice(), 14);
            body->setObjectName(QStringLiteral("security_reauth_body"));
            row->addWidget(body, 1);
            column->addWidget(notice);
            break;
        }
        case Method::seedPhrase: {
            text(l.confirmPhraseBody());
            // A multi-line field, so it is tied to the state by hand: it starts with the stored
            // phrase and writes each edit back, which keeps the text across a rebuild. Enter adds
            // a line here and does not confirm.
            auto* phrase = new QPlainTextEdit(m_state->phrase);
            phrase->setObjectName(QStringLiteral("security_reauth_seed_field"));
            phrase->setPlaceholderText(l.confirmPhraseField());
            phrase->setFixedHeight(96);
            phrase->setStyleSheet(kFieldStyle);
            connect(phrase, &QPlainTextEdit::textChanged, this,
                    [this, phrase] { m_state->phrase = phrase->toPlainText(); });
            column->addWidget(phrase);
            column->addWidget(account_ui::label(l.confirmPhraseHint(), 12, false, kMuted));
            auto* tiles = new QHBoxLayout;
            auto* import = account_ui::outlinedButton(
                l.backupImportButton(), QStringLiteral("security_reauth_seed_import_button"));
            import->setEnabled(!m_state->busy());
            connect(import, &QPushButton::clicked, this,
                    [this] { runDetached(m_state->importRecoveryBackup(), kErrorPrefix); });
            tiles->addWidget(import);
            auto* paste = account_ui::outlinedButton(
                l.confirmPastePhrase(), QStringLiteral("security_reauth_seed_paste_button"));
            paste->setEnabled(!m_state->busy());
            connect(paste, &QPushButton::clicked, this, [this] { m_state->pasteSeedPhrase(); });
            tiles->addWidget(paste);
            column->addLayout(tiles);
            break;
        }
        // Leaves only a text; buildActions() adds no submit button for this method, so the user
        // can only cancel.
        case Method::unavailable:
            text(l.confirmUnavailable());
            break;
    }
}

// Creates the buttons the method needs and lays them out by width. `resend` and `submit` stay null
// when they do not apply, and the loops at the end skip them.
void ConfirmSignInDialog::buildActions(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    const Method method = m_state->reauthMethod();
    // Decided from the width at build time: 340 gives a row, 339 a column. A width of 0 counts as
    // wide.
    const bool wide = width() >= 340 || width() == 0;
    auto* cancel = account_ui::outlinedButton(l.deviceLimitCancel(),
                                              QStringLiteral("security_reauth_cancel_button"));
    cancel->setEnabled(!m_state->busy());
    // Closes with false as the result, which tells the opener that nothing was confirmed.
    connect(cancel, &QPushButton::clicked, this, [this] { m_host.close(QVariant(false)); });
    QPushButton* resend = nullptr;
    if (method == Method::email) {
        resend = account_ui::outlinedButton(
            m_state->sendingCode() ? l.confirmSending() : l.confirmSendAgain(),
            QStringLiteral("security_reauth_resend_button"));
        // Disabled while a code is on its way, so repeated presses cannot request several codes at
        // once.
        resend->setEnabled(!m_state->sendingCode());
        connect(resend, &QPushButton::clicked, this,
                [this] { runDetached(m_state->requestEmailCode(), kErrorPrefix); });
    }
    QPushButton* submit = nullptr;
    if (method != Method::unavailable) {
        QString label = l.confirmContinue();
        // The busy label is tested first and so hides the method's own. Email, password and seed
        // phrase have no label of their own and keep the general one.
        if (m_state->busy()) {
            label = QStringLiteral("◌  ") + l.confirmChecking();
        } else if (method == Method::telegram) {
            label = l.confirmOpenTelegram();
        } else if (method == Method::apple) {
            label = l.signInAppleLogin();
        } else if (method == Method::google) {
            label = l.signInGoogleLogin();
        }
        submit = account_ui::filledButton(label, QStringLiteral("security_reauth_submit_button"));
        // Also disabled while a code is being sent, because there is nothing to confirm until it
        // arrives.
        submit->setEnabled(!m_state->busy() && !m_state->sendingCode());
        // Left out while busy, when the label already begins with a progress symbol.
        if (method == Method::google && !m_state->busy()) {
            // The Google mark on the button, grey while it cannot be pressed.
            QPixmap mark(36, 36);
            // A new QPixmap has undefined contents, so it is cleared before painting. It is drawn
            // at 36 pixels, twice the shown 18, to stay sharp on dense screens.
            mark.fill(Qt::transparent);
            QPainter painter(&mark);
            ui::GoogleLogoPainter(!submit->isEnabled()).paint(painter, QSizeF(36, 36));
            // Painting has to end before the pixmap is copied into the icon.
            painter.end();
            submit->setIcon(QIcon(mark));
            submit->setIconSize(QSize(18, 18));
        }
        connect(submit, &QPushButton::clicked, this,
                [this] { runDetached(m_state->confirm(), kErrorPrefix); });
    }
    auto* actions = new QBoxLayout(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    actions->setSpacing(8);
    // The row is pushed to the right and ends with submit. The column puts cancel last, below the
    // actions that move the sign-in forward.
    if (wide) {
        actions->addStretch(1);
        for (QPushButton* button : {cancel, resend, submit})
            if (button) actions->addWidget(button);
    } else {
        for (QPushButton* button : {resend, submit, cancel})
            if (button) actions->addWidget(button);
    }
    column->addLayout(actions);
}

}  // namespace zavro
