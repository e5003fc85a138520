/*
 * Checks the apps and websites panel on two levels. The HomeStateTest cases drive a full screen
 * state over the fakes: they set stored settings or fake data, call startState, and read
 * panelFields or the fakes' counters. The AppsPanelTexts cases need no state; they fill an
 * AppsPanelFields by hand or pass plain values to free functions, then compare the text, view or
 * colour that comes back. Fake time moves only through step, so a load with a delay is started,
 * stepped, and read afterwards.
 */
#include <gtest/gtest.h>

#include "app/screens/connection/app_icon_avatar.h"
#include "app/screens/connection/apps_websites_section.h"
#include "app/screens/connection/bypass_editor_sheet.h"
#include "tests/screens/connection/home_fakes.h"

namespace zavro::screens_test {
namespace {

// Copying these globals at start-up works because the header defines them earlier in the same
// translation unit, and such globals are initialised in order of definition.
const QString kAlpha = kAlphaApp;
const QString kBeta = kBetaApp;

const AppLocalizations& english() { return lookupAppLocalizations(AppLocale::language("en")); }

TEST_F(HomeStateTest, StartFillsThePanelFromThePreferencesAndListsAppsOnce) {
    auto& settings = SettingsStore::instance();
    // Everything is saved before startState, since start is what has to carry the stored values
    // into the panel.
    testing::awaitTask(settings.saveBypassCountries({"ru"}));
    // "nope" is no known service, so only "telegram" may reach the panel.
    testing::awaitTask(settings.saveBypassServiceIds({"telegram", "nope"}));
    testing::awaitTask(settings.saveExcludedApps({kAlpha}));
    testing::awaitTask(settings.saveAppBypassMode("vpnOnlySelected"));
    installed = {installedApp(kAlpha, "Alpha"), installedApp(kBeta, "Beta")};
    startState();
    const AppsPanelFields& p = state->panelFields();
    EXPECT_EQ(p.bypassCountries, QStringList{"ru"});
    EXPECT_EQ(p.bypassServiceIds, QStringList{"telegram"});
    EXPECT_EQ(p.excludedApps, QStringList{kAlpha});
    EXPECT_EQ(p.appBypassMode, AppBypassMode::vpnOnlySelected);
    EXPECT_EQ(p.installedApps.size(), 2u);
    EXPECT_TRUE(p.installedAppsLoaded);
    EXPECT_FALSE(p.installedAppsLoading);
    state->start();  // a second start lists nothing again
    pump();
    // The fake raises listings on each call, so 1 means that only the first start asked for the
    // apps.
    EXPECT_EQ(listings, 1);
}

TEST_F(HomeStateTest, IconLoadsAreSharedPerAppAndRetriedWhenTheyGaveNothing) {
    startState();
    // The delay keeps the first load open while the second ask arrives. With no delay the first
    // could already be finished, and the check would cover the cache instead of a shared load.
    iconTakes = 50ms;
    InstalledApp alpha = installedApp(kAlpha, "Alpha");
    iconBytes[kAlpha] = "png-a";
    auto first = testing::start(state->loadAppIcon(alpha));
    alpha.id = kAlpha.toUpper();  // the same app in other letters shares the load
    auto second = testing::start(state->loadAppIcon(alpha));
    step(50ms);
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(first->value->value_or(""), "png-a");
    EXPECT_EQ(second->value->value_or(""), "png-a");
    EXPECT_EQ(iconLoads, 1);
    EXPECT_EQ(testing::awaitTask(state->loadAppIcon(alpha)).value_or(""), "png-a");
    EXPECT_EQ(iconLoads, 1);  // from the cache

    // No icon: the next ask loads again.
    const InstalledApp beta = installedApp(kBeta, "Beta");
    // iconBytes has no entry for this app, so the fake answers nullopt after the delay, and the
    // load still counts.
    auto none = testing::start(state->loadAppIcon(beta));
    step(50ms);
    ASSERT_TRUE(none->done);
    EXPECT_FALSE(none->value->has_value());
    auto again = testing::start(state->loadAppIcon(beta));
    step(50ms);
    // One load for alpha and two for beta: an empty answer was not cached.
    EXPECT_EQ(iconLoads, 3);

    // Bytes the app carries are cached without a load.
    InstalledApp carried = installedApp(QStringLiteral(R"(C:\Apps\Gamma\gamma.exe)"), "Gamma");
    carried.iconBytes = QByteArray("png-g");
    EXPECT_EQ(testing::awaitTask(state->loadAppIcon(carried)).value_or(""), "png-g");
    // The cache is keyed by the id in lower case, which lets differently cased ids share an entry.
    EXPECT_EQ(state->panelFields().appIcons.at(carried.id.toLower()), "png-g");
    EXPECT_EQ(iconLoads, 3);
}

TEST_F(HomeStateTest, MergeSelectedAppsAddsOnePlaceholderPerMissingSelection) {
    startState();
    AppsPanelFields& p = state->panelFields();
    p.installedApps = {installedApp(kBeta, "Beta")};
    // Four selections name three apps, since alpha appears twice in different case. Alpha is
    // covered by the list passed in below; beta and gone.exe are not and get a placeholder each,
    // so 1 + 2 = 3 rows.
    p.excludedApps = {kAlpha.toUpper(), kBeta, QStringLiteral(R"(c:\apps\alpha\ALPHA.exe)"),
                      QStringLiteral(R"(C:\Old\gone.exe)")};
    InstalledApp alphaOld = installedApp(kAlpha, "Alpha old");
    InstalledApp alphaNew = installedApp(kAlpha.toLower(), "Alpha new");
    const auto merged = state->mergeSelectedApps({alphaOld, alphaNew});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].name, "Alpha new");  // the later duplicate, at the first one's place
    // Placeholders follow the apps passed in and keep the order of the selection.
    EXPECT_EQ(merged[1].id, kBeta);
    EXPECT_EQ(merged[1].name, "Beta");  // named after the listed app
    EXPECT_EQ(merged[1].detail, kBeta);
    // With no listed app to take a name from, the id itself serves as the name.
    EXPECT_EQ(merged[2].name, R"(C:\Old\gone.exe)");
    EXPECT_FALSE(merged[2].systemApp);
}

