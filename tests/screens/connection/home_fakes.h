/*
 * Wires a HomeScreenState to in-memory dependencies and records what it asks of them. A test sets
 * answers on the view, the controller or the fixture, calls startState, and then moves time with
 * step; delays inside the fakes end only when that clock advances. Each step finishes with pump,
 * which gives resumed work time to run. Counters and string logs show what was called and in what
 * order, and f() reads the fields that result.
 */
#pragma once

// Stand-ins around the home screen state: a recording view, a scripted VPN controller with its
// streams, and a session whose status the test sets. Time runs on a ManualClock.

#include "app/core/ui/completer.h"
#include "app/screens/connection/home_screen_state.h"
#include "tests/core/prefs_fixture.h"

#include <QStringList>

#include <functional>

namespace zavro::screens_test {

using namespace std::chrono_literals;

// Dialogs, sheets and pages append to events, so their order can be checked across kinds; snack
// bars and banners have lists of their own. Answers come from the fields below and are given
// without waiting, except for a plans sheet held open by holdPlans.
class FakeView : public HomeScreenView {
public:
    const AppLocalizations& localizations() const override {
        // Looked up on each call, so a test can change language midway and the next read follows
        // it.
        return lookupAppLocalizations(AppLocale::language(language));
    }
    void refresh() override { ++refreshes; }
    void showSnackBar(const QString& text, Millis duration, bool replaceCurrent,
                      bool alert) override {
        // Texts pile up in the list, but duration, replacement and alert are kept for the latest
        // snack bar only.
        snacks << text;
        lastDuration = duration;
        lastReplaced = replaceCurrent;
        lastAlert = alert;
    }
    void showWarningBanner(const QString& text) override { banners << text; }
    QCoro::Task<std::optional<bool>> showHelperConsentDialog() override {
        events << QStringLiteral("consent");
        // Unset by default, so a test that gives no answer returns nullopt, which stays distinct
        // from false.
        co_return consentAnswer;
    }
    QCoro::Task<std::optional<bool>> showVpnConflictDialog(QString details) override {
        events << QStringLiteral("conflict:") + details;
        co_return conflictAnswer;
    }
    QCoro::Task<void> showConnectionUnstableDialog(QString text) override {
        events << QStringLiteral("unstable:") + text;
        co_return;
    }
    QCoro::Task<std::optional<ServerEntry>> showLocationPicker() override {
        events << QStringLiteral("picker");
        // The pick is copied, so it stays set and a second opening gives the same server.
        co_return std::optional<ServerEntry>(pick);
    }
    QCoro::Task<void> showPlansSheet(std::shared_ptr<PlansSheetContext> sheet) override {
        events << QStringLiteral("plans");
        // Stored before the wait below, so a test can reach the sheet's context while the sheet is
        // still open.
        plansSheet = std::move(sheet);
        // The completer belongs to the test and has to outlive this wait. A null pointer lets the
        // sheet close at once.
        if (holdPlans) co_await *holdPlans;
    }
    QCoro::Task<void> showCheckoutSheet(CheckoutSheetInputs inputs) override {
        events << QStringLiteral("checkout");
        checkout = std::move(inputs);
        co_return;
    }
    void closeTopSheet() override { events << QStringLiteral("close-sheet"); }
    QCoro::Task<void> openProfile(bool openTopUp, bool openAccountSecurity) override {
        // The flags are written as digits: top-up without account security gives "profile:10".
        events << QStringLiteral("profile:%1%2").arg(openTopUp).arg(openAccountSecurity);
        co_return;
    }
    QCoro::Task<void> openSettings() override {
        events << QStringLiteral("settings");
        co_return;
    }
    bool isCurrentRoute() const override { return topmost; }

    QString language = QStringLiteral("en");
    int refreshes = 0;
    QStringList snacks;
    Millis lastDuration{0};
    bool lastReplaced = false;
    bool lastAlert = false;
    QStringList banners;
    QStringList events;
    std::optional<bool> consentAnswer;
    std::optional<bool> conflictAnswer;
    std::optional<ServerEntry> pick;
    std::shared_ptr<PlansSheetContext> plansSheet;
    std::optional<CheckoutSheetInputs> checkout;
    // While set, the plans sheet stays open until it completes.
    ui::Completer<bool>* holdPlans = nullptr;
    bool topmost = true;
};

// A scripted controller whose connected flag changes only once the delay of a connect or
// disconnect has passed on the given timers. It does not emit its streams by itself; a test emits
// them when the state should hear of a change.
class FakeVpn : public HomeVpnController {
public:
    explicit FakeVpn(TimerFactory& timers) : m_timers(timers) {}

