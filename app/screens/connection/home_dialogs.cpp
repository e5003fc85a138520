/*
 * Assembles three dialogs from shared helpers: dialogFrame styles the widget and installs its
 * column, the constructor adds the body text, and addButtons ends the column with the buttons made
 * by answerButton. The frame has to come first, because everything else is added to the column it
 * returns. No dialog stores its result: a click finds the navigator from the dialog and pops the
 * dialog's route with the answer bound to that button.
 */
#include "app/screens/connection/home_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/app_localizations.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"

namespace zavro {

namespace {

// The common frame: icon, title, body, then the buttons at the end of a row.
QVBoxLayout* dialogFrame(QWidget* dialog, const QString& name, const QString& icon,
                         const QColor& iconColour, const QString& title) {
    // The stylesheet below selects by this name, so the background and rounded corners apply to
    // the dialog itself and not to its child widgets.
    dialog->setObjectName(name);
    // A QWidget subclass does not paint a stylesheet background by itself; without this attribute
    // the dark card would be missing.
    dialog->setAttribute(Qt::WA_StyledBackground);
    dialog->setStyleSheet(
        QStringLiteral("#%1{background:#18181B;border-radius:20px;}"
                       "QLabel{color:white;}"
                       "QPushButton{padding:8px 18px;border-radius:18px;font-weight:600;}"
                       "QPushButton[filled=\"true\"]{background:#DC2626;color:white;border:none;}"
                       "QPushButton[filled=\"false\"]{background:transparent;color:#FCA5A5;"
                       "border:none;}")
            .arg(name));
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(440);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(12);
    // With an empty icon no label is made and iconColour is never read, so the consent dialog can
    // pass defaults for both.
    if (!icon.isEmpty()) {
        auto* mark = new QLabel(icon);
        mark->setStyleSheet(QStringLiteral("color:%1;font-size:30px;").arg(iconColour.name()));
        column->addWidget(mark, 0, Qt::AlignHCenter);
    }
    auto* heading = ui::plainLabel(title);
    heading->setObjectName(QStringLiteral("home_dialog_title"));
    heading->setStyleSheet(QStringLiteral("font-size:18px;font-weight:700;"));
    column->addWidget(heading);
    return column;
}

QPushButton* answerButton(QWidget* dialog, const QString& name, const QString& text, bool filled,
                          bool answer) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    // The stylesheet's [filled="true"] and [filled="false"] selectors read this property. It is
    // set before the button joins the dialog; changing it later would need the style to be
    // polished again.
    button->setProperty("filled", filled);
    button->setCursor(Qt::PointingHandCursor);
    // The dialog is the connection's context object, so the captured pointer is not used after the
    // dialog is gone. The navigator is looked up at the click, not at construction, and without
    // one the click does nothing.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answer] {
        if (auto* navigator = ui::Navigator::of(dialog)) navigator->popRoute(dialog, answer);
    });
    return button;
}

void addButtons(QVBoxLayout* column, std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    // The stretch takes the spare width and pushes the buttons to the end of the row, in the order
    // of the list.
    row->addStretch(1);
    for (QPushButton* button : buttons) row->addWidget(button);
    column->addLayout(row);
}

}  // namespace

HelperConsentDialog::HelperConsentDialog(const AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent) {
    auto* column = dialogFrame(this, QStringLiteral("home_helper_consent_dialog"), {}, {},
                               l10n.homeAllowSetupTitle());
    auto* body = ui::plainLabel(l10n.homeAllowSetupBody());
    body->setObjectName(QStringLiteral("home_dialog_body"));
    column->addWidget(body);
    addButtons(column, {answerButton(this, QStringLiteral("home_helper_consent_cancel"),
                                     l10n.homeCancel(), false, false),
                        answerButton(this, QStringLiteral("home_helper_consent_continue"),
                                     l10n.homeContinue(), true, true)});
}

VpnConflictDialog::VpnConflictDialog(const QString& details, const AppLocalizations& l10n,
                                     QWidget* parent)
    : QWidget(parent) {
    auto* column = dialogFrame(this, QStringLiteral("home_vpn_conflict_dialog"),
                               QStringLiteral("⚠"), QColor(0xF59E0B), l10n.homeConflictTitle());
    // Kept in a member so that bodyText() returns exactly what the label shows. The advice comes
    // first and the details last, parted by blank lines.
    m_body = l10n.homeConflictCloseOther() + QStringLiteral("\n\n") +
             l10n.homeConflictRestoreHint() + QStringLiteral("\n\n") + details;
    auto* body = ui::plainLabel(m_body);
    body->setObjectName(QStringLiteral("home_dialog_body"));
    // Lets the user select the conflict details with the mouse to copy them.
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* scroll = ui::transparentScrollArea(body);
    // The details can have any length: past this height they scroll instead of pushing the buttons
    // down.
    scroll->setMaximumHeight(320);
    column->addWidget(scroll, 1);
    addButtons(column, {answerButton(this, QStringLiteral("home_vpn_conflict_ok"),
                                     l10n.homeDialogOk(), false, false),
                        answerButton(this, QStringLiteral("home_vpn_conflict_restore"),
                                     l10n.homeRestore(), true, true)});
}

ConnectionUnstableDialog::ConnectionUnstableDialog(const QString& message,
                                                   const AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent) {
    auto* column = dialogFrame(this, QStringLiteral("home_connection_unstable_dialog"),
                               QStringLiteral("⚠"), QColor(0xFF9800), l10n.homeUnstableTitle());
    auto* body = ui::plainLabel(message);
    body->setObjectName(QStringLiteral("home_dialog_body"));
    column->addWidget(body);
    // The only button answers false, so this dialog never pops its route with true.
    addButtons(column, {answerButton(this, QStringLiteral("home_connection_unstable_ok"),
                                     l10n.homeDialogOk(), false, false)});
}

}  // namespace zavro
