/*
 * Builds the home page from a connect panel and a locations panel, and carries out what the state
 * object behind it asks for: banners, snack bars, dialogs, sheets and pushed pages. The screen
 * owns that state and attaches itself to it as the view; both panels are built on the same state.
 * The route calls look up the navigator around the screen, await the route they show and, where an
 * answer is expected, turn its QVariant into an optional. An outer shell centres the screen and
 * limits its width.
 */
#include "app/screens/connection/home_screen.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "app/core/app_localizations.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/connection/app_picker_sheet.h"
#include "app/screens/connection/bypass_editor_sheet.h"
#include "app/screens/connection/connect_panel.h"
#include "app/screens/connection/home_dialogs.h"
#include "app/screens/connection/locations_panel.h"

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");

// The sheet may outlive the screen: its loaders ask the state only while it exists.
QCoro::Task<InstalledAppsPage> fetchPageVia(QPointer<HomeScreenState> state, int page,
                                            QString query) {
    // Thrown inside a coroutine, so the error reaches whoever awaits the page, not the code that
    // called the loader.
    if (!state) throw std::runtime_error("the home screen is gone");
    co_return co_await state->appsPanel().fetchInstalledAppsPage(page, std::move(query));
}

QCoro::Task<std::optional<QByteArray>> loadIconVia(QPointer<HomeScreenState> state,
                                                   InstalledApp app) {
    // A missing icon is an ordinary answer, so a vanished state gives nullopt here and not an
    // error as for pages.
    if (!state) co_return std::nullopt;
    co_return co_await state->loadAppIcon(std::move(app));
}

}  // namespace

// Both panels are built from *m_state, so m_state must stay declared before them in the class:
// members are initialised in declaration order, not in the order of this list.
HomeScreen::HomeScreen(HomeScreenDependencies deps, HomeScreenPages pages, QWidget* parent)
    : QWidget(parent),
      m_state(std::make_unique<HomeScreenState>(std::move(deps))),
      m_pages(std::move(pages)),
      m_banner(new QFrame),
      m_bannerText(ui::plainLabel({})),
      m_bannerOk(new QPushButton),
      m_scroll(new QScrollArea),
      m_panels(new QBoxLayout(QBoxLayout::TopToBottom)),
      m_connectPanel(new ConnectPanel(*m_state)),
      m_locationsPanel(new LocationsPanel(*m_state)) {
    setObjectName(QStringLiteral("home_screen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#home_screen{background:#09090B;}"));

    m_banner->setObjectName(QStringLiteral("home_warning_banner"));
    m_banner->setStyleSheet(
        QStringLiteral("#home_warning_banner{background:#E65100;}"
                       "#home_warning_banner QLabel{color:white;}"
                       "#home_warning_banner QPushButton{color:white;border:none;font-weight:700;"
                       "padding:6px 12px;background:transparent;}"));
    m_bannerText->setObjectName(QStringLiteral("home_warning_banner_text"));
    m_bannerOk->setObjectName(QStringLiteral("home_warning_banner_ok"));
    auto* bannerIcon = new QLabel(QStringLiteral("⚠"));
    bannerIcon->setStyleSheet(QStringLiteral("color:#FF9800;font-size:20px;"));
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(16, 8, 8, 8);
    bannerRow->addWidget(bannerIcon);
    bannerRow->addWidget(m_bannerText, 1);
    bannerRow->addWidget(m_bannerOk);
    // Hidden until showWarningBanner; the OK button hides the banner again but leaves its text in
    // place.
    m_banner->hide();
    connect(m_bannerOk, &QPushButton::clicked, m_banner, &QWidget::hide);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("home_page"));
    page->setStyleSheet(QStringLiteral("#home_page{background:#09090B;}"));
    m_panels->setParent(nullptr);
    m_panels->setContentsMargins(0, 0, 0, 0);
    // Equal stretch gives the panels equal shares of the row, and the top alignment keeps a short
    // panel at its own height beside a taller one.
    m_panels->addWidget(m_connectPanel, 1, Qt::AlignTop);
    m_panels->addWidget(m_locationsPanel, 1, Qt::AlignTop);
    page->setLayout(m_panels);
    m_scroll->setWidget(page);
    // The page follows the viewport's width, so with the horizontal bar off the panels reflow and
    // do not run out of reach sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:#09090B;}"));
    ui::styleScrollBars(m_scroll);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_banner);
    column->addWidget(m_scroll, 1);

    // Must come before the queued start below: HomeScreenState::start returns at once while no
    // view is attached.
    m_state->attach(this);
    // Started on the next turn, once the screen sits in the shell's language scope.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Fills the panels with text before the loads begin. As the queued call has this
            // screen as its context, Qt drops it if the screen is destroyed first.
            refresh();
            m_state->start();
        },
        Qt::QueuedConnection);
}

