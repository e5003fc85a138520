/*
 * Builds the settings page and rebuilds it whenever SettingsScreenState signals a change. The
 * constructor lays out the lasting frame of scroll area and width-limited column and registers
 * builders for routes; the sections appear with the first show, which also starts the state. From
 * then on render() discards the header and sections and makes them again, so a toggle or menu
 * choice calls the state and its new value comes back through the next render. The devices card is
 * the exception: it is made once and stays in the column.
 */
#include "app/screens/connection/settings_screen.h"

#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/kit_check_box.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/connection/apps_websites_section.h"
#include "app/screens/connection/bug_report_dialog.h"
#include "app/screens/connection/settings_widgets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

// In a page 1000 wide the margins leave 968, the column takes 760 and the stretches at its sides
// share the other 208. In a narrow page the column fills the space between the margins.
constexpr int kMaxContentWidth = 760;

}  // namespace

// The choices in menu order; the empty key stands for the system language. A new language needs an
// entry here and a name in settingsLanguageLabel(), or its row would carry the system label.
QStringList settingsLanguageKeys() {
    return {QString(), QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("zh"),
            QStringLiteral("ar")};
}

// Each language is named in its own script, so readers can find theirs whatever the current
// language is. Only the system entry is translated, and unknown keys fall through to it.
QString settingsLanguageLabel(const QString& key, const AppLocalizations& l10n) {
    if (key == QLatin1String("en")) return QStringLiteral("English");
    if (key == QLatin1String("ru")) return QStringLiteral("Русский");
    if (key == QLatin1String("zh")) return QStringLiteral("中文");
    if (key == QLatin1String("ar")) return QStringLiteral("العربية");
    return l10n.settingsLanguageSystem();
}

QCoro::Task<QVariant> SettingsScreen::Host::openRoute(ui::RouteRequest request) {
    // A request may carry just a name, and the builder registered under it is filled in; one
    // supplied by the caller is kept. An unregistered name leaves the request without a builder.
    if (!request.build) request.build = builders.value(request.name);
    return QtScreenHost::openRoute(std::move(request));
}

SettingsScreen::SettingsScreen(SettingsScreenDependencies deps, QWidget* parent)
    : QWidget(parent), m_deps(std::move(deps)), m_host(this), m_scroll(nullptr), m_column(nullptr) {
    setObjectName(QStringLiteral("settings_screen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#settings_screen{background:#09090B;}"));
    SettingsScreenServices services = m_deps.services;
    // Replaces the l10n service in this copy, so the state looks the catalogue up at each call and
    // follows a language change.
    services.l10n = [this]() -> const AppLocalizations& { return l10n(); };
    m_state = new SettingsScreenState(std::move(services), m_host, this);

    // The devices card keeps its own state: it is made once and stays between the sections.
    if (m_deps.makeDevicesCard) {
        // The card's callbacks hold a guarded pointer, so a call that arrives after the state is
        // destroyed does nothing.
        QPointer<SettingsScreenState> state = m_state;
        m_devices = m_deps.makeDevicesCard(
            [state] {
                if (state) runDetached(state->openTopUp());
            },
            [state]() -> QCoro::Task<void> {
                // The captured pointer belongs to the lambda, not to the coroutine frame, so
                // nothing captured may be read after the co_await.
                if (state) co_await state->openAccountSecurity();
            });
    }

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settings_content"));
    content->setStyleSheet(QStringLiteral("#settings_content{background:transparent;}"));
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(16, 8, 16, 24);
    auto* columnHolder = new QWidget;
    columnHolder->setMaximumWidth(kMaxContentWidth);
    m_column = new QVBoxLayout(columnHolder);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    if (m_devices) m_column->addWidget(m_devices);
    // The stretch has to stay last to hold the sections at the top; render() inserts them before
    // it.
    m_column->addStretch();
    centre->addStretch();
    centre->addWidget(columnHolder, 100);
    centre->addStretch();
    m_scroll = ui::transparentScrollArea(content);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_header = new QWidget;
    outer->addWidget(m_header);
    outer->addWidget(m_scroll, 1);

    // Top-up and security open the same profile page with different flags. Without its factory a
    // route is not registered, so openRoute() finds no builder for it; the bug report needs no
    // factory.
    if (m_deps.makeProfile) {
        auto makeProfile = m_deps.makeProfile;
        m_host.builders.insert(settings_routes::kProfileTopUp,
                               [makeProfile] { return makeProfile(true, false); });
        m_host.builders.insert(settings_routes::kProfileSecurity,
                               [makeProfile] { return makeProfile(false, true); });
    }
    if (m_deps.makeSupportChat)
        m_host.builders.insert(settings_routes::kSupportChat, m_deps.makeSupportChat);
    m_host.builders.insert(settings_routes::kBugReport, [this] { return bugReportSheet(); });

    connect(m_state, &SettingsScreenState::changed, this, &SettingsScreen::render);
}

const AppLocalizations& SettingsScreen::l10n() const {
    const AppLocalizations* scoped = AppLocalizations::maybeOf(this);
    return scoped ? *scoped : AppLocalizations::current();
}

