/*
 * Drives AppsPanel through a fake port, and AppPickerState through a page loader whose answers the
 * test releases by hand. The port's actions and several of the panel's dependency callbacks append
 * text to one shared list, so a test can compare the order of effects across both. Settings go
 * through the real SettingsStore and are read back from the preferences file. A coroutine is
 * either run to its end with awaitTask, or begun with start() and left suspended while the test
 * decides which answer arrives first.
 */
#include "app/vpn/apps_panel.h"
#include "app/vpn/app_picker_state.h"

#include "tests/core/prefs_fixture.h"
#include "tests/vpn/fake_home_screen.h"

#include <gtest/gtest.h>

#include <deque>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::start;
using vpn_test::FakeHomeScreen;

// Raw strings keep the backslashes single. The whole path is the app's id, so these exact values
// are expected back from the stored exclusion list.
const QString kAppA = QStringLiteral(R"(C:\Apps\Alpha\alpha.exe)");
const QString kAppB = QStringLiteral(R"(C:\Apps\Beta\beta.exe)");

// The id doubles as the detail text; fields not set here keep their defaults.
InstalledApp app(const QString& id, const QString& name) {
    InstalledApp a;
    a.id = id;
    a.name = name;
    a.detail = id;
    return a;
}

// A release switch a fake operation waits on.
struct Gate {
    bool open = false;
    // Polls once a millisecond on the system timers, so it moves on only while the event loop
    // runs, and an opened gate is noticed at the next poll. A gate that is already open finishes
    // without suspending. The coroutine reads `open` through this object, so the gate must outlive
    // the wait.
    QCoro::Task<void> wait() {
        while (!open) co_await delay(systemTimers(), 1ms);
    }
};

// Its members are public because tests script the dialogs through `pick` and `draft`, set up
// `panel`, and read `events` afterwards. `home` is held by reference and must outlive the port.
class FakePanelPort : public AppsPanelPort {
public:
    explicit FakePanelPort(FakeHomeScreen& home) : home(home) {}
    HomeScreenPort& screen() override { return home; }
    AppsPanelFields& panelFields() override { return panel; }
    // Keeps the given apps in order and appends a placeholder, named by its id, for each excluded
    // id that is not among them, ignoring case. With Alpha and Beta given and C:\Gone\old.exe
    // excluded, three entries come back.
    std::vector<InstalledApp> mergeSelectedApps(const std::vector<InstalledApp>& apps) override {
        std::vector<InstalledApp> merged = apps;
        for (const QString& id : panel.excludedApps) {
            const bool present = std::any_of(apps.begin(), apps.end(), [&](const InstalledApp& a) {
                return a.id.toLower() == id.toLower();
            });
            if (!present) merged.push_back(app(id, id));
        }
        return merged;
    }
    QCoro::Task<std::optional<QByteArray>> loadAppIcon(InstalledApp a) override {
        events << "icon:" + a.name;
        co_return std::nullopt;
    }
    // The event records how many items the first page carried and under which mode the picker
    // opened. An unset `pick` is returned as nullopt, while an empty list is a real answer.
    QCoro::Task<std::optional<QStringList>> showAppPicker(InstalledAppsPage first, QStringList,
                                                          AppBypassMode mode) override {
        events
            << QStringLiteral("picker:%1:%2").arg(first.items.size()).arg(appBypassModeName(mode));
        co_return std::optional<QStringList>(pick);
    }
    QCoro::Task<std::optional<BypassSettingsDraft>> showBypassEditor(BypassSettingsDraft) override {
        events << "editor";
        co_return std::optional<BypassSettingsDraft>(draft);
    }
    QCoro::Task<void> connectVpn(bool autoReconnect) override {
        // The flag is written as a number, so a call with true reads "connect:1".
        events << QStringLiteral("connect:%1").arg(autoReconnect);
        co_return;
    }
    QCoro::Task<void> prewarmSelectedServer() override {
        events << "prewarm";
        co_return;
    }
    void cancelAutoReconnect() override { events << "cancel-auto-reconnect"; }
    // Raises only the busy flag and leaves `connected` as it was, whereas setDisconnectedState
    // below clears both.
    void setConnectingState() override {
        home.f.busy = true;
        events << "connecting";
    }
    void setDisconnectedState() override {
        home.f.connected = false;
        home.f.busy = false;
        events << "disconnected";
    }
    void clearLastPrewarmedServer() override { events << "forget-prewarm"; }