// Detaches the state from the view while the screen's members still exist, so nothing can call
// back into a half-destroyed screen.
HomeScreen::~HomeScreen() { m_state->dispose(); }

QString HomeScreen::bannerText() const {
    // isVisibleTo asks whether the banner would show if the screen did, so the text is reported
    // even while the screen itself is not on display.
    return m_banner->isVisibleTo(this) ? m_bannerText->text() : QString();
}

const AppLocalizations& HomeScreen::localizations() const {
    try {
        // Outside a language scope the lookup throws; the current language then serves, so callers
        // get usable texts at any time.
        return AppLocalizations::of(this);
    } catch (const std::logic_error&) {
        return AppLocalizations::current();
    }
}

void HomeScreen::refresh() {
    if (!parentWidget() && !isWindow()) return;
    try {
        // Called just for its exception, which tells whether a language scope is there; the result
        // is dropped.
        AppLocalizations::of(this);
    } catch (const std::logic_error&) {
        return;  // not in a language scope yet; the language change that follows refreshes
    }
    m_bannerOk->setText(localizations().homeBannerOk());
    m_connectPanel->refresh(m_wide);
    m_locationsPanel->refresh(m_wide);
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyWidth();
}

void HomeScreen::changeEvent(QEvent* event) {
    // Also the way the first texts arrive if the screen was outside a language scope when refresh
    // ran earlier.
    if (event->type() == QEvent::LanguageChange) refresh();
    QWidget::changeEvent(event);
}