    bool isConnected() const override { return up; }
    std::optional<QString> adapterAlias() const override { return QStringLiteral("ZavroTun"); }
    // Reports only what the test has set; a user disconnect below is logged but does not raise
    // this flag.
    bool userStopRequested() const override { return userStop; }
    QCoro::Task<void> connect(XrayConfig) override {
        // Logged before the delay, so the log gives the order of requests and also holds connects
        // that fail later.
        calls << QStringLiteral("connect");
        co_await delay(m_timers, connectTakes);
        // Errors strike after the delay, and each connect uses up one entry. With {"busy", ""} the
        // first connect throws and the second succeeds; once the list is empty, connects succeed.
        // A throw leaves the connected flag as it was.
        if (!connectErrors.isEmpty()) {
            const QString error = connectErrors.takeFirst();
            if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        }
        up = true;
    }
    QCoro::Task<void> disconnect(bool userInitiated) override {
        // The two spellings let a test tell a stop by the user from one made by the program.
        calls << (userInitiated ? QStringLiteral("disconnect:user") : QStringLiteral("disconnect"));
        co_await delay(m_timers, disconnectTakes);
        up = false;
    }
    QCoro::Task<void> repairNetworkState() override {
        calls << QStringLiteral("repair");
        co_return;
    }
    QCoro::Task<void> prewarm(XrayConfig) override { co_return; }
    // No reads are gathered. The two checks below that take the pointer ignore it, so null does no
    // harm here.
    ConnectCheckReadsPtr startConnectCheckReads() override { return nullptr; }
    QCoro::Task<void> checkRouteConflicts(ConnectCheckReadsPtr) override { co_return; }
    // The helper is ready at once, so a connect is not held up by its installation unless a test
    // replaces this.
    QCoro::Task<bool> isHelperReady(ConnectCheckReadsPtr) override { co_return true; }
    QCoro::Task<bool> waitForHelperReady() override { co_return true; }
    QCoro::Task<bool> installHelperService() override { co_return true; }

    bool up = false;
    bool userStop = false;
    Millis connectTakes{100};
    Millis disconnectTakes{100};
    // One entry per connect: an error text, or empty for success.
    QStringList connectErrors;
    QStringList calls;

private:
    // Held by reference, so the factory must outlive this object.
    TimerFactory& m_timers;
};

class FakeSession : public HomeSession {
public:
    enum class Status { unauthenticated, authorized, noSubscription };

    bool isAuthorized() const override { return status == Status::authorized; }
    bool hasNoSubscription() const override { return status == Status::noSubscription; }
    bool isUnauthenticated() const override { return status == Status::unauthenticated; }
    TrafficQuotaState traffic() const override { return quota; }
    QCoro::Task<void> refreshSession() override { co_return; }
    QCoro::Task<void> backgroundCheck() override { co_return; }
    // The status is stored before the signal, so a slot that asks isAuthorized already sees the
    // new value. Assigning the field directly changes it without telling anyone.
    void set(Status next) {
        status = next;
        emit statusChanged();
    }