    FakeHomeScreen& home;
    AppsPanelFields panel;
    std::optional<QStringList> pick;
    std::optional<BypassSettingsDraft> draft;
    QStringList events;
};

class AppsPanelTest : public testing::PrefsTest {
protected:
    void SetUp() override {
        PrefsTest::SetUp();
        // A server has to be selected, since applyRoutingChange does nothing without one.
        home.f.selectedServer = ServerEntry::fromJson(
            Json{{"id", "7"}, {"name", "Frankfurt"}, {"code", "DE"}, {"mode", "STANDARD"}});
        // The 12 s disconnect limit is measured on the manual clock. No test here advances it, so
        // the limit cannot run out during a slow run.
        panel = std::make_unique<AppsPanel>(AppsPanelDependencies{
            .port = port,
            .settings = SettingsStore::instance(),
            .listInstalledApps = [this]() -> QCoro::Task<std::vector<InstalledApp>> {
                // Thrown inside the coroutine, so the panel meets the error when it awaits the
                // task and not when it calls the function.
                if (listFails) throw std::runtime_error("discovery failed");
                co_return std::vector<InstalledApp>(installed);
            },
            .installedAppsPage = [this](int page, QString query) -> QCoro::Task<InstalledAppsPage> {
                port.events << QStringLiteral("page:%1:%2").arg(page).arg(query);
                if (listFails) throw std::runtime_error("discovery failed");
                // Filtering and paging are the production code's own, applied to the test's list.
                co_return InstalledAppsDiscovery::pageOf(installed, page, query);
            },
            .disconnectVpn = [this](bool userInitiated) -> QCoro::Task<void> {
                // Recorded before the possible throw, so a failed stop still shows in the order of
                // events.
                port.events << QStringLiteral("disconnect:%1").arg(userInitiated);
                if (disconnectFails) throw std::runtime_error("helper gone");
                co_return;
            },
            .invalidateWarmXray = [this]() -> QCoro::Task<void> {
                port.events << "invalidate";
                co_return;
            },
            .disconnectLimit = 12s,
            .timers = clock});
    }

    // A missing key, or a file that is not a JSON object, gives a null value. That lets a test
    // tell a setting that was never written from one stored as an empty array.
    Json stored(const char* key) {
        reload();
        const Json file = fileJson();
        return file.is_object() && file.contains(key) ? file[key] : Json();
    }

    // Order matters: `home` is built from `clock` and `port` from `home`. `panel` stands last so
    // that it is destroyed first, before the objects its callbacks use.
    ManualClock clock;
    FakeHomeScreen home{clock};
    FakePanelPort port{home};
    std::vector<InstalledApp> installed{app(kAppA, "Alpha"), app(kAppB, "Beta")};
    bool listFails = false;
    bool disconnectFails = false;
    std::unique_ptr<AppsPanel> panel;
};

TEST_F(AppsPanelTest, PerAppSwitchWhileConnectedShowsTheTextAndStoresNothing) {
    home.f.connected = true;
    awaitTask(panel->setAppRoutingEnabled(true));
    EXPECT_EQ(home.snackMessages, QStringList{"Disconnect to change app rules."});
    EXPECT_EQ(port.panel.appBypassMode, AppBypassMode::disabled);
    // Null shows that the refused switch wrote nothing at all, not even the unchanged mode.
    EXPECT_TRUE(stored("app_bypass_mode").is_null());

    home.f.connected = false;
    awaitTask(panel->setAppRoutingEnabled(true));
    // Switching on from `disabled` selects bypassSelected, both in the file and in the panel's
    // fields.
    EXPECT_EQ(stored("app_bypass_mode"), "bypassSelected");
    EXPECT_EQ(port.panel.appBypassMode, AppBypassMode::bypassSelected);
}