void SettingsScreen::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        render();
        // render() itself returns early before the first show, but this refresh needs its own
        // guard, or it could run before initialise().
        if (m_started) m_state->refreshSupportLanguage();
    }
    QWidget::changeEvent(event);
}

void SettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_started) {
        // First shown: the language scope above is known now.
        m_started = true;
        // The flag is already true here, so a change signalled during initialise() gets past the
        // guard in render().
        m_state->initialise();
    }
    render();
}

void SettingsScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_overlay) m_overlay->setGeometry(rect());
}

// The sheet opens with the draft kept in the state and reports edits back to it, so the text
// survives closing and reopening. Callbacks guard the state and the closer guards the sheet, since
// either may be gone when they run.
QWidget* SettingsScreen::bugReportSheet() {
    QPointer<SettingsScreenState> state = m_state;
    BugReportDialogInputs inputs;
    inputs.initialTitle = m_state->bugDraftTitle();
    inputs.initialDescription = m_state->bugDraftDescription();
    inputs.initialCategory = m_state->bugDraftCategory();
    inputs.onDraftChanged = [state](QString title, QString description, QString category) {
        if (state)
            state->saveBugDraft(std::move(title), std::move(description), std::move(category));
    };
    inputs.onSubmit = [state](QString title, QString description,
                              QString category) -> QCoro::Task<void> {
        if (!state) co_return;
        auto submit = state->submitBugReport(std::move(title), std::move(description),
                                             std::move(category));
        co_await std::move(submit);
    };
    auto* sheet = new BugReportDialog(std::move(inputs));
    QPointer<BugReportDialog> shown(sheet);
    // The navigator is looked up when the closer runs, because the new sheet is not yet placed
    // under one.
    m_state->setBugSheetCloser([shown] {
        if (!shown) return;
        if (auto* navigator = ui::Navigator::of(shown)) navigator->popRoute(shown);
    });
    return sheet;
}

// Every section is built again from the state; the devices card is kept and moved along.
void SettingsScreen::render() {
    if (!m_started) return;
    for (QPointer<QWidget>* part : {&m_header, &m_app, &m_support}) {
        if (!*part) continue;
        // The old part may hold the control whose signal led here: it leaves the page now and
        // goes after this turn. Its focus goes with it: handed on, it would make the scroll area
        // jump to the next control in the chain.
        QWidget* focused = QApplication::focusWidget();
        if (focused && (*part)->isAncestorOf(focused)) focused->clearFocus();
        (*part)->hide();
        (*part)->setParent(nullptr);
        (*part)->deleteLater();
    }
    // Clearing the parent has also taken the old parts out of their layouts, so the positions
    // below count only what remains.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    m_header = header();
    outer->insertWidget(0, m_header);

    m_app = appSection();
    m_column->insertWidget(0, m_app);
    m_support = supportHalf();
    // With a devices card the app section at 0 moves the card to 1, so support goes in at 2 and
    // the column reads app, devices, support, stretch. Without a card support goes in at 1,
    // straight after the app section.
    m_column->insertWidget(m_devices ? m_column->indexOf(m_devices) + 1 : 1, m_support);
    // A part added to a shown page appears only on a later turn: a layout pass before that (the
    // progress card's show runs one) would find the page short and scroll it to the top.
    for (QWidget* part : {m_header.data(), m_app.data(), m_support.data()}) part->show();
    renderOverlay();
}

