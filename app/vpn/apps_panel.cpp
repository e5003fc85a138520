/*
 * Coroutines that carry routing choices between the settings store, the screen's field struct and
 * the VPN controller. Loads read the store completely before touching the fields. App and country
 * edits change the fields and rebuild first, then save, then detach the reconnect; the bypass
 * editor saves first and shows the result afterwards. This object can be destroyed while a
 * coroutine is suspended, so a method that needs members after a co_await copies m_alive
 * beforehand and tests it first. mounted() is a separate question, asked through the port, and so
 * only valid once *alive has held.
 */
#include "app/vpn/apps_panel.h"

#include <set>

#include "app/core/console_log.h"
#include "app/routing/bypass_lists.h"
#include "app/vpn/windows_vpn_controller.h"

namespace zavro {

namespace {

const QString kTag = QStringLiteral("HomePage");

QCoro::Task<std::vector<InstalledApp>> discoverWindowsApps() {
    return InstalledAppsDiscovery::instance().listInstalledApps(AppBypassPlatform::windows);
}

QCoro::Task<InstalledAppsPage> discoverWindowsPage(int page, QString query) {
    return InstalledAppsDiscovery::instance().page(AppBypassPlatform::windows, page,
                                                   std::move(query));
}

// With no controller instance this completes without doing anything, and applyRoutingChange then
// carries on as after a successful stop.
QCoro::Task<void> disconnectController(bool userInitiated) {
    if (WindowsVpnController* controller = WindowsVpnController::instance())
        co_await controller->disconnect(userInitiated);
}

QCoro::Task<void> invalidateControllerWarmXray() {
    if (WindowsVpnController* controller = WindowsVpnController::instance())
        co_await controller->invalidateWarmXray();
}

// Starts every task at once, then waits for all of them.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks) {
    // QCoro tasks start running when they are called, so the work is already under way here and
    // the loop only collects results. An exception is held back until every task has been awaited:
    // if the second of four saves fails, the third and fourth still finish before the caller sees
    // the error. Later exceptions are dropped in favour of the first.
    std::exception_ptr first;
    for (auto& task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

// Gives the picker and the on switch a concrete mode when routing is off. Disabled becomes
// bypassSelected and other modes pass unchanged, so switching off and on again ends in
// bypassSelected whatever the mode was before.
AppBypassMode shownMode(AppBypassMode mode) {
    return mode == AppBypassMode::disabled ? AppBypassMode::bypassSelected : mode;
}

}  // namespace

const QString& AppsPanel::disabledModeText() {
    static const QString text = QStringLiteral(
        "VPN по приложениям на Windows требует установленный системный helper. Установите или "
        "обновите системный компонент и попробуйте ещё раз.");
    return text;
}

AppsPanel::AppsPanel(AppsPanelDependencies deps) : m_deps(std::move(deps)) {
    // Empty functions are filled in once here, so the methods below call them without a check;
    // calling an empty std::function would throw.
    if (!m_deps.listInstalledApps) m_deps.listInstalledApps = discoverWindowsApps;
    if (!m_deps.installedAppsPage) m_deps.installedAppsPage = discoverWindowsPage;
    if (!m_deps.disconnectVpn) m_deps.disconnectVpn = disconnectController;
    if (!m_deps.invalidateWarmXray) m_deps.invalidateWarmXray = invalidateControllerWarmXray;
}

// Suspended coroutines hold their own shared_ptr to this flag, so they can still read it, and see
// false, after the members are gone.
AppsPanel::~AppsPanel() { *m_alive = false; }

bool AppsPanel::isAppRoutingEnabled() const {
    return m_deps.port.panelFields().appBypassMode != AppBypassMode::disabled;
}

void AppsPanel::mergeIntoInstalledApps(const std::vector<InstalledApp>& apps) {
    auto& known = panel().installedApps;
    // The keys start with the ids already known, and insert().second is false for a repeat, so
    // duplicates inside the incoming list are dropped too. With "A.exe" known, incoming "a.exe",
    // "b.exe", "B.exe" adds just "b.exe".
    std::set<QString> keys;
    for (const auto& app : known) keys.insert(app.id.toLower());
    for (const auto& app : apps)
        if (keys.insert(app.id.toLower()).second) known.push_back(app);
}

QCoro::Task<void> AppsPanel::loadAppRoutingSettings() {
    const auto alive = m_alive;
    // Taken now: the panel may be gone between the two reads.
    SettingsStore& settings = m_deps.settings;
    const QStringList apps = co_await settings.loadExcludedApps();
    const QString modeText = co_await settings.loadAppBypassMode();
    const AppBypassMode mode = parseAppBypassMode(modeText);
    AppBypassSupport::isModeSupported(mode);
    // The list and the mode are assigned together after both reads, so a rebuild in between cannot
    // show one without the other. *alive must come first because mounted() goes through m_deps.
    if (!*alive || !mounted()) co_return;
    panel().excludedApps = apps;
    panel().appBypassMode = mode;
    screen().rebuild();
}

QCoro::Task<void> AppsPanel::loadBypassSettings() {
    const auto alive = m_alive;
    SettingsStore& settings = m_deps.settings;
    const QStringList countries = co_await settings.loadBypassCountries();
    const QStringList domains = co_await settings.loadBypassDomains();
    const QStringList ipRules = co_await settings.loadBypassIpRules();
    const QStringList serviceIds = co_await settings.loadBypassServiceIds();
    if (!*alive || !mounted()) co_return;
    panel().bypassCountries = countries;
    panel().bypassDomains = domains;
    panel().bypassIpRules = ipRules;
    // Stored service ids are filtered here, which keeps the field a set of known ids; the other
    // three lists are taken as stored.
    panel().bypassServiceIds = BypassService::selectedKnownIds(serviceIds);
    screen().rebuild();
}

QCoro::Task<void> AppsPanel::loadInstalledApps() {
    // The loading flag stops a second discovery while one is running, and the loaded flag turns
    // later calls into no-ops.
    if (panel().installedAppsLoading || panel().installedAppsLoaded) co_return;
    const auto alive = m_alive;
    if (mounted()) {
        panel().installedAppsLoading = true;
        screen().rebuild();
    }
    std::vector<InstalledApp> apps;
    bool failed = false;
    try {
        apps = co_await m_deps.listInstalledApps();
    } catch (...) {
        failed = true;
    }
    if (!*alive || !mounted()) co_return;
    // A failed discovery leaves installedAppsLoaded false, so a later call can try again. The
    // loading flag is cleared on both paths, otherwise the guard at the top would block that
    // retry.
    if (!failed) {
        mergeIntoInstalledApps(apps);
        panel().installedAppsLoaded = true;
    }
    panel().installedAppsLoading = false;
    screen().rebuild();
}

QCoro::Task<InstalledAppsPage> AppsPanel::fetchInstalledAppsPage(int page, QString query) {
    const auto alive = m_alive;
    InstalledAppsPage result = co_await m_deps.installedAppsPage(page, query);
    // With the panel gone the caller still gets the raw page, and has to check its own alive flag
    // before using members.
    if (!*alive) co_return result;
    if (mounted()) {
        mergeIntoInstalledApps(result.items);
        panel().installedAppsLoaded = true;
        screen().rebuild();
    }
    // Selected apps are added only to the unfiltered first page; page 2 or a search returns just
    // what discovery found. This runs after the merge above, so placeholders do not enter
    // installedApps.
    if (result.page == 1 && query.trimmed().isEmpty())
        result.items = m_deps.port.mergeSelectedApps(result.items);
    co_return result;
}

QCoro::Task<void> AppsPanel::openAppPicker() {
    if (!isAppRoutingEnabled()) {
        screen().showSnackMessage(disabledModeText(), true);
        co_return;
    }
    const auto alive = m_alive;
    std::optional<InstalledAppsPage> first;
    try {
        first = co_await fetchInstalledAppsPage();
    } catch (...) {
        if (*alive && mounted())
            screen().showSnackMessage(screen().localizations().appsPanelListFailed(), true);
        co_return;
    }
    if (!*alive || !mounted()) co_return;
    // The first page already includes the selected apps, so it is empty only when there is neither
    // a discovered nor a selected app to show.
    if (first->items.empty()) {
        screen().showSnackMessage(screen().localizations().appsPanelNothingToPick(), true);
        co_return;
    }
    const std::optional<QStringList> chosen = co_await m_deps.port.showAppPicker(
        *first, panel().excludedApps, shownMode(panel().appBypassMode));
    // No value means the picker was dismissed and nothing changes. An empty list is a real choice
    // and goes on to clear the selection.
    if (!*alive || !chosen || !mounted()) co_return;
    co_await applyPickedApps(*chosen);
}

QCoro::Task<void> AppsPanel::storeAppRouting(QStringList apps, AppBypassMode mode) {
    std::vector<QCoro::Task<void>> writes;
    // Both saves are started before either is awaited. If one fails, the caller gets its exception
    // after the other has finished too.
    writes.push_back(m_deps.settings.saveExcludedApps(std::move(apps)));
    writes.push_back(m_deps.settings.saveAppBypassMode(appBypassModeName(mode)));
    co_await awaitAll(std::move(writes));
}

QCoro::Task<void> AppsPanel::applyPickedApps(QStringList ids) {
    const auto alive = m_alive;
    const AppBypassMode mode = shownMode(panel().appBypassMode);
    AppRoutingPolicy policy;
    policy.mode = mode;
    policy.apps = ids;
    // Normalizing and validating come before the first assignment, so an exception from either
    // leaves the fields and the store as they were. The normalized list, not the raw ids, is both
    // shown and stored.
    const AppRoutingPolicy normalized = policy.normalizedFor(AppBypassPlatform::windows);
    normalized.validateStrict();
    panel().excludedApps = normalized.apps;
    panel().appBypassMode = mode;
    screen().rebuild();
    co_await storeAppRouting(normalized.apps, mode);
    if (!*alive) co_return;
    // Detached, so the caller resumes once the choice is stored and does not wait for the
    // reconnect. A failed save throws before this point and starts no reconnect.
    runDetached(applyRoutingChange());
}

QCoro::Task<void> AppsPanel::removeSelectedApp(QString id) {
    const auto alive = m_alive;
    QStringList apps = panel().excludedApps;
    // The comparison is case-sensitive, so the id must be spelled as it is in excludedApps.
    apps.removeAll(id);
    panel().excludedApps = apps;
    screen().rebuild();
    co_await storeAppRouting(apps, panel().appBypassMode);
    if (!*alive) co_return;
    runDetached(applyRoutingChange());
}

QCoro::Task<void> AppsPanel::setAppRoutingMode(AppBypassMode mode) {
    // Turning routing off takes the path that refuses while connected. Changes between the other
    // modes are accepted during a session and applied by a reconnect.
    if (mode == AppBypassMode::disabled) {
        co_await setAppRoutingEnabled(false);
        co_return;
    }
    const auto alive = m_alive;
    AppBypassSupport::isModeSupported(mode);
    panel().appBypassMode = mode;
    screen().rebuild();
    co_await m_deps.settings.saveAppBypassMode(appBypassModeName(mode));
    if (!*alive) co_return;
    runDetached(applyRoutingChange());
}

QCoro::Task<void> AppsPanel::setAppRoutingEnabled(bool enabled) {
    if (screen().fields().connected) {
        screen().showSnackMessage(screen().localizations().appsPanelDisconnectFirst(), true);
        co_return;
    }
    const auto alive = m_alive;
    const AppBypassMode mode = enabled ? shownMode(panel().appBypassMode) : AppBypassMode::disabled;
    panel().appBypassMode = mode;
    screen().rebuild();
    co_await m_deps.settings.saveAppBypassMode(appBypassModeName(mode));
    if (!*alive) co_return;
    runDetached(applyRoutingChange());
}

// The two coroutines have opposite guards: refreshWarmXray returns while connected,
// applyRoutingChange returns while not connected. For an unchanged connected flag only one of them
// gets past its check, so callers need not choose.
void AppsPanel::startRefreshAndReconnect(bool refreshWarm) {
    if (refreshWarm) runDetached(refreshWarmXray());
    runDetached(applyRoutingChange());
}

QCoro::Task<void> AppsPanel::toggleBypassCountry(QString code) {
    // Ignored without a message while connected, unlike the switch in setAppRoutingEnabled, which
    // tells the user to disconnect.
    if (screen().fields().connected) co_return;
    const auto alive = m_alive;
    QStringList countries = panel().bypassCountries;
    if (countries.contains(code))
        countries.removeAll(code);
    else
        countries.append(code);
    panel().bypassCountries = countries;
    screen().rebuild();
    co_await m_deps.settings.saveBypassCountries(countries);
    if (!*alive) co_return;
    startRefreshAndReconnect(true);
}

QCoro::Task<void> AppsPanel::openBypassEditor() {
    const auto alive = m_alive;
    // The sheet works on a copy, so the panel keeps its values until a saved draft comes back.
    BypassSettingsDraft current{panel().bypassCountries, panel().bypassDomains,
                                panel().bypassIpRules, panel().bypassServiceIds};
    const std::optional<BypassSettingsDraft> draft =
        co_await m_deps.port.showBypassEditor(std::move(current));
    if (!*alive || !draft || !mounted()) co_return;
    std::vector<QCoro::Task<void>> writes;
    writes.push_back(m_deps.settings.saveBypassCountries(draft->countries));
    writes.push_back(m_deps.settings.saveBypassDomains(draft->domains));
    writes.push_back(m_deps.settings.saveBypassIpRules(draft->ipRules));
    writes.push_back(m_deps.settings.saveBypassServiceIds(draft->serviceIds));
    // The fields change only after all four saves succeed; an exception here leaves the panel
    // showing the previous values.
    co_await awaitAll(std::move(writes));
    if (!*alive) co_return;
    panel().bypassCountries = draft->countries;
    panel().bypassDomains = draft->domains;
    panel().bypassIpRules = draft->ipRules;
    panel().bypassServiceIds = draft->serviceIds;
    screen().rebuild();
    startRefreshAndReconnect(true);
}

QCoro::Task<void> AppsPanel::refreshWarmXray() {
    if (screen().fields().connected) co_return;
    const auto alive = m_alive;
    // The prewarm mark is dropped and the warm xray invalidated before prewarming again, so the
    // new warm-up begins only after the old one has been discarded.
    m_deps.port.clearLastPrewarmedServer();
    co_await m_deps.invalidateWarmXray();
    if (!*alive) co_return;
    co_await m_deps.port.prewarmSelectedServer();
}

QCoro::Task<void> AppsPanel::applyRoutingChange() {
    const HomeScreenFields& f = screen().fields();
    if (!f.connected || f.busy || !f.selectedServer) co_return;
    const auto alive = m_alive;
    // Cancelled before the stop begins, so that a pending automatic attempt cannot fire while this
    // method is between disconnecting and connecting.
    m_deps.port.cancelAutoReconnect();
    m_deps.port.setConnectingState();
    std::exception_ptr failure;
    try {
        auto stop = m_deps.disconnectVpn(false);
        // Running past the limit, 12 s by default, throws and is treated like any other failed
        // stop: it is logged below and the reconnect still goes ahead.
        co_await withTimeout(std::move(stop), m_deps.disconnectLimit, m_deps.timers);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure) {
        devLogWithStack(kTag, QStringLiteral("Failed to stop VPN before applying routing "
                                             "settings: ") +
                                  describeException(failure));
    }
    // Stopped before the mounted check, so the timer ends even when the screen is gone and no
    // reconnect follows.
    screen().stopConnectedTimer();
    if (!mounted()) co_return;
    m_deps.port.setDisconnectedState();
    co_await m_deps.port.connectVpn(true);
}

}  // namespace zavro