TEST_F(AppsPanelTest, CountryChipWhileConnectedDoesNothing) {
    home.f.connected = true;
    awaitTask(panel->toggleBypassCountry("ru"));
    EXPECT_TRUE(port.panel.bypassCountries.isEmpty());
    // Unlike the per-app switch, the refused chip gives no message.
    EXPECT_TRUE(home.snackMessages.isEmpty());
    EXPECT_TRUE(port.events.isEmpty());

    home.f.connected = false;
    awaitTask(panel->toggleBypassCountry("ru"));
    // The prewarm may still be running when the toggle's own task has finished, so the test waits
    // for its event. If the 2 s pass without it, the comparison of the whole list below fails.
    testing::spinUntil([&] { return port.events.contains("prewarm"); }, 2000);
    EXPECT_EQ(stored("bypass_countries"), "ru");
    // Old warm state is dropped before a new prewarm begins. Comparing the whole list also proves
    // that no connect or disconnect took place while the VPN was off.
    EXPECT_EQ(port.events, (QStringList{"forget-prewarm", "invalidate", "prewarm"}));
}

TEST_F(AppsPanelTest, PickerRefusedWhileDisabledAndMessagesForEmptyOrFailedLists) {
    awaitTask(panel->openAppPicker());
    EXPECT_EQ(home.snackMessages, QStringList{AppsPanel::disabledModeText()});
    EXPECT_TRUE(port.events.isEmpty()) << "nothing loaded";

    port.panel.appBypassMode = AppBypassMode::vpnOnlySelected;
    // With nothing installed and nothing excluded, merging adds no placeholder and the first page
    // stays empty. The failing list that follows must give a different message.
    installed.clear();
    awaitTask(panel->openAppPicker());
    listFails = true;
    awaitTask(panel->openAppPicker());
    EXPECT_EQ(home.snackMessages.mid(1),
              (QStringList{"Could not find installed apps to choose from.",
                           "Could not load the app list. Check system permissions."}));
}

TEST_F(AppsPanelTest, EmptyPickStoresAnEmptyListAndTheShownMode) {
    // The mode stands at disabled, so the picker opens only through the stored selection of a
    // turned-off switch; applying its answer is what is checked here.
    awaitTask(panel->applyPickedApps({}));
    // An empty choice is written as an empty array rather than left out of the file.
    EXPECT_EQ(stored("excluded_apps"), Json::array());
    EXPECT_EQ(stored("app_bypass_mode"), "bypassSelected");

    port.panel.appBypassMode = AppBypassMode::vpnOnlySelected;
    port.panel.excludedApps = {"C:\\Gone\\old.exe"};
    // Four entries shrink to two: "not a path" is dropped, and the upper-case Beta path repeats
    // kAppB. The order of picking survives, so Beta stays ahead of Alpha.
    port.pick = QStringList{kAppB, "not a path", kAppB.toUpper(), kAppA};
    awaitTask(panel->openAppPicker());
    // The first unfiltered page lists the selected app that is gone as a placeholder.
    EXPECT_EQ(port.events.mid(0, 2), (QStringList{"page:1:", "picker:3:vpnOnlySelected"}));
    // The answer replaces the old selection, so the vanished app that was excluded before is gone
    // as well.
    EXPECT_EQ(port.panel.excludedApps, (QStringList{kAppB, kAppA}));
    EXPECT_EQ(stored("excluded_apps"), Json::array({kAppB.toStdString(), kAppA.toStdString()}));
    EXPECT_EQ(stored("app_bypass_mode"), "vpnOnlySelected");
}

TEST_F(AppsPanelTest, ChangeWhileConnectedReconnectsWithoutAUserStop) {
    home.f.connected = true;
    port.panel.excludedApps = {kAppA, kAppB};
    port.panel.appBypassMode = AppBypassMode::bypassSelected;
    // A failed stop must not block the change: the error is logged and the panel still goes on to
    // the disconnected state and a new connect.
    disconnectFails = true;
    LogCapture log;
    awaitTask(panel->removeSelectedApp(kAppA));
    testing::spinUntil([&] { return port.events.contains("connect:1"); }, 2000);
    EXPECT_EQ(stored("excluded_apps"), Json::array({kAppB.toStdString()}));
    // "disconnect:0" means the stop was not marked as the user's, and "connect:1" that the new
    // connection was asked for as an automatic reconnect. Pending automatic attempts are cancelled
    // before either.
    EXPECT_EQ(port.events, (QStringList{"cancel-auto-reconnect", "connecting", "disconnect:0",
                                        "disconnected", "connect:1"}));
    EXPECT_TRUE(log.contains("Failed to stop VPN before applying routing settings: helper gone"));

    // Busy (a connect or repair running) or no server: nothing happens.
    port.events.clear();
    // The fake port cleared this flag during the reconnect and its connectVpn does not set it
    // again. Without this line both calls below would run unconnected and would not test the busy
    // and no-server cases.
    home.f.connected = true;
    home.f.busy = true;
    awaitTask(panel->applyRoutingChange());
    home.f.busy = false;
    home.f.selectedServer.reset();
    awaitTask(panel->applyRoutingChange());
    EXPECT_TRUE(port.events.isEmpty());
}

