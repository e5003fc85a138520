/*
 * Tests the settings layer down to the JSON on disk: what each save writes, what a load gives
 * back, and how missing, damaged or wrongly typed values turn into defaults. The tests either save
 * through the store and inspect the file, or write the file by hand and load from it. The
 * preference store keeps its values in memory once loaded, so a hand-written file needs a reset or
 * reload before it is seen. The last group runs AppSettings on top of the same file, covering
 * preload and the locale.
 */
#include "app/core/settings_store.h"
#include "app/core/app_settings.h"
#include "tests/core/prefs_fixture.h"

#include <QSignalSpy>

using namespace zavro;
using zavro::testing::awaitTask;

namespace {

class SettingsStoreTest : public zavro::testing::PrefsTest {
protected:
    // Bound before SetUp runs, which works because SetUp resets the one instance in place.
    SettingsStore& settings = SettingsStore::instance();
};

// Converts from UTF-8 and keeps order, blanks and repeats, so the lists reach the code under test
// unchanged.
QStringList L(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items) out.append(QString::fromUtf8(i));
    return out;
}

}  // namespace

TEST(NormaliseStringList, TrimsDropsEmptiesAndCaseInsensitiveRepeats) {
    struct Case {
        QStringList in, out;
    };
    // The first spelling and its position win. " Foo.exe" is trimmed and kept, "foo.EXE" is then a
    // repeat, the empty text is dropped and "bar" stays. Case is ignored beyond ASCII too, as the
    // accented row shows.
    const Case cases[] = {
        {L({" Foo.exe", "foo.EXE", "", "bar"}), L({"Foo.exe", "bar"})},
        {L({" a ", "A", "b"}), L({"a", "b"})},
        {L({"   ", "\t"}), L({})},
        {L({}), L({})},
        {L({"Ünïcode", "üNÏCODE", "x"}), L({"Ünïcode", "x"})},
        {L({"b", "a", "B"}), L({"b", "a"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.join('|').toStdString());
        EXPECT_EQ(normaliseStringList(c.in), c.out);
    }
}

// No preference file exists at this point, so each answer comes from the defaults.
TEST_F(SettingsStoreTest, EmptyStoreGivesTheDefaults) {
    EXPECT_EQ(awaitTask(settings.loadThemeMode()), QStringLiteral("dark"));
    EXPECT_EQ(awaitTask(settings.loadLocale()), std::nullopt);
    EXPECT_FALSE(awaitTask(settings.loadAutostart()));
    EXPECT_FALSE(awaitTask(settings.loadKillSwitch()));
    EXPECT_FALSE(awaitTask(settings.loadAutoReconnect()));
    EXPECT_EQ(awaitTask(settings.loadLastSuccessfulDiagnosticServer()), std::nullopt);
    EXPECT_EQ(awaitTask(settings.loadAppBypassMode()), QStringLiteral("disabled"));
    EXPECT_TRUE(awaitTask(settings.loadExcludedApps()).isEmpty());
    EXPECT_TRUE(awaitTask(settings.loadBypassIpRules()).isEmpty());
    EXPECT_TRUE(awaitTask(settings.loadBypassDomains()).isEmpty());
    EXPECT_TRUE(awaitTask(settings.loadBypassServiceIds()).isEmpty());
    // This separates a list that was never stored from one stored empty; the load below gives an
    // empty list in both cases.
    EXPECT_FALSE(awaitTask(settings.hasBypassCountries()));
    EXPECT_TRUE(awaitTask(settings.loadBypassCountries()).isEmpty());
    EXPECT_EQ(awaitTask(AuthIdentityStore::loadMethod()), std::nullopt);
    EXPECT_EQ(awaitTask(AuthIdentityStore::loadIdentity()), std::nullopt);
}

TEST_F(SettingsStoreTest, SavedValuesAreStoredUnderTheirKeysWithTheirTypes) {
    awaitTask(settings.saveLocale(QStringLiteral("ru")));
    awaitTask(settings.saveAutostart(true));
    awaitTask(settings.saveKillSwitch(true));
    awaitTask(settings.saveAutoReconnect(true));
    awaitTask(settings.saveAppBypassMode(QStringLiteral("vpnOnlySelected")));
    awaitTask(settings.saveExcludedApps(L({" a ", "A", "b"})));
    awaitTask(settings.saveBypassIpRules(L({"10.0.0.0/8", " 10.0.0.0/8 "})));
    awaitTask(settings.saveBypassDomains(L({"Example.com", "example.COM"})));
    awaitTask(settings.saveBypassServiceIds(L({"yt"})));
    awaitTask(settings.saveBypassCountries(L({"de", "at", "de"})));
    awaitTask(AuthIdentityStore::saveMethod(QStringLiteral("email")));
    awaitTask(AuthIdentityStore::saveIdentity(QStringLiteral("a@b.c")));

    // Read from disk without a reload, so each awaited save must have reached the file by the time
    // its task ended.
    const auto json = fileJson();
    EXPECT_EQ(json["locale"], "ru");
    EXPECT_EQ(json["auto_start"], true);
    EXPECT_EQ(json["kill_switch"], true);
    EXPECT_EQ(json["auto_reconnect"], true);
    EXPECT_EQ(json["app_bypass_mode"], "vpnOnlySelected");
    EXPECT_EQ(json["excluded_apps"], nlohmann::json({"a", "b"}));
    EXPECT_EQ(json["bypass_ip_rules"], nlohmann::json({"10.0.0.0/8"}));
    EXPECT_EQ(json["bypass_domains"], nlohmann::json({"Example.com"}));
    EXPECT_EQ(json["bypass_service_ids"], nlohmann::json({"yt"}));
    // Countries are one comma-joined text, while the other lists are JSON arrays. The repeated
    // "de" is dropped before joining.
    EXPECT_EQ(json["bypass_countries"], "de,at");
    EXPECT_EQ(json["auth_method"], "email");
    EXPECT_EQ(json["auth_identity"], "a@b.c");

    // Drops the values held in memory, so the loads below have to come from the file.
    reload();
    EXPECT_EQ(awaitTask(settings.loadLocale()), QStringLiteral("ru"));
    EXPECT_TRUE(awaitTask(settings.loadAutostart()));
    EXPECT_EQ(awaitTask(settings.loadExcludedApps()), L({"a", "b"}));
    EXPECT_EQ(awaitTask(settings.loadBypassCountries()), L({"de", "at"}));

    // Empty or none removes these keys.
    awaitTask(settings.saveLocale(QString()));
    awaitTask(AuthIdentityStore::saveMethod(std::nullopt));
    awaitTask(AuthIdentityStore::saveIdentity(QString()));
    EXPECT_FALSE(fileJson().contains("locale"));
    EXPECT_FALSE(fileJson().contains("auth_method"));
    EXPECT_FALSE(fileJson().contains("auth_identity"));
}

// The replacement happens while saving, so an unknown text, the empty one included, never reaches
// the file.
TEST_F(SettingsStoreTest, UnknownAppBypassModeIsStoredAsDisabled) {
    for (const char* mode : {"bogus", "", "BypassSelected"}) {
        awaitTask(settings.saveAppBypassMode(QString::fromUtf8(mode)));
        EXPECT_EQ(fileJson()["app_bypass_mode"], "disabled") << mode;
    }
}

TEST_F(SettingsStoreTest, StoredLightThemeStillGivesDarkAndIsNotRewritten) {
    writeFile(R"({"theme_mode":"light"})");
    EXPECT_EQ(awaitTask(settings.loadThemeMode()), QStringLiteral("dark"));
    // Loading only overrides the answer; it does not write the file.
    EXPECT_EQ(fileJson()["theme_mode"], "light");
}

TEST_F(SettingsStoreTest, BypassCountriesTextIsSplitTrimmedAndDeduplicated) {
    struct Case {
        const char* stored;
        QStringList expected;
    };
    // Empty parts are kept as read; the routing policy's normalisation drops them.
    for (const Case& c : {Case{"de, at", L({"de", "at"})}, Case{"", L({})},
                          Case{"ru,,cn", L({"ru", "", "cn"})}, Case{" fr ,fr,  ", L({"fr", ""})}}) {
        SCOPED_TRACE(c.stored);
        // Without the reset, the values loaded in the round before would answer instead of the new
        // file.
        PreferenceStore::resetForTesting();
        // The text is inserted without escaping, so a stored value in this table must not contain
        // quotes or backslashes.
        writeFile(QByteArray(R"({"bypass_countries":")") + c.stored + "\"}");
        // An empty text still counts as a stored choice, because the key is there.
        EXPECT_TRUE(awaitTask(settings.hasBypassCountries()));
        // Repeats are removed after trimming: " fr ,fr,  " gives "fr", "fr" and "", of which "fr"
        // and "" remain. A wholly empty text gives no parts at all.
        EXPECT_EQ(awaitTask(settings.loadBypassCountries()), c.expected);
    }
    // Saving an empty list keeps the key with an empty text, so it still reads as a choice made,
    // unlike the locale, whose key is removed.
    awaitTask(settings.saveBypassCountries({}));
    EXPECT_EQ(fileJson()["bypass_countries"], "");
}

TEST_F(SettingsStoreTest, DamagedDiagnosticServerValueIsRemovedAndGivesNone) {
    // 64 arrays inside an object make 65 levels. The text is valid JSON but nested too deeply, and
    // is treated like damage.
    const std::string deep =
        R"({"id":"1","x":)" + std::string(64, '[') + std::string(64, ']') + "}";
    // The rows fail at different stages: a list or a text where an object is needed, text that is
    // not JSON, a number in a text member, and the nesting depth.
    for (const std::string& stored :
         {std::string(R"([1,2])"), std::string("not json"), std::string(R"("text")"),
          std::string(R"({"id":"1","code":5})"), deep}) {
        SCOPED_TRACE(stored);
        PreferenceStore::resetForTesting();
        // The record is JSON kept as a text inside the preference JSON. Dumping escapes it, so the
        // outer file stays valid however damaged the inner text is.
        nlohmann::ordered_json file = {{"last_successful_diagnostic_server", stored},
                                       {"kill_switch", true}};
        writeFile(QByteArray::fromStdString(file.dump()));
        EXPECT_EQ(awaitTask(settings.loadLastSuccessfulDiagnosticServer()), std::nullopt);
        // The load itself removes the damaged key and saves the file, and the other keys have to
        // survive that save.
        EXPECT_FALSE(fileJson().contains("last_successful_diagnostic_server"));
        EXPECT_EQ(fileJson()["kill_switch"], true);
    }
}

TEST_F(SettingsStoreTest, DiagnosticServerRecordRoundTrips) {
    DiagnosticServerRecord record;
    record.id = QStringLiteral("42");
    // Texts are trimmed when saved, so " de " is stored as "de". The blank country below is left
    // out of the record and loads as none.
    record.code = QStringLiteral(" de ");
    record.region = QStringLiteral("Frankfurt");
    record.country = QStringLiteral("  ");
    record.displayLabel = QStringLiteral("Germany");
    // The milliseconds are set so that the round trip shows they are kept; the time is stored in
    // UTC with a trailing Z.
    record.lastConnectedAt = QDateTime(QDate(2025, 1, 31), QTime(12, 34, 56, 789), Qt::UTC);
    record.diagnosticCapable = true;
    awaitTask(settings.saveLastSuccessfulDiagnosticServer(record));
    // The exact text pins the member order and shows which members are left out.
    EXPECT_EQ(QString::fromStdString(fileJson()["last_successful_diagnostic_server"]),
              QStringLiteral(
                  R"({"id":"42","code":"de","region":"Frankfurt",)"
                  R"("displayLabel":"Germany","lastConnectedAt":"2025-01-31T12:34:56.789Z"})"));

    const auto loaded = awaitTask(settings.loadLastSuccessfulDiagnosticServer());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->id, QStringLiteral("42"));
    EXPECT_EQ(loaded->code, QStringLiteral("de"));
    EXPECT_EQ(loaded->country, std::nullopt);
    EXPECT_EQ(loaded->lastConnectedAt, record.lastConnectedAt);
    EXPECT_FALSE(loaded->diagnosticCapable);  // not stored
    EXPECT_FALSE(loaded->hasEndpoint());
}

TEST_F(SettingsStoreTest, SwitchesNotifyOnlyAfterASuccessfulSave) {
    // The spies are connected before the first save, since a signal sent earlier would not be
    // counted.
    QSignalSpy killSpy(&settings, &SettingsStore::killSwitchChanged);
    QSignalSpy reconnectSpy(&settings, &SettingsStore::autoReconnectChanged);
    awaitTask(settings.saveKillSwitch(true));
    EXPECT_TRUE(settings.killSwitch());
    ASSERT_EQ(killSpy.size(), 1);
    EXPECT_EQ(killSpy[0][0].toBool(), true);

    // Written past the store, so the reload below is needed before the new value can be seen.
    writeFile(R"({"auto_reconnect":true})");
    reload();
    EXPECT_TRUE(awaitTask(settings.loadAutoReconnect()));
    EXPECT_TRUE(settings.autoReconnect());
    // Loading notifies too when it changes the held switch: it was false after SetUp and the file
    // says true.
    EXPECT_EQ(reconnectSpy.size(), 1);

    // Now every write fails: the switch keeps its value and nobody hears of a change.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    // A plain file takes the place of the folder that the new path needs, so the save cannot
    // create its file. This works even for a user whom permissions would not stop.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferenceStore::useFileForTesting(dir.filePath(QStringLiteral("blocker/preferences.json")));
    EXPECT_THROW(awaitTask(settings.saveKillSwitch(false)), PreferenceStoreException);
    EXPECT_THROW(awaitTask(settings.saveAutoReconnect(false)), PreferenceStoreException);
    // The held value changes only after the write has succeeded. Setting it earlier would leave
    // the switch showing a state that was never stored.
    EXPECT_TRUE(settings.killSwitch());
    EXPECT_TRUE(settings.autoReconnect());
    EXPECT_EQ(killSpy.size(), 1);
    EXPECT_EQ(reconnectSpy.size(), 1);
}

// --- AppSettings ---

TEST_F(SettingsStoreTest, PreloadResolvesTheStoredLocale) {
    struct Case {
        const char* file;
        std::optional<QString> locale;
    };
    // Only the language part counts, so "zh-Hant-TW" gives "zh". A language that is not supported,
    // such as "pt", ends like an empty or missing one.
    const Case cases[] = {
        {R"({"locale":"ru"})", QStringLiteral("ru")},
        {R"({"locale":"zh-Hant-TW"})", QStringLiteral("zh")},
        {R"({"locale":"pt"})", std::nullopt},
        {R"({"locale":""})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Both singletons hold values from the round before, so both are reset before the new file
        // is written and preloaded.
        AppSettings::instance().resetForTesting();
        PreferenceStore::resetForTesting();
        writeFile(c.file);
        awaitTask(AppSettings::instance().preload());
        EXPECT_EQ(AppSettings::instance().themeMode(), ThemeMode::dark);
        const auto locale = AppSettings::instance().locale();
        EXPECT_EQ(locale ? std::optional(locale->languageCode) : std::nullopt, c.locale);
    }
}

TEST_F(SettingsStoreTest, WrongTypedLocaleOrThemeDoesNotStopThePreload) {
    writeFile(R"({"theme_mode":7,"locale":["ru"],"kill_switch":true,"excluded_apps":["a"]})");
    // The capture has to exist before the preload, because the complaints are logged while the
    // file is loaded.
    LogCapture log;
    awaitTask(AppSettings::instance().preload());
    EXPECT_EQ(AppSettings::instance().locale(), std::nullopt);
    EXPECT_EQ(AppSettings::instance().themeMode(), ThemeMode::dark);
    EXPECT_TRUE(log.contains(QStringLiteral("\"locale\" holds a list, not a text")));
    EXPECT_TRUE(log.contains(QStringLiteral("\"theme_mode\" holds a number, not a text")));
    // The file and its other keys stay as they were.
    const auto json = fileJson();
    EXPECT_EQ(json["locale"], nlohmann::json({"ru"}));
    EXPECT_EQ(json["kill_switch"], true);
    // The bad values do not discard the file: a well-typed key beside them still loads.
    EXPECT_TRUE(awaitTask(settings.loadKillSwitch()));
}

// A value of another type reads as its key's default, is logged once when the file loads and
// is gone from the next save of any key; the file's other values stay.
TEST_F(SettingsStoreTest, WrongTypedValuesLoadAsDefaultsAndAreNotWrittenBack) {
    using J = nlohmann::ordered_json;
    // Types are not converted: the number 1 and the text "true" do not switch anything on, and
    // null counts as a wrong type. One bad item spoils its whole list, so "a.com" is not kept
    // beside the 5.
    const J wrong = {
        {"auto_start", "yes"},
        {"kill_switch", 1},
        {"auto_reconnect", "true"},
        {"excluded_apps", "a.exe"},
        {"bypass_domains", J::array({"a.com", 5})},
        {"bypass_countries", J::array({"de"})},
        {"app_bypass_mode", false},
        {"last_successful_diagnostic_server", {{"id", "1"}}},
        {"auth_method", 3},
        {"theme_mode", nullptr},
        {"locale", {{"code", "ru"}}},
        {"grpc_access_token", 12},
    };
    // These have to survive the later save, including "not_ours", which the settings here do not
    // read.
    const J kept = {{"bypass_ip_rules", J::array({"10.0.0.0/8"})},
                    {"bypass_service_ids", J::array()},
                    {"auth_identity", "a@b.c"},
                    {"not_ours", 42}};
    J file = wrong;
    file.update(kept);
    writeFile(QByteArray::fromStdString(file.dump()));

    LogCapture log;
    // The second round shows that repeated loads give the same answers; the count below then shows
    // that they add no log lines.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(awaitTask(settings.loadAutostart()));
        EXPECT_FALSE(awaitTask(settings.loadKillSwitch()));
        EXPECT_FALSE(awaitTask(settings.loadAutoReconnect()));
        EXPECT_TRUE(awaitTask(settings.loadExcludedApps()).isEmpty());
        EXPECT_TRUE(awaitTask(settings.loadBypassDomains()).isEmpty());
        // A wrongly typed value counts as not stored, unlike an empty text.
        EXPECT_FALSE(awaitTask(settings.hasBypassCountries()));
        EXPECT_TRUE(awaitTask(settings.loadBypassCountries()).isEmpty());
        EXPECT_EQ(awaitTask(settings.loadAppBypassMode()), QStringLiteral("disabled"));
        EXPECT_EQ(awaitTask(settings.loadLastSuccessfulDiagnosticServer()), std::nullopt);
        EXPECT_EQ(awaitTask(AuthIdentityStore::loadMethod()), std::nullopt);
        EXPECT_EQ(awaitTask(settings.loadThemeMode()), QStringLiteral("dark"));
        EXPECT_EQ(awaitTask(settings.loadLocale()), std::nullopt);
        // The values of the right type are still there.
        EXPECT_EQ(awaitTask(settings.loadBypassIpRules()), L({"10.0.0.0/8"}));
        EXPECT_EQ(awaitTask(AuthIdentityStore::loadIdentity()), QStringLiteral("a@b.c"));
    }
    // Each bad key must appear in exactly one log line. That includes "grpc_access_token", which
    // no load above asked for, so the check covers the whole file and not just the keys being
    // read.
    for (const auto& [key, value] : wrong.items()) {
        const QString fragment = QStringLiteral("\"%1\" holds").arg(QString::fromStdString(key));
        int times = 0;
        for (const QString& line : log.lines()) times += line.contains(fragment) ? 1 : 0;
        EXPECT_EQ(times, 1) << key;
    }

    // Saving one unrelated key writes the whole file again, and that is when the bad values
    // disappear.
    awaitTask(settings.saveBypassServiceIds(L({"yt"})));
    J expected = kept;
    // Assigning to an existing key keeps its position. The comparison below also depends on this,
    // because ordered JSON objects are equal only when their members are in the same order.
    expected["bypass_service_ids"] = J::array({"yt"});
    EXPECT_EQ(fileJson(), expected);
}

TEST_F(SettingsStoreTest, DamagedFileStillLetsThePreloadFinish) {
    // The text cannot be parsed at all, so the preload has to finish with defaults instead of
    // passing the error on.
    writeFile("{ this is not json");
    awaitTask(AppSettings::instance().preload());
    EXPECT_EQ(AppSettings::instance().locale(), std::nullopt);
    awaitTask(AppSettings::instance().setLocale(QStringLiteral("ar")));
    // The next save replaces the damaged text with a valid file.
    EXPECT_EQ(fileJson()["locale"], "ar");
}

TEST_F(SettingsStoreTest, SetLocaleStoresTheLanguageOrRemovesTheKey) {
    auto& app = AppSettings::instance();
    QSignalSpy spy(&app, &AppSettings::localeChanged);
    awaitTask(app.setLocale(QStringLiteral("zh-Hant-TW")));
    EXPECT_EQ(fileJson()["locale"], "zh");
    ASSERT_TRUE(app.locale());
    EXPECT_EQ(*app.locale(), AppLocale::language(QStringLiteral("zh")));
    // One call gives one signal, though the given tag is shortened before it is stored.
    EXPECT_EQ(spy.size(), 1);

    // An unsupported language is treated as no choice. It clears the stored "zh" and notifies,
    // because the locale did change.
    awaitTask(app.setLocale(QStringLiteral("pt-BR")));
    EXPECT_FALSE(fileJson().contains("locale"));
    EXPECT_EQ(app.locale(), std::nullopt);
    EXPECT_EQ(spy.size(), 2);

    awaitTask(app.setLocale(QStringLiteral("ru_RU")));
    // A null text ends in the same state as an unsupported language: no key and no locale.
    awaitTask(app.setLocale(QString()));
    EXPECT_FALSE(fileJson().contains("locale"));
    EXPECT_EQ(app.locale(), std::nullopt);
}
