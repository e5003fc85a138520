// The home screen state's side of the apps-and-websites panel: the panel's fields, the icon
// cache, the picker's placeholders and the driver calls the panel's operations make.

#include "app/screens/connection/home_screen_state.h"

#include <map>

namespace zavro {

namespace {

// Gives the member call the plain function shape that loadIconBytes needs.
QCoro::Task<std::optional<QByteArray>> discoverIcon(InstalledApp app) {
    return InstalledAppsDiscovery::instance().loadIcon(std::move(app));
}

}  // namespace

std::unique_ptr<AppsPanel> HomeScreenState::makeAppsPanel() {
    // An injected loader wins. Filling the gap here lets loadIconIntoCache call loadIconBytes
    // without checking it.
    if (!m_deps.loadIconBytes) m_deps.loadIconBytes = discoverIcon;
    // The driver's side of the controller: QObject has its own disconnect.
    HomeVpnControllerPort* port = m_deps.controller;
    HomeVpnController* controller = m_deps.controller;
    // The two callbacks keep the raw controller pointer, so the controller must outlive the panel.
    return std::make_unique<AppsPanel>(AppsPanelDependencies{
        *this, *m_deps.settings, m_deps.listInstalledApps, m_deps.installedAppsPage,
        [port](bool userInitiated) { return port->disconnect(userInitiated); },
        [controller] { return controller->invalidateWarmXray(); }, Millis(12000), *m_deps.timers});
}

// Joins the listed apps with the excluded ones missing from the list, comparing ids without case.
// Listed A.exe, b.exe, a.EXE and excluded B.exe, c.exe give a.EXE, b.exe and a placeholder for
// c.exe.
std::vector<InstalledApp> HomeScreenState::mergeSelectedApps(
    const std::vector<InstalledApp>& apps) {
    std::vector<InstalledApp> merged;
    // Maps each lower-case id to its position in merged; positions stay valid when the vector
    // grows, pointers would not.
    std::map<QString, size_t> at;
    for (const InstalledApp& app : apps) {
        const QString key = app.id.toLower();
        const auto found = at.find(key);
        if (found != at.end()) {
            merged[found->second] = app;  // the later one, at the first one's place
            continue;
        }
        at.emplace(key, merged.size());
        merged.push_back(app);
    }
    std::map<QString, const InstalledApp*> known;
    // Points into the state's own list, which must not change while this runs. It can name an app
    // that the list passed in lacks.
    for (const InstalledApp& app : m_appsFields.installedApps) known[app.id.toLower()] = &app;
    for (const QString& id : m_appsFields.excludedApps) {
        const QString key = id.toLower();
        // Tests and claims the id in one step, so an id excluded twice, even in different case,
        // gets one placeholder.
        if (!at.emplace(key, merged.size()).second) continue;
        InstalledApp placeholder;
        placeholder.id = id;
        const auto listed = known.find(key);
        // An app in neither list is shown under its id.
        placeholder.name = listed != known.end() ? listed->second->name : id;
        placeholder.detail = id;
        merged.push_back(placeholder);
    }
    return merged;
}

QCoro::Task<std::optional<QByteArray>> HomeScreenState::loadIconIntoCache(InstalledApp app) {
    // A shared copy of the flag, readable even after the state has been destroyed during the
    // await.
    const auto alive = m_alive;
    // Taken before app is moved away below.
    const QString key = app.id.toLower();
    std::optional<QByteArray> bytes = co_await m_deps.loadIconBytes(std::move(app));
    // The state is gone, so its cache must not be touched; the waiting caller still gets the
    // bytes.
    if (!*alive) co_return bytes;
    if (bytes && !bytes->isEmpty()) m_appsFields.appIcons[key] = *bytes;
    // Without an icon the next ask tries again.
    if (!m_appsFields.appIcons.contains(key)) m_appsFields.appIconLoads.erase(key);
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> HomeScreenState::loadAppIcon(InstalledApp app) {
    // Sources are tried from cheapest to dearest: the cache, the icon the app carries, a load
    // already under way, then a new load. An empty icon counts as none.
    const QString key = app.id.toLower();
    const auto cached = m_appsFields.appIcons.find(key);
    if (cached != m_appsFields.appIcons.end() && !cached->second.isEmpty()) {
        std::optional<QByteArray> bytes = cached->second;
        co_return bytes;
    }
    if (app.iconBytes && !app.iconBytes->isEmpty()) {
        m_appsFields.appIcons[key] = *app.iconBytes;
        std::optional<QByteArray> bytes = app.iconBytes;
        co_return bytes;
    }
    std::shared_ptr<SharedTask<std::optional<QByteArray>>> load;
    const auto pending = m_appsFields.appIconLoads.find(key);
    if (pending != m_appsFields.appIconLoads.end()) {
        // Callers asking during a load join it, so one app is not loaded twice at the same time.
        load = pending->second;
    } else {
        // The load starts running right here. If it ends at once without an icon, its erase has
        // already run; storing it afterwards would hand that empty result to later callers and
        // block the retry.
        load = std::make_shared<SharedTask<std::optional<QByteArray>>>(
            loadIconIntoCache(std::move(app)));
        // A load that finished at once has nothing left to share.
        if (!load->isDone()) m_appsFields.appIconLoads[key] = load;
    }
    // The local pointer keeps the load alive even when the finished load erases its own map entry.
    co_return co_await load->wait();
}

QCoro::Task<std::optional<QStringList>> HomeScreenState::showAppPicker(InstalledAppsPage firstPage,
                                                                       QStringList selected,
                                                                       AppBypassMode mode) {
    // No view reads like a picker closed without a choice.
    if (!m_view) co_return std::nullopt;
    co_return co_await m_view->showAppPicker(std::move(firstPage), std::move(selected), mode);
}

QCoro::Task<std::optional<BypassSettingsDraft>> HomeScreenState::showBypassEditor(
    BypassSettingsDraft current) {
    if (!m_view) co_return std::nullopt;
    co_return co_await m_view->showBypassEditor(std::move(current));
}

QCoro::Task<void> HomeScreenState::connectVpn(bool autoReconnect) {
    co_await m_driver->connect(autoReconnect);
}

QCoro::Task<void> HomeScreenState::prewarmSelectedServer() {
    co_await m_driver->prewarmSelectedServer();
}

void HomeScreenState::cancelAutoReconnect() { m_driver->cancelAutoReconnect(); }
void HomeScreenState::setConnectingState() { m_driver->setConnecting(); }
void HomeScreenState::setDisconnectedState() { m_driver->setDisconnected(); }
// The same field is reset on sign-out in onAuthStateChanged.
void HomeScreenState::clearLastPrewarmedServer() { m_fields.prewarmedServerId.reset(); }

}  // namespace zavro