TEST_F(AppsPanelTest, ExceptionsEditorStoresTheDraftThenRefreshesAndReconnects) {
    // The four lists are, in order, countries, domains, IP rules and service ids, as the checks
    // below show.
    port.draft = BypassSettingsDraft{{"ir"}, {"example.org"}, {"10.0.0.0/8"}, {"telegram"}};
    awaitTask(panel->openBypassEditor());
    EXPECT_EQ(stored("bypass_countries"), "ir");
    EXPECT_EQ(stored("bypass_domains"), Json::array({"example.org"}));
    EXPECT_EQ(stored("bypass_service_ids"), Json::array({"telegram"}));
    EXPECT_EQ(port.panel.bypassIpRules, QStringList{"10.0.0.0/8"});

    // Back from the store: the service ids are the known ones only.
    awaitTask(SettingsStore::instance().saveBypassServiceIds({" Telegram ", "tg"}));
    awaitTask(panel->loadBypassSettings());
    EXPECT_EQ(port.panel.bypassServiceIds, QStringList{"telegram"});
}

TEST_F(AppsPanelTest, InstalledAppsLoadOnceAndAFailureAllowsAnotherTry) {
    listFails = true;
    // awaitTask rethrows what a task throws, so reaching the next line shows that the panel
    // handled the failure itself.
    awaitTask(panel->loadInstalledApps());
    EXPECT_FALSE(port.panel.installedAppsLoaded);
    EXPECT_FALSE(port.panel.installedAppsLoading);
    listFails = false;
    // The entry already held has the same id in lower case. It must be matched regardless of case
    // and kept, so the load ends with two apps and not three.
    port.panel.installedApps = {app(kAppA.toLower(), "Alpha (kept)")};
    awaitTask(panel->loadInstalledApps());
    ASSERT_EQ(port.panel.installedApps.size(), 2u);
    EXPECT_EQ(port.panel.installedApps[0].name, "Alpha (kept)");
    EXPECT_TRUE(port.panel.installedAppsLoaded);
}

// The picker's data side over a page loader the test answers by hand.
class AppPickerTest : public ::testing::Test {
protected:
    // Every fetch has its own gate, which lets a test answer requests in any order. The record is
    // shared between the suspended coroutine and the list, so growth of the list cannot move it
    // away.
    struct Request {
        int page;
        QString query;
        std::shared_ptr<Gate> gate;
        InstalledAppsPage answer;
    };

    AppPickerTest() {
        AppPickerSources sources;
        sources.fetchPage = [this](int page, QString query) -> QCoro::Task<InstalledAppsPage> {
            auto request = std::make_shared<Request>(
                Request{page, query, std::make_shared<Gate>(), InstalledAppsPage{}});
            // Listed before the wait, so a test can inspect the request as soon as start()
            // returns.
            requests.push_back(request);
            co_await request->gate->wait();
            // The answer is read only after the gate opens, so it must be in place by then.
            co_return InstalledAppsPage(request->answer);
        };
        sources.loadIcon = [this](InstalledApp a) -> QCoro::Task<std::optional<QByteArray>> {
            // Noted before the possible throw, so failed loads count as attempts too.
            icons << a.name;
            if (a.name == "broken") throw std::runtime_error("no icon");
            co_return std::nullopt;
        };
        sources.rebuild = [this] { ++rebuilds; };
        // The picker starts with 3 of 250 items, which leaves more pages to load.
        picker = std::make_unique<AppPickerState>(sources, pageOf(1, 250, "p1-"));
    }

