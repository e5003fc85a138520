/*
 * Asks for a backup password and hands the answer back through the navigator. ask creates the
 * dialog, shows it as a route and waits; the confirm button, the Enter key and the cancel button
 * all end in finish, which pops that route with the text or with a null answer. One length rule,
 * acceptable, governs both the button's enabled state and the Enter key. forImport changes only
 * the wording.
 */
#include "app/core/ui/backup_password_dialog.h"

#include "app/core/app_localizations.h"
#include "app/core/recovery_backup_codec.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavro::ui {

namespace {

// The # selectors match the object name set in the constructor, so renaming the confirm button
// there would drop its red and disabled looks.
const QString kStyle = QStringLiteral(
    "QLabel { color: #f1f5f9; }"
    "QLineEdit { border: 1px solid rgba(255,255,255,60); border-radius: 10px; padding: 8px;"
    " background: rgba(0,0,0,40); color: #f8fafc; lineedit-password-character: 8226; }"
    "QPushButton { border-radius: 10px; padding: 9px 16px; color: #f1f5f9;"
    " background: transparent; font-weight: bold; }"
    "QPushButton#backup_password_confirm { background: #dc2626; color: white; }"
    "QPushButton#backup_password_confirm:disabled { background: rgba(220,38,38,70);"
    " color: rgba(255,255,255,110); }");

}  // namespace

BackupPasswordDialog::BackupPasswordDialog(bool forImport, const AppLocalizations& texts,
                                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("backup_password_dialog"));
    setStyleSheet(kStyle);
    setMaximumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    auto* title =
        plainLabel(forImport ? texts.backupOpenTitle() : texts.backupProtectTitle(), this);
    title->setObjectName(QStringLiteral("backup_password_title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* line = plainLabel(forImport ? texts.backupOpenText() : texts.backupProtectText(), this);
    line->setWordWrap(true);
    column->addWidget(line);
    auto* label = plainLabel(texts.backupPasswordLabel(), this);
    column->addWidget(label);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("backup_password_field"));
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setAccessibleName(texts.backupPasswordLabel());
    label->setBuddy(m_field);
    column->addWidget(m_field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(texts.backupCancel(), this);
    m_cancel->setObjectName(QStringLiteral("backup_password_cancel"));
    m_confirm =
        new QPushButton(forImport ? texts.backupOpenFile() : texts.backupChooseFile(), this);
    m_confirm->setObjectName(QStringLiteral("backup_password_confirm"));
    // The empty field has sent no textChanged yet, so the button must start disabled explicitly.
    m_confirm->setEnabled(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);

    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_confirm->setEnabled(acceptable(text)); });
    // Enter works in the field even while the confirm button is disabled, so the length is checked
    // again here.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        const QString trimmed = RecoveryBackupCodec::trimPassword(m_field->text());
        if (acceptable(trimmed)) finish(trimmed);
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] { finish(m_field->text()); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { finish(QVariant()); });
}

bool BackupPasswordDialog::acceptable(const QString& password) {
    // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as
    // two.
    return RecoveryBackupCodec::trimPassword(password).size() >= 8;
}

// Clearing the field also fires textChanged, which disables the confirm button, so a second click
// on it cannot send an empty answer. The result is a value of its own and survives the clearing.
// Without a navigator the field is emptied and no answer is sent.
void BackupPasswordDialog::finish(const QVariant& result) {
    Navigator* navigator = Navigator::of(this);
    m_field->clear();  // the password stays in the answer only
    if (navigator) navigator->popRoute(this, result);
}

QCoro::Task<std::optional<QString>> BackupPasswordDialog::ask(QWidget* context, bool forImport) {
    QPointer<Navigator> navigator = Navigator::of(context);
    if (!navigator) co_return std::nullopt;
    // The context widget is used only before the wait, so the rest of the coroutine does not
    // depend on it still existing.
    auto* dialog = new BackupPasswordDialog(forImport, AppLocalizations::of(context));
    auto showing = navigator->showDialog(dialog);
    const QVariant answer = co_await std::move(showing);
    // Cancelling answers an invalid QVariant, which counts as null here.
    if (answer.isNull()) co_return std::nullopt;
    co_return answer.toString();
}

void BackupPasswordDialog::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_field->setFocus();
}

// Paints the panel's background itself, leaving the area outside the rounded corners untouched.
void BackupPasswordDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 34, 48));
    painter.drawRoundedRect(rect(), 18, 18);
}

}  // namespace zavro::ui
