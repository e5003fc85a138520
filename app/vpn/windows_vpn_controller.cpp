/*
 * Holds the controller's shared ground: its single instance, the chain that runs operations one
 * after another, its queued signals, error classification and the bridge to the native channel. An
 * operation takes its generation when it is requested, waits for the previous link and one more
 * event loop turn, and is skipped if its generation is outdated by then. Network-changing commands
 * pass an allowlist before they reach the channel. The reads for the conflict check can be started
 * early and collected later, with their failures held back until the check's own step.
 */
#include "app/vpn/windows_vpn_controller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "app/core/console_log.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/vpn/vpn_errors.h"
#include "app/vpn/vpn_start_planning.h"

namespace zavro {

namespace {

WindowsVpnController* g_instance = nullptr;

// Resumes the awaiting coroutine from the event loop. When the context object is gone first the
// coroutine is never resumed (its frame is leaked rather than run against a dead controller).
struct LaterTurn {
    QObject* context;
    // Suspends even when there is nothing to wait for; this is what forces a trip through the
    // event loop.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        QMetaObject::invokeMethod(
            context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// The fragments must be lower case, because only the text searched is lowered.
bool containsAny(const QString& lowered, std::initializer_list<const char*> fragments) {
    for (const char* fragment : fragments) {
        if (lowered.contains(QLatin1String(fragment))) return true;
    }
    return false;
}

}  // namespace

QString WindowsVpnSettings::defaultProgramDir() { return QCoreApplication::applicationDirPath(); }

WindowsVpnController::WindowsVpnController(MethodChannel& channel, Clock& clock,
                                           TimerFactory& timers, WindowsVpnTimings timings,
                                           WindowsVpnSettings settings, QObject* parent)
    : QObject(parent),
      m_channel(channel),
      m_clock(clock),
      m_timers(timers),
      m_timings(timings),
      m_settings(std::move(settings)),
      m_operationChain(std::make_shared<ChainLink>()) {
    // The chain starts with a finished link, so the first operation has no predecessor to wait
    // for.
    m_operationChain->done = true;
    setConnectRoad({});
}

WindowsVpnController::~WindowsVpnController() {
    // A released controller can be destroyed after a new instance was made; the comparison keeps
    // it from clearing the newer pointer.
    if (g_instance == this) g_instance = nullptr;
}

WindowsVpnController* WindowsVpnController::instance() { return g_instance; }

WindowsVpnController& WindowsVpnController::createInstance(MethodChannel& channel,
                                                           WindowsVpnTimings timings, Clock& clock,
                                                           TimerFactory& timers,
                                                           WindowsVpnSettings settings) {
    // The arguments count only when no instance exists. Later calls return the present controller
    // and ignore what they were given, until releaseInstance clears the pointer.
    if (!g_instance)
        g_instance = new WindowsVpnController(channel, clock, timers, timings, std::move(settings));
    return *g_instance;
}

void WindowsVpnController::releaseInstance(const MethodChannel& channel) {
    WindowsVpnController* released = g_instance;
    // A release for a channel this controller does not forward to is ignored, so a late release
    // cannot take down a controller that belongs to another channel.
    if (!released || !released->m_channel.forwardsTo(channel)) return;
    // The channel is closed and both timers are stopped before the pointer is cleared, so the old
    // controller is quiet by the time createInstance can make another.
    released->m_channel.close();
    released->cancelWatchdog();
    released->cancelKeepAlive();
    g_instance = nullptr;
    // Kept until the application object goes, when no event can resume that work any more.
    released->setParent(QCoreApplication::instance());
}

// --- Operation chain ---------------------------------------------------------------------------

QCoro::Task<void> WindowsVpnController::awaitTurn(std::shared_ptr<ChainLink> previous) {
    // The awaiter holds a raw pointer. The shared pointer parameter lives in this coroutine's
    // frame and keeps the link alive during the wait.
    detail::OutcomeAwaiter<void> finished{previous.get()};
    co_await finished;
    // Queued bodies never start inside their caller: a caller may take several generations
    // before any of their bodies runs.
    LaterTurn turn{this};
    co_await turn;
}

QCoro::Task<void> WindowsVpnController::enqueueNewGeneration(
    std::function<QCoro::Task<void>(Generation)> body) {
    // Taken now and not when the body runs, so a later request can outdate this one while it is
    // still queued.
    const Generation mine = takeGeneration();
    // The lambda is a plain function and not a coroutine: runIfCurrent copies the body into its
    // own frame, so nothing refers to the lambda's captures once the call returns.
    return enqueue<void>(
        [this, mine, body = std::move(body)] { return runIfCurrent(this, mine, body); });
}

QCoro::Task<void> WindowsVpnController::runIfCurrent(
    WindowsVpnController* self, Generation mine,
    std::function<QCoro::Task<void>(Generation)> body) {
    // An outdated operation ends normally, without an error, so whoever awaits it cannot tell from
    // the result that the body was skipped.
    if (!self->isCurrentGeneration(mine)) co_return;
    co_await body(mine);
}

// --- Streams -----------------------------------------------------------------------------------

void WindowsVpnController::publishLater(std::function<void()> emitter) {
    // Listeners run from the event loop and not inside the code that publishes, so they cannot
    // re-enter a half-finished operation. Emissions still queued when the controller is destroyed
    // are dropped.
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

void WindowsVpnController::publishConnected(bool value) {
    publishLater([this, value] { emit connectedStream(value); });
}

void WindowsVpnController::publishUnexpectedStop() {
    publishLater([this] { emit unexpectedStopStream(); });
}

// --- Helpers -----------------------------------------------------------------------------------

void WindowsVpnController::cancelWatchdog() {
    // Does nothing when no timer is set, so repeated cancels are harmless.
    if (watchdogTimer) watchdogTimer->stop();
    watchdogTimer.reset();
}

void WindowsVpnController::cancelKeepAlive() {
    if (keepAliveTimer) keepAliveTimer->stop();
    keepAliveTimer.reset();
}

void WindowsVpnController::markUserStop() {
    // The flag is set at once and the signal is queued: code that tests the flag sees the stop
    // before listeners hear of it.
    userStopRequested = true;
    publishLater([this] { emit userStopStream(); });
}

void WindowsVpnController::clearUserStop() { userStopRequested = false; }

QString WindowsVpnController::generatedAdapterAlias() const {
    // The last four digits of the clock in milliseconds, padded with zeros: a time ending in 0042
    // gives "Zavro VPN 0042". The suffix repeats every ten seconds, so it is not a unique id.
    const qint64 suffix = m_clock.nowMsSinceEpoch() % 10000;
    return QStringLiteral("Zavro VPN %1").arg(suffix, 4, 10, QLatin1Char('0'));
}

QString WindowsVpnController::resolveAdapterAlias() {
    // Routes kept by the kill switch stay on the adapter that holds them.
    if (killSwitchEngaged && isOwnAdapterAlias(adapterAlias)) return adapterAlias.trimmed();
    return QString::fromLatin1(kDefaultAdapterAlias);
}

// Derives a stable tunnel address from the alias, so the same adapter name gets the same address
// each time. Different aliases can still share one.
QString WindowsVpnController::tunAddressesForAlias(const QString& alias) {
    std::uint32_t h = 0;
    // Reducing at each step keeps h below 65536, so the product fits 32 bits and h >> 8 fits one
    // address byte.
    for (const QChar unit : alias) h = (h * 31 + unit.unicode()) % 65536;
    // The mask clears the two host bits of a /30 and the 1 picks its first usable host. For "AB",
    // h is 65 * 31 + 66 = 2081, giving third byte 8 and last byte 33, in the block 32 to 35.
    return QStringLiteral("172.19.%1.%2/30").arg(h >> 8).arg((h & 252) | 1);
}

QCoro::Task<void> WindowsVpnController::prepareTunConfig(XrayConfig& config,
                                                         std::optional<QString> alias) {
    // The preparer lives in this coroutine's frame until the await ends. The configuration is
    // taken by reference, so the caller must keep it alive until the task is done.
    TunConfigPreparer preparer(*this, *m_portBinder);
    co_await preparer.prepareTunConfig(config, std::move(alias));
}

bool WindowsVpnController::isHelperUnavailableError(const QString& error) {
    return containsAny(error.toLower(), {"helper_unavailable", "helper is not running",
                                         "windows helper is not running"});
}

bool WindowsVpnController::isReservedPortError(const QString& error) {
    const QString lowered = error.toLower();
    const bool bind = lowered.contains(QLatin1String("bind"));
    // "bind" alone is too common to count, so it needs a listen fragment beside it; the two socket
    // messages are enough by themselves.
    return (bind && containsAny(lowered, {"listen udp", "listen tcp"})) ||
           containsAny(lowered, {"address already in use", "access a socket in a way forbidden"});
}

bool WindowsVpnController::isLibXrayAlreadyInitialized(const QString& error) {
    return containsAny(error.toLower(),
                       {"initialization has already been completed", "intialization operation",
                        "already running", "already initialized"});
}

bool WindowsVpnController::isAdapterStartError(const QString& error) {
    return containsAny(error.toLower(), {"wintun", "adapter", "tun device"});
}

QString WindowsVpnController::startErrorMessage(const QString& error) const {
    const QString lowered = error.toLower();
    const QString head = QStringLiteral("Не удалось запустить VPN: ") + error;
    // Tested before the driver case, so an error naming both wintun and a denied access gets the
    // helper advice, not the driver advice.
    if (containsAny(lowered, {"access denied", "access is denied", "permission denied"})) {
        return head +
               QStringLiteral(
                   ".\n\nУстановите или восстановите Zavro VPN Helper в настройках, затем "
                   "повторите подключение. UI не должен запускаться от имени администратора.");
    }
    if (!containsAny(lowered, {"wintun", "driver"})) return head;
    return head +
           QStringLiteral(
               ".\n\nУстановите WinTun драйвер и убедитесь, что файл wintun.dll лежит рядом с "
               "zavro_vpn.exe.\nОфициальный пакет: ") +
           m_settings.wintunDownloadUrl;
}

// --- Channel bridge ----------------------------------------------------------------------------

QCoro::Task<ChannelValue> WindowsVpnController::invokeChannel(std::string method,
                                                              ChannelValue arguments) {
    // Forwards without the allowlist check that sendCommand makes.
    return m_channel.invoke(std::move(method), std::move(arguments));
}

QCoro::Task<ChannelValue> WindowsVpnController::sendCommand(WindowsNetworkCommand command) {
    // Runs inside the coroutine, so a refusal reaches the caller when it awaits the task, and the
    // channel is not called.
    WindowsNetworkCommands::ensureAllowed(command);
    co_return co_await m_channel.invoke(command.method, command.args);
}

QCoro::Task<ChannelValue> WindowsVpnController::sendCommandWithoutArguments(
    WindowsNetworkCommand command) {
    WindowsNetworkCommands::ensureAllowed(command);
    // Sends null, where sendCommand would send the command's empty argument object.
    co_return co_await m_channel.invoke(command.method, nullptr);
}

QStringList WindowsVpnController::dnsServerPair() const {
    QStringList pair;
    const TunDnsServers& servers = m_settings.dnsServers
                                       ? *m_settings.dnsServers
                                       : XrayDeploymentSettings::current().tunDnsServers;
    for (const std::string& address : servers.addresses) {
        // A colon marks an IPv6 address, which is skipped. The configured order is kept and the
        // search stops at two, so the result can hold fewer than two entries if the settings have
        // too few IPv4 servers.
        if (address.find(':') != std::string::npos) continue;
        pair.append(QString::fromStdString(address));
        if (pair.size() == 2) break;
    }
    return pair;
}

namespace {

// The rows of a snapshot method, each map through `fromMap`; an answer that is no list is an
// empty snapshot.
template <typename Entry>
QCoro::Task<std::vector<Entry>> fetchSnapshot(MethodChannel& channel, std::string method) {
    std::vector<Entry> rows;
    const ChannelValue answer = co_await channel.invoke(method);
    if (!answer.is_array()) co_return rows;
    for (const ChannelValue& row : answer) {
        // One malformed row fails the whole snapshot instead of being skipped, so a partial table
        // is not mistaken for a complete one.
        if (!row.is_object()) throw VpnFormatError(method + " answered a row that is no map");
        rows.push_back(Entry::fromMap(row));
    }
    co_return rows;
}

// A failed read is logged after `failurePrefix` and gives an empty snapshot.
template <typename Entry>
QCoro::Task<std::vector<Entry>> snapshotOrLogged(QCoro::Task<std::vector<Entry>> read,
                                                 QString failurePrefix) {
    try {
        // Covers both a failed call and a malformed row. The caller gets an empty list either way
        // and only the log tells it from a table with no rows.
        co_return co_await std::move(read);
    } catch (...) {
        consoleLine(failurePrefix + describeException(std::current_exception()));
    }
    co_return std::vector<Entry>{};
}

// Used by both the direct snapshots and the early reads, as are the log prefixes below, so the two
// roads ask the same methods and log alike.
const char* const kRouteSnapshot = "getRouteSnapshot";
const char* const kDnsSnapshot = "getDnsSnapshot";

QString routeSnapshotFailure() {
    return QStringLiteral("⚠️ Could not inspect Windows routes for VPN conflicts: ");
}

QString dnsSnapshotFailure() {
    return QStringLiteral("⚠️ Could not inspect Windows DNS for VPN conflicts: ");
}

}  // namespace

QCoro::Task<std::vector<RouteEntry>> WindowsVpnController::getRouteSnapshot() {
    return snapshotOrLogged(fetchSnapshot<RouteEntry>(m_channel, kRouteSnapshot),
                            routeSnapshotFailure());
}

QCoro::Task<std::vector<DnsSnapshotEntry>> WindowsVpnController::getDnsSnapshot() {
    return snapshotOrLogged(fetchSnapshot<DnsSnapshotEntry>(m_channel, kDnsSnapshot),
                            dnsSnapshotFailure());
}

// Uses the raw fetches and not getRouteSnapshot or getDnsSnapshot, so a failure stays in its task
// until precheckRouteConflicts waits for it.
std::shared_ptr<WindowsConnectCheckReads> WindowsVpnController::startConnectCheckReads() {
    // Tasks start when made: the runner gets the three reads in the checks' own order.
    auto routes = fetchSnapshot<RouteEntry>(m_channel, kRouteSnapshot);
    auto dns = fetchSnapshot<DnsSnapshotEntry>(m_channel, kDnsSnapshot);
    auto helper = helperReadyAsRead();
    auto reads = std::make_shared<WindowsConnectCheckReads>(std::move(routes), std::move(dns),
                                                            std::move(helper));
    // A fast reconnect's first steps greet the warm core and warm the remote path through it:
    // they go on meanwhile too.
    if (xrayWarm && warmConfig) reads->warmSocksPort = socksInboundPort(*warmConfig);
    // Without a warm core, or without a SOCKS port in its configuration, both probe fields stay
    // unset.
    if (reads->warmSocksPort) {
        // Shared, because the remote path probe below waits for this same greeting. It is given
        // only the timeout of the fast reconnect wait, 220 ms by default, not its attempts or
        // pause.
        reads->warmProxyGreeted = std::make_shared<SharedTask<bool>>(m_probes->probeSocksGreeting(
            *reads->warmSocksPort, m_timings.connect.fastReconnectProxyWait.timeout));
        reads->warmPathAnswered = std::make_shared<SharedTask<bool>>(
            probeRemotePathAfter(reads->warmProxyGreeted, *reads->warmSocksPort));
    }
    return reads;
}

QCoro::Task<void> WindowsVpnController::precheckRouteConflicts(
    std::shared_ptr<WindowsConnectCheckReads> reads) {
    if (!reads) {
        // No early reads were started, so the check makes its own.
        co_await checkRouteConflicts();
        co_return;
    }
    // The controller can be destroyed while this coroutine is suspended. The pointer is tested
    // after both waits, before any member is used, and a lost controller ends the check without a
    // verdict.
    const QPointer<WindowsVpnController> self(this);
    // Failed reads are logged here, at the check's own step, as its own reads would be.
    const std::vector<RouteEntry> routes =
        co_await snapshotOrLogged(reads->routes.wait(), routeSnapshotFailure());
    if (!self) co_return;
    // Both reads are already under way, so waiting for them in turn costs about as long as the
    // slower one and keeps the log lines in a fixed order.
    const std::vector<DnsSnapshotEntry> dns =
        co_await snapshotOrLogged(reads->dns.wait(), dnsSnapshotFailure());
    if (!self) co_return;
    reportRouteConflicts(routes, dns, {});
}

}  // namespace zavro