TEST_F(HomeStateTest, ARoutingChangeWhileConnectedReconnectsThroughTheDriver) {
    startState();
    state->toggleConnection();
    ASSERT_TRUE(stepUntilConnected(20));
    // The fake controller sets its own flag on connect but does not emit this signal, so the test
    // has to send it.
    emit vpn.connectedStream(true);
    pump();
    // Drops the first connect from the log, so that index 0 below belongs to the routing change.
    vpn.calls.clear();
    testing::awaitTask(state->appsPanel().setAppRoutingMode(AppBypassMode::vpnOnlySelected));
    pump();
    // The fake disconnect waits 100 ms of fake time and the clock has not moved since the change,
    // so the reconnect cannot be over yet.
    EXPECT_TRUE(f().busy);  // connecting again
    // Stops at the first logged connect, or after 30 steps, which is 3 s of fake time.
    for (int i = 0; i < 30 && !vpn.calls.contains("connect"); ++i) step(100ms);
    // A stop by the user would be logged as "disconnect:user". value(0) gives an empty string on
    // an empty list, so a missing call fails the check instead of asserting inside Qt.
    EXPECT_EQ(vpn.calls.value(0), "disconnect");  // not a user stop: auto-reconnect stays
    EXPECT_TRUE(vpn.calls.contains("connect"));
    EXPECT_FALSE(f().userStopped);
}

TEST(AppsPanelTexts, DirectSummaryShowsThreeItemsThenTheRest) {
    struct Case {
        QStringList services, countries, domains, ipRules;
        const char* text;
    };
    // Services come first, then countries, then domains and IP rules. Each service and country is
    // an item of its own, but the domains together make one: two services, one country and two
    // domains are four items, so three are shown and "+1" remains. With two countries and one
    // domain there are five, hence "+2". An id without a label, such as "other", is shown as it
    // stands.
    const Case cases[] = {
        {{}, {}, {}, {}, "Local services are protected"},
        {{"telegram", "banking"},
         {"ru"},
         {"a.com", "b.com"},
         {},
         "Direct: Telegram · Banks · RU +1"},
        {{"ai", "yandex"}, {"ru", "cn"}, {"a.com"}, {}, "Direct: AI tools · Yandex · RU +2"},
        {{}, {}, {}, {"1.2.3.4"}, "Direct: 1 IP rules"},
        {{"other"}, {"de"}, {}, {}, "Direct: other · DE"},
    };
    for (const Case& c : cases) {
        AppsPanelFields fields;
        fields.bypassServiceIds = c.services;
        fields.bypassCountries = c.countries;
        fields.bypassDomains = c.domains;
        fields.bypassIpRules = c.ipRules;
        EXPECT_EQ(directRoutingSummary(fields, english()), c.text);
    }
    // With no country chosen the subtitle is a prompt instead of an empty "Direct:" line.
    EXPECT_EQ(bypassCountriesSubtitle({}, english()),
              "Choose a region so local services open faster.");
    EXPECT_EQ(bypassCountriesSubtitle({"ru", "cn"}, english()), "Direct: RU · CN");
    const auto& russian = lookupAppLocalizations(AppLocale::language("ru"));
    EXPECT_EQ(bypassServiceLabel("yandex", russian), "Яндекс");
    EXPECT_EQ(bypassServiceLabel("yandex", english()), "Yandex");
    EXPECT_EQ(bypassCountryLabel("de", english()), "DE");
}

