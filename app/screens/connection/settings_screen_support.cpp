// The settings page's support half: the contacts with the chat and the Telegram support bot,
// the report and bug report buttons, and the report's progress card over the whole page.

#include "app/screens/connection/settings_screen.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/connection/settings_widgets.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zavro {

// Builds a new support half from the state's current values and returns it without a parent, so
// the caller has to place it. Its buttons and labels do not follow the state afterwards; a change
// shows when the half is built again.
QWidget* SettingsScreen::supportHalf() {
    const AppLocalizations& l = l10n();
    SettingsScreenState* s = m_state;
    // The callbacks hold this guarded pointer, so a click that arrives after the state is
    // destroyed does nothing.
    QPointer<SettingsScreenState> state = m_state;
    auto* half = new QWidget;
    half->setObjectName(QStringLiteral("settings_support_half"));
    auto* column = new QVBoxLayout(half);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    const auto& info = s->supportInfo();
    QFrame* contacts = settings_ui::section(QStringLiteral("settings_support_contacts"),
                                            info ? info->title : l.supportTitle(),
                                            l.supportContactsSubtitle(), QStringLiteral("✆"));
    settings_ui::SupportContactsActions actions;
    actions.openTelegram = [state] {
        if (state) runDetached(state->openTelegramSupport());
    };
    actions.openChat = [state] {
        if (state) runDetached(state->openSupportChat());
    };
    actions.openLink = [state](const SupportLink& link) {
        if (state) runDetached(state->openSupportContact(link));
    };
    actions.copy = [state](const QString& text) {
        if (state) runDetached(state->copyContact(text));
    };
    // The loading look is for the first load. During a reload for another language the contacts
    // already held stay visible.
    contacts->layout()->addWidget(settings_ui::supportContactsCard(
        s->supportLoading() && !info, info, s->telegramLinkBusy(), actions, l));
    column->addWidget(contacts);

    QFrame* reports =
        settings_ui::section(QStringLiteral("settings_support_reports"), l.supportTitle(),
                             l.supportReportsSubtitle(), QStringLiteral("✎"));
    // An unchecked cast: it relies on section() giving its frame a QVBoxLayout, and must change if
    // that layout does.
    auto* reportsColumn = static_cast<QVBoxLayout*>(reports->layout());
    reportsColumn->addWidget(account_ui::label(l.supportUnstableHint(), 13));
    reportsColumn->addWidget(account_ui::label(l.supportBugHint(), 13));
    QPushButton* bug =
        settings_ui::wideButton(QStringLiteral("settings_report_bug"), QStringLiteral("⚑"),
                                l.supportReportBug(), s->bugReportBusy(), false);
    connect(bug, &QPushButton::clicked, this, [state] {
        if (state) runDetached(state->openBugReportDialog());
    });
    reportsColumn->addWidget(bug);
    QPushButton* send =
        settings_ui::wideButton(QStringLiteral("settings_send_report"), QStringLiteral("➤"),
                                l.supportSendReport(), false, true);
    // Greyed out while a report runs; sendSupportReport() also ignores a second start by itself.
    send->setEnabled(!s->reportBusy());
    connect(send, &QPushButton::clicked, this, [state] {
        if (state) runDetached(state->sendSupportReport());
    });
    reportsColumn->addWidget(send);
    column->addWidget(reports);
    return half;
}

// Replaces the progress card with one for the current progress, or just removes it when no report
// is running.
void SettingsScreen::renderOverlay() {
    if (m_overlay) {
        m_overlay->hide();
        m_overlay->setParent(nullptr);
        // Deletion waits for the event loop, so a card whose cancel callback is still on the stack
        // lives until that returns. Hiding and detaching it first takes it off the page at once.
        m_overlay->deleteLater();
    }
    if (!m_state->reportBusy()) return;
    QPointer<SettingsScreenState> state = m_state;
    m_overlay = settings_ui::supportReportProgressCard(
        m_state->reportProgress(), m_state->reportStage(),
        [state] {
            if (state) state->cancelSupportReport();
        },
        l10n());
    // Over the whole page: the page under it takes no input.
    m_overlay->setParent(this);
    // Covers the page at its present size; a later resize needs the geometry set again.
    m_overlay->setGeometry(rect());
    // Needed after setParent(), which leaves a widget hidden. Raising it then puts it above its
    // siblings.
    m_overlay->show();
    m_overlay->raise();
}

}  // namespace zavro