void HomeScreen::applyWidth() {
    // At 759 pixels the panels are stacked, at 760 they stand side by side.
    const bool wide = width() >= kWideWidth;
    // Most resizes change neither the mode nor the direction and stop here, which spares the
    // panels a full refresh for every pixel dragged.
    if (wide == m_wide && m_panels->count() > 0 &&
        m_panels->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    // Set before refresh below, which passes m_wide on to both panels.
    m_wide = wide;
    m_panels->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_panels->setSpacing(wide ? 20 : 0);
    m_panels->setContentsMargins(wide ? 20 : 0, wide ? 20 : 0, wide ? 20 : 0, 0);
    refresh();
}

void HomeScreen::showSnackBar(const QString& text, Millis duration, bool replaceCurrent,
                              bool alert) {
    auto* snacks = ui::SnackBarHost::of(this);
    // Without a host around the screen the message is dropped silently.
    if (!snacks) return;
    if (replaceCurrent) snacks->hideCurrent();
    snacks->show(text, duration, alert ? ui::SnackKind::error : ui::SnackKind::info);
}

void HomeScreen::showWarningBanner(const QString& text) {
    // There is one banner: a later warning replaces the text of an earlier one, and shows it again
    // if the user had dismissed it.
    m_bannerText->setText(text);
    m_bannerOk->setText(localizations().homeBannerOk());
    m_banner->show();
}

// Takes over the dialog. The answer has three outcomes: true, false, and nullopt when the dialog
// closed without an answer or could not be shown.
QCoro::Task<std::optional<bool>> HomeScreen::askDialog(QWidget* dialog) {
    auto* navigator = ui::Navigator::of(this);
    if (!navigator) {
        // The callers build the dialog before the navigator is known, so without one nobody else
        // would delete it.
        delete dialog;
        co_return std::nullopt;
    }
    const QVariant answer = co_await navigator->showDialog(dialog);
    if (answer.isNull()) co_return std::nullopt;
    co_return answer.toBool();
}

QCoro::Task<std::optional<bool>> HomeScreen::showHelperConsentDialog() {
    return askDialog(new HelperConsentDialog(localizations()));
}

QCoro::Task<std::optional<bool>> HomeScreen::showVpnConflictDialog(QString details) {
    return askDialog(new VpnConflictDialog(details, localizations()));
}

QCoro::Task<void> HomeScreen::showConnectionUnstableDialog(QString text) {
    co_await askDialog(new ConnectionUnstableDialog(text, localizations()));
}

QCoro::Task<std::optional<ServerEntry>> HomeScreen::showLocationPicker() {
    auto* navigator = ui::Navigator::of(this);
    // Reads to the caller just like a sheet closed without a choice.
    if (!navigator) co_return std::nullopt;
    // The list as shown: a reload while the sheet is open does not shift the answer.
    const std::vector<ServerEntry> shown = m_state->state().servers;
    ui::BottomSheetOptions options;
    options.draggable = true;
    options.maxHeightFactor = 0.78;
    const QVariant picked =
        co_await navigator->showBottomSheet(new LocationPickerSheet(*m_state), options);
    bool ok = false;
    const int index = picked.toInt(&ok);
    // The sheet answers with an index into the list. With three locations, 0 to 2 pick one, while
    // 3, -1, a non-number or a null answer gives nullopt.
    if (picked.isNull() || !ok || index < 0 || index >= static_cast<int>(shown.size()))
        co_return std::nullopt;
    co_return shown[static_cast<size_t>(index)];
}

QCoro::Task<void> HomeScreen::showPlansSheet(std::shared_ptr<PlansSheetContext> sheet) {
    QPointer<ui::Navigator> navigator = ui::Navigator::of(this);
    // A page factory may be left empty; the matching call then finishes at once without opening
    // anything.
    if (!navigator || !m_pages.makePlansSheet) co_return;
    PlansSheetContent content;
    // Without account actions the other fields keep their defaults.
    if (HomeAccountActions* actions = m_state->accountActions())
        content = actions->plansSheetContent(sheet);
    // Set after the assignment above, which replaces the whole content and would otherwise
    // overwrite it.
    content.sheet = sheet;
    QPointer<QWidget> widget = m_pages.makePlansSheet(std::move(content));
    // Assigned once the widget exists, as the callback names that widget. Both captures are
    // guarded pointers, so a late close does nothing, and popRoute aims at this sheet and not at
    // whatever is on top.
    sheet->close = [navigator, widget] {
        if (navigator && widget) navigator->popRoute(widget);
    };
    ui::BottomSheetOptions options;
    options.transparentBackground = true;
    co_await navigator->showBottomSheet(widget, options);
}

QCoro::Task<void> HomeScreen::showCheckoutSheet(CheckoutSheetInputs inputs) {
    auto* navigator = ui::Navigator::of(this);
    if (!navigator || !m_pages.makeCheckoutSheet) co_return;
    co_await navigator->showBottomSheet(m_pages.makeCheckoutSheet(std::move(inputs)));
}

void HomeScreen::closeTopSheet() {
    // Pops the top route whatever it is, unlike the close callback of the plans sheet.
    if (auto* navigator = ui::Navigator::of(this)) navigator->pop();
}

QCoro::Task<void> HomeScreen::openProfile(bool openTopUp, bool openAccountSecurity) {
    auto* navigator = ui::Navigator::of(this);
    if (!navigator || !m_pages.makeProfile) co_return;
    co_await navigator->push(m_pages.makeProfile(openTopUp, openAccountSecurity));
}

QCoro::Task<void> HomeScreen::openSettings() {
    auto* navigator = ui::Navigator::of(this);
    if (!navigator || !m_pages.makeSettings) co_return;
    co_await navigator->push(m_pages.makeSettings());
}

bool HomeScreen::isCurrentRoute() const {
    auto* navigator = ui::Navigator::of(const_cast<HomeScreen*>(this));
    // Current means that the navigator counts no routes. Without a navigator the answer is false,
    // which keeps onAuthStateChanged from opening the plans sheet.
    return navigator && navigator->routeCount() == 0;
}

QCoro::Task<std::optional<QStringList>> HomeScreen::showAppPicker(InstalledAppsPage firstPage,
                                                                  QStringList selected,
                                                                  AppBypassMode mode) {
    auto* navigator = ui::Navigator::of(this);
    if (!navigator) co_return std::nullopt;
    // Both loaders capture this guarded pointer and not the screen, so they can still be called
    // after the screen and its state are gone.
    const QPointer<HomeScreenState> state(m_state.get());
    AppPickerSources sources;
    sources.fetchPage = [state](int page, QString query) {
        return fetchPageVia(state, page, std::move(query));
    };
    sources.loadIcon = [state](InstalledApp app) { return loadIconVia(state, std::move(app)); };
    ui::BottomSheetOptions options;
    options.transparentBackground = true;
    options.draggable = true;
    options.maxHeightFactor = 0.82;
    auto* sheet = new AppPickerSheet(firstPage, selected, mode, std::move(sources));
    const QVariant picked = co_await navigator->showBottomSheet(sheet, options);
    // Null means no choice was made; an empty list is a different answer and is passed on as a
    // list.
    if (picked.isNull()) co_return std::nullopt;
    co_return picked.toStringList();
}

QCoro::Task<std::optional<BypassSettingsDraft>> HomeScreen::showBypassEditor(
    BypassSettingsDraft current) {
    auto* navigator = ui::Navigator::of(this);
    if (!navigator) co_return std::nullopt;
    ui::BottomSheetOptions options;
    options.transparentBackground = true;
    options.draggable = true;
    options.maxHeightFactor = 0.86;
    const QVariant saved =
        co_await navigator->showBottomSheet(new BypassEditorSheet(current), options);
    // Turns whatever the sheet closed with into the optional draft; the answer is also nullopt
    // when there was no navigator to show it.
    co_return bypassDraftFromVariant(saved);
}

// HomeShell

HomeShell::HomeShell(HomeShellDependencies deps, QWidget* parent)
    : QWidget(parent),
      m_screen(new HomeScreen(std::move(deps.screen), std::move(deps.pages), this)) {
    setObjectName(QStringLiteral("home_shell"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#home_shell{background:#09090B;}"));
    // Still intact here: the initialiser list moved out the screen and pages fields alone.
    if (deps.refreshBilling) {
        // Background refresh; its failures do not concern the user.
        auto refresh = [](std::function<QCoro::Task<void>()> run) -> QCoro::Task<void> {
            try {
                // The function is a by-value parameter, so it lives in the coroutine frame until
                // its task ends, well after the constructor has returned.
                co_await run();
            } catch (...) {
            }
        };
        runDetached(refresh(std::move(deps.refreshBilling)), kErrorPrefix);
    }
}

void HomeShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // At 759 the limit is 530, so the screen starts at x = 114. At 760 the limit is 960 and the
    // screen fills the width; at 1000 it is 960 wide and starts at x = 20.
    const int available = width();
    const int limit = widthLimit(available);
    const int w = std::min(available, limit);
    m_screen->setGeometry((available - w) / 2, 0, w, height());
}

}  // namespace zavro