QWidget* SettingsScreen::header() {
    const AppLocalizations& l = l10n();
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("settings_header"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 12, 16, 8);
    auto* back = new QToolButton;
    back->setObjectName(QStringLiteral("settings_back"));
    back->setToolTip(l.settingsBack());
    // Arrow characters are not mirrored by text direction, so the one that points back is picked
    // by hand.
    back->setText(l.textDirection() == Qt::RightToLeft ? QStringLiteral("→") : QStringLiteral("←"));
    back->setAutoRaise(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setFixedSize(40, 40);
    back->setStyleSheet(
        QStringLiteral("QToolButton{color:white;font-size:20px;background:#18181B;"
                       "border:1px solid #27272A;border-radius:12px;}"));
    connect(back, &QToolButton::clicked, this, [this] {
        if (auto* navigator = ui::Navigator::of(this)) navigator->popRoute(this);
    });
    QLabel* title = account_ui::label(l.settingsTitle(), 20, true);
    title->setObjectName(QStringLiteral("settings_title"));
    title->setAlignment(Qt::AlignCenter);
    row->addWidget(back);
    row->addWidget(title, 1);
    // An empty square the size of the back button. Without it the title would be centred in the
    // space beside the button instead of in the bar.
    auto* balance = new QWidget;
    balance->setFixedSize(40, 40);
    row->addWidget(balance);
    return bar;
}

QWidget* SettingsScreen::languagePicker() {
    const AppLocalizations& l = l10n();
    const auto& selected = m_state->selectedLocale();
    const QString key = selected ? selected->languageCode : QString();
    auto* picker = new QToolButton;
    picker->setObjectName(QStringLiteral("settings_language_picker"));
    picker->setToolTip(l.settingsLanguage());
    picker->setPopupMode(QToolButton::InstantPopup);
    picker->setCursor(Qt::PointingHandCursor);
    // A locale outside the offered list shows the system label: with "de" selected, the button
    // reads as system and no menu row is ticked.
    picker->setText(
        settingsLanguageLabel(settingsLanguageKeys().contains(key) ? key : QString(), l) +
        QStringLiteral("  ▾"));
    picker->setStyleSheet(QStringLiteral(
        "QToolButton{color:white;background:#27272A;border:1px solid #3F3F46;border-radius:10px;"
        "padding:6px 12px;font-size:14px;}QToolButton::menu-indicator{image:none;}"));
    auto* menu = new QMenu(picker);
    menu->setObjectName(QStringLiteral("settings_language_menu"));
    ui::styleMenu(menu);
    QPointer<SettingsScreenState> state = m_state;
    for (const QString& choice : settingsLanguageKeys()) {
        // Unticked rows get spaces in place of the mark, so the names roughly line up.
        const QString mark = choice == key ? QStringLiteral("✓  ") : QStringLiteral("     ");
        QAction* action = menu->addAction(mark + settingsLanguageLabel(choice, l));
        action->setObjectName(QStringLiteral("settings_language_") +
                              (choice.isEmpty() ? QStringLiteral("system") : choice));
        connect(action, &QAction::triggered, this, [state, choice] {
            if (state) runDetached(state->changeLanguage(choice));
        });
    }
    picker->setMenu(menu);
    return picker;
}

QWidget* SettingsScreen::appSection() {
    const AppLocalizations& l = l10n();
    SettingsScreenState* s = m_state;
    QFrame* section =
        settings_ui::section(QStringLiteral("settings_app_section"), l.settingsAppSection(),
                             l.settingsAppSubtitle(), QStringLiteral("⚙"));
    // The cast is not checked at run time: settings_ui::section() must return a frame whose layout
    // is a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(section->layout());

    const auto& locale = s->selectedLocale();
    const QString languageSubtitle =
        locale ? l.settingsAppLanguage() + settingsLanguageLabel(locale->languageCode, l)
               : l.settingsLanguageSystemSubtitle();
    column->addWidget(settings_ui::infoRow(QStringLiteral("settings_language"), QStringLiteral("Aa"),
                                           l.settingsLanguage(), languageSubtitle,
                                           languagePicker()));

    // Busy is tested before error, so a new attempt reads as checking even if an error is still
    // set. An error in turn replaces the on or off text, though the switch is still shown.
    QString autostartSubtitle;
    if (s->autostartBusy())
        autostartSubtitle = l.settingsAutostartChecking();
    else if (s->autostartError())
        autostartSubtitle = l.settingsAutostartRepair();
    else
        autostartSubtitle =
            s->autostartEnabled() ? l.settingsAutostartOn() : l.settingsAutostartOff();
    QPointer<SettingsScreenState> state = m_state;
    QWidget* autostartControl = nullptr;
    // While the state is busy a spinner takes the place of the switch, so this row cannot send a
    // second toggle before the first has settled.
    if (s->autostartBusy()) {
        autostartControl = new ui::BusyCircle(20);
        autostartControl->setObjectName(QStringLiteral("settings_autostart_busy"));
    } else {
        autostartControl = settings_ui::toggle(QStringLiteral("settings_autostart_switch"),
                                               s->autostartEnabled(), [state](bool value) {
                                                   if (state)
                                                       runDetached(state->toggleAutostart(value));
                                               });
    }
    column->addWidget(settings_ui::infoRow(QStringLiteral("settings_autostart"),
                                           QStringLiteral("▶"), l.settingsStartWithWindows(),
                                           autostartSubtitle, autostartControl));

    // This row and the next have no busy form. Subtitle and switch position are read from the same
    // flag, so they agree after each render.
    column->addWidget(settings_ui::infoRow(
        QStringLiteral("settings_auto_recovery"), QStringLiteral("⟳"), l.settingsAutoRecovery(),
        s->autoReconnect() ? l.settingsAutoRecoveryOn() : l.settingsAutoRecoveryOff(),
        settings_ui::toggle(QStringLiteral("settings_auto_recovery_switch"), s->autoReconnect(),
                            [state](bool value) {
                                if (state) runDetached(state->toggleAutoReconnect(value));
                            })));
    column->addWidget(settings_ui::infoRow(
        QStringLiteral("settings_leak_protection"), QStringLiteral("◈"),
        l.settingsLeakProtection(),
        s->killSwitch() ? l.settingsLeakProtectionOn() : l.settingsLeakProtectionOff(),
        settings_ui::toggle(QStringLiteral("settings_leak_protection_switch"), s->killSwitch(),
                            [state](bool value) {
                                if (state) runDetached(state->toggleKillSwitch(value));
                            })));
    return section;
}

}  // namespace zavro