    Status status = Status::authorized;
    TrafficQuotaState quota;
};

// The defaults describe a server that can be connected to and has quota left. The id is written as
// a string: serverMap(1, "DE") has id "1" and name "Server 1".
inline Json serverMap(int id, const char* code, const char* mode = "STANDARD",
                      bool connectable = true, bool quotaExceeded = false) {
    return Json{{"id", std::to_string(id)},
                {"name", std::string("Server ") + std::to_string(id)},
                {"code", code},
                {"mode", mode},
                {"connectable", connectable},
                {"quota_limit_exceeded", quotaExceeded}};
}

inline InstalledApp installedApp(const QString& id, const QString& name) {
    InstalledApp app;
    app.id = id;
    app.name = name;
    // The detail repeats the id; a test that needs another one sets it afterwards.
    app.detail = id;
    return app;
}

// Namespace-scope constants have internal linkage in C++, so each source file that includes this
// header gets its own copy without a clash.
const QString kAlphaApp = QStringLiteral(R"(C:\Apps\Alpha\alpha.exe)");
const QString kBetaApp = QStringLiteral(R"(C:\Apps\Beta\beta.exe)");

inline XrayConfig routeConfig(int port) {
    // The explicit Json::array calls matter: a brace list made only of string-keyed pairs becomes
    // an object, and empty braces would become null instead of an empty list.
    return Json{
        {"outbounds", Json::array({{{"tag", "proxy"},
                                    {"protocol", "vless"},
                                    {"settings",
                                     {{"vnext", Json::array({{{"address", "127.0.0.1"},
                                                              {"port", port},
                                                              {"users", Json::array()}}})}}}}})}};
}

// A home screen state over the fakes; nothing leaves the machine and time stands still.
class HomeStateTest : public testing::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        // Two servers are there by default. A test that needs others replaces maps before
        // startState, because the first load copies them.
        maps = {serverMap(1, "DE"), serverMap(2, "FR")};
    }

    // Hands out pointers to the fixture's members and lambdas that capture the fixture, so a state
    // built from this must not outlive it.
    HomeScreenDependencies dependencies() {
        HomeScreenDependencies deps;
        deps.controller = &vpn;
        deps.session = &session;
        deps.speedMonitor = &monitor;
        deps.reachability = &reachability;
        deps.links = &links;
        deps.loadServerMaps = [this]() -> QCoro::Task<std::vector<Json>> {
            ++loads;
            std::vector<Json> copy = maps;  // the list stays for the next load
            co_return copy;
        };
        deps.requestRouteConfig = [](RouteConfigQuery) -> QCoro::Task<XrayConfig> {
            co_return routeConfig(9);
        };
        deps.probe = [](QString, int port) -> QCoro::Task<ReachabilityResult> {
            // Latency is derived from the port, so it is repeatable and can be told apart between
            // servers: port 443 gives 43 + 30 = 73 ms.
            co_return ReachabilityResult{port % 100 + 30, true};
        };
        deps.listInstalledApps = [this]() -> QCoro::Task<std::vector<InstalledApp>> {
            ++listings;
            std::vector<InstalledApp> copy = installed;
            co_return copy;
        };
        deps.installedAppsPage = [this](int page, QString query) -> QCoro::Task<InstalledAppsPage> {
            // Search and paging run through the program's own pageOf over the fake list, and they
            // do not raise listings.
            co_return InstalledAppsDiscovery::pageOf(installed, page, query);
        };
        deps.loadIconBytes = [this](InstalledApp app) -> QCoro::Task<std::optional<QByteArray>> {
            // Counted before the delay, so a load that is still waiting already shows in the
            // count.
            ++iconLoads;
            const QString key = app.id.toLower();
            if (iconTakes.count() > 0) co_await delay(clock, iconTakes);
            // Keys keep the letters the test wrote, so a direct lookup with the lower-case id
            // would miss them. The scan lowers both sides instead.
            for (auto it = iconBytes.begin(); it != iconBytes.end(); ++it)
                if (it.key().toLower() == key) co_return std::optional<QByteArray>(it.value());
            co_return std::nullopt;
        };
        deps.timers = &clock;
        deps.clock = &clock;
        return deps;
    }

    // Makes, attaches and starts the state, then lets its first loads finish.
    void startState() {
        state = std::make_unique<HomeScreenState>(dependencies());
        // The view is attached before start, so whatever start sets off already has one to talk
        // to.
        state->attach(&view);
        state->start();
        // The checks read through this pointer, so a test that builds a second state can aim it
        // there.
        subject = state.get();
        pump();
    }

    void pump() {
        // The condition is never true, so this spins for the full limit while the fake clock
        // stands still.
        testing::spinUntil([] { return false; }, 20);
    }
    void step(Millis by) {
        // The clock moves first, so that the timers now due have fired before pump lets their
        // waiting coroutines carry on.
        clock.advance(by);
        pump();
    }
    // Steps test time through a connect, then waits in real time for its end: the last server
    // is written to the preferences file on a worker, which a loaded machine can hold up.
    bool stepUntilConnected(int steps = 10) {
        // Ends early once connected. The default of 10 steps covers 1 s of fake time, well above
        // the 100 ms a fake connect takes.
        for (int i = 0; i < steps && !f().connected; ++i) step(std::chrono::milliseconds(100));
        return testing::spinUntil([&] { return f().connected; });
    }
    // Valid only after startState, as the pointer is null until then.
    const HomeScreenFields& f() const { return subject->state(); }

    // Has to stay the first member: the controller and the monitors below take references to it,
    // and members are built in order of declaration and destroyed in reverse.
    ManualClock clock;
    FakeView view;
    FakeVpn vpn{clock};
    FakeSession session;
    ConnectionSpeedMonitor monitor{{}, {}, clock, clock};
    BackendReachabilityMonitor reachability{QStringLiteral("127.0.0.1"), 9, {}, clock, clock};
    InAppLinks links;
    std::vector<Json> maps;
    int loads = 0;
    std::vector<InstalledApp> installed{installedApp(kAlphaApp, "Alpha"),
                                        installedApp(kBetaApp, "Beta")};
    int listings = 0;
    int iconLoads = 0;
    Millis iconTakes{0};
    QMap<QString, QByteArray> iconBytes;
    // Declared after the fakes it points to, so it is destroyed before them.
    std::unique_ptr<HomeScreenState> state;
    // The state the checks read.
    HomeScreenState* subject = nullptr;
};

}  // namespace zavro::screens_test