TEST(AppsPanelTexts, AppSummaryAndHintFollowTheModeAndTheCount) {
    struct Case {
        AppBypassMode mode;
        int apps;
        const char* summary;
        const char* hint;
    };
    // While the mode is disabled the count does not show, even with two apps saved. In the other
    // modes zero apps switches the summary from a count to the name of the mode. The hint depends
    // on the mode alone.
    const Case cases[] = {
        {AppBypassMode::disabled, 2, "Off. Saved app list is kept.",
         "Off. Selected apps stay saved and can be enabled later."},
        {AppBypassMode::vpnOnlySelected, 3, "3 apps through VPN",
         "Add apps that should work through VPN."},
        {AppBypassMode::bypassSelected, 1, "1 apps outside VPN",
         "Add apps that should use the regular connection."},
        {AppBypassMode::vpnOnlySelected, 0, "Mode: only selected",
         "Add apps that should work through VPN."},
        {AppBypassMode::bypassSelected, 0, "Mode: everything except selected",
         "Add apps that should use the regular connection."},
    };
    for (const Case& c : cases) {
        AppsPanelFields fields;
        fields.appBypassMode = c.mode;
        // Gives distinct ids, C:\0.exe, C:\1.exe and so on, so the count holds even if repeats
        // were merged.
        for (int i = 0; i < c.apps; ++i) fields.excludedApps << QStringLiteral("C:\\%1.exe").arg(i);
        EXPECT_EQ(appRoutingSummary(fields, english()), c.summary);
        EXPECT_EQ(appRoutingHint(c.mode, english()), c.hint);
    }
}

TEST(AppsPanelTexts, SelectedTileFindsTheAppInAnyLetterCase) {
    AppsPanelFields fields;
    InstalledApp alpha = installedApp(kAlpha, "Alpha");
    alpha.detail = "Alpha";  // a detail equal to the name shows the id
    alpha.iconBytes = QByteArray("own");
    fields.installedApps = {alpha};
    const SelectedAppView found = selectedAppView(kAlpha.toUpper(), fields);
    EXPECT_EQ(found.name, "Alpha");
    // The id is shown in the letters it was asked for, not in those of the listed app.
    EXPECT_EQ(found.detail, kAlpha.toUpper());
    EXPECT_EQ(found.icon.value_or(""), "own");
    ASSERT_TRUE(found.app);
    // An icon in the cache wins over the bytes the app carries. The key has to be in lower case to
    // be found.
    fields.appIcons[kAlpha.toLower()] = "cached";
    EXPECT_EQ(selectedAppView(kAlpha, fields).icon.value_or(""), "cached");

    // A selection whose app is no longer listed still gets a tile: the id fills both name and
    // detail, and there is no icon or app.
    const SelectedAppView gone = selectedAppView(QStringLiteral(R"(C:\Old\gone.exe)"), fields);
    EXPECT_EQ(gone.name, R"(C:\Old\gone.exe)");
    EXPECT_EQ(gone.detail, R"(C:\Old\gone.exe)");
    EXPECT_FALSE(gone.icon);
    EXPECT_FALSE(gone.app);
}

TEST(AppsPanelTexts, RulesSplitTrimAndDropRepeatsInAnyCase) {
    struct Case {
        const char* text;
        QStringList rules;
    };
    // Commas, semicolons and line breaks all separate rules, and blank pieces vanish. Of repeats
    // that differ only in case the first spelling stays, so three forms of example.com leave
    // "Example.COM".
    const Case cases[] = {
        {"", {}},
        {" \n ,; \n", {}},
        {"a.com,b.org;\n\n c.net \r\n", {"a.com", "b.org", "c.net"}},
        {"Example.COM\nexample.com, EXAMPLE.com", {"Example.COM"}},
        {"10.0.0.0/8;;1.2.3.4", {"10.0.0.0/8", "1.2.3.4"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseBypassRules(c.text), c.rules) << c.text;
}

TEST(AppsPanelTexts, CategoryFromTheFirstMatchingKeyword) {
    struct Case {
        const char* name;
        const char* detail;
        QRgb colour;
    };
    // Name and detail are both searched, as "Карты" gets its colour only with a detail beside it
    // to match. The order of the keyword table decides, not which of the two texts holds the word.
    const Case cases[] = {
        {"Лучшая игра", nullptr, 0x8B5CF6},
        {"Notes", "notes.exe", 0xDC2626},
        {"СберБанк Онлайн", nullptr, 0x16A34A},
        {"Карты", "такси и метро", 0x0EA5E9},
        // "игра" comes before "видео" in the table.
        {"Видео", "игра", 0x8B5CF6},
        {"Системное средство", "браузер", 0x64748B},
    };
    for (const Case& c : cases) {
        // A null detail becomes an absent optional, so the call runs without a detail and not with
        // an empty one.
        const auto detail = c.detail ? std::optional<QString>(c.detail) : std::nullopt;
        // QColor built from a QRgb ignores the alpha byte and is opaque, so the table can leave
        // alpha out.
        EXPECT_EQ(appCategoryStyle(c.name, detail).colour, QColor(c.colour)) << c.name;
    }
    // The table above checks colours only; this makes sure that a keyword changes the icon too.
    EXPECT_NE(appCategoryStyle("игра", {}).icon, appCategoryStyle("x", {}).icon);
}

}  // namespace
}  // namespace zavro::screens_test