    // Ids are the prefix and an index, such as "p1-0". `total` is independent of `count`, so a
    // short page can claim a long list.
    static InstalledAppsPage pageOf(int page, qint64 total, const QString& prefix, int count = 3) {
        InstalledAppsPage p;
        p.page = page;
        p.total = total;
        for (int i = 0; i < count; ++i) p.items.push_back(app(prefix + QString::number(i), prefix));
        return p;
    }
    // Stores the page before opening the gate. at() throws if the request was never made.
    void answer(std::size_t index, InstalledAppsPage page) {
        requests.at(index)->answer = std::move(page);
        requests.at(index)->gate->open = true;
    }
    QStringList names() const {
        QStringList list;
        for (const auto& item : picker->items) list << item.id;
        return list;
    }

    std::vector<std::shared_ptr<Request>> requests;
    QStringList icons;
    int rebuilds = 0;
    std::unique_ptr<AppPickerState> picker;
};

TEST_F(AppPickerTest, TwoQuickSearchesTheLaterWins) {
    EXPECT_TRUE(picker->hasMore);
    auto first = start(picker->search("al"));
    auto second = start(picker->search("alp"));
    // Index 1 is the later search, answered first. The older answer then arrives last and must not
    // replace the list, the total or the flags.
    answer(1, pageOf(1, 1, "alp-", 1));
    testing::spinUntil([&] { return second->done; });
    answer(0, pageOf(1, 2, "al-", 2));
    testing::spinUntil([&] { return first->done; });
    EXPECT_EQ(names(), QStringList{"alp-0"});
    EXPECT_EQ(picker->total, 1);
    EXPECT_FALSE(picker->hasMore);
    EXPECT_FALSE(picker->searching);
}

TEST_F(AppPickerTest, SearchDropsAPendingNextPageAndLoadMoreWorksAfterwards) {
    auto more = start(picker->loadNextPage());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]->page, 2);
    EXPECT_TRUE(picker->loadingMore);
    auto search = start(picker->search("x"));
    // Request 0 is still waiting for page 2 of the old list while the search, request 1,
    // completes.
    answer(1, pageOf(1, 250, "x-"));
    testing::spinUntil([&] { return search->done; });
    answer(0, pageOf(2, 250, "p2-"));
    testing::spinUntil([&] { return more->done; });
    EXPECT_EQ(names(), (QStringList{"x-0", "x-1", "x-2"}));
    EXPECT_FALSE(picker->loadingMore);

    // loadNextPage takes its search text from this field, as the recorded request shows.
    picker->query = "x";
    auto again = start(picker->loadNextPage());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]->query, "x");
    InstalledAppsPage second = pageOf(2, 250, "y-", 1);
    // "X-2" differs from the listed "x-2" only in case, so it counts as a repeat and just "y-0" is
    // added.
    second.items.insert(second.items.begin(), app("X-2", "repeat"));
    answer(2, second);
    testing::spinUntil([&] { return again->done; });
    EXPECT_EQ(names(), (QStringList{"x-0", "x-1", "x-2", "y-0"}));
    EXPECT_EQ(picker->page, 2);
}

TEST_F(AppPickerTest, IconsLoadInBatchesOfSixAndAnOlderRunStops) {
    std::vector<InstalledApp> apps;
    for (int i = 0; i < 14; ++i)
        apps.push_back(app(QString::number(i), i == 2 ? "broken" : QString::number(i)));
    awaitTask(picker->loadIconsInBatches(apps, picker->iconGeneration));
    EXPECT_EQ(icons.size(), 14);
    // Fourteen icons make batches of 6, 6 and 2. The broken one, index 2, fails inside the first
    // batch.
    EXPECT_EQ(rebuilds, 3) << "one rebuild per batch; a failed icon cuts nothing short";

    icons.clear();
    ++picker->iconGeneration;
    // The generation passed is already out of date. The first six still load because the check
    // comes after a batch, and the other eight are never asked for.
    awaitTask(picker->loadIconsInBatches(apps, picker->iconGeneration - 1));
    EXPECT_EQ(icons.size(), 6) << "an older run stops after its current batch";
}

}  // namespace
}  // namespace zavro
