/*
 * Checks app routing policies from raw text to the JSON handed on. Single identifiers and rules
 * are judged first, then whole policies are cleaned by normalisation or rejected by strict
 * validation, and stored settings are read through the same cleaning. The writer tests compare
 * exact JSON text, process name lists and fingerprints. The last group places files on a simulated
 * C: drive, selected through an environment variable that is restored afterwards, and checks which
 * apps the helper policy keeps, which it drops with a log line, and where its count and size
 * limits cut.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/core/windows_path.h"
#include "app/routing/app_routing_config_writer.h"
#include "app/routing/app_routing_policy.h"
#include "app/routing/routing_errors.h"
#include "routing_test_support.h"

namespace zavro {
namespace {

using Mode = AppBypassMode;
using Platform = AppBypassPlatform;

// Leaves countries, domains and IP rules empty, so the cases built with it differ in mode and apps
// alone.
AppRoutingPolicy appsPolicy(Mode mode, QStringList apps) {
    AppRoutingPolicy policy;
    policy.mode = mode;
    policy.apps = std::move(apps);
    return policy;
}

// A Windows identifier has to be a full path with a drive letter, a colon and a slash of either
// kind, ending in .exe in whatever case. That is why "C:app.exe", a network share and a bare file
// name fail while "c:/Tools/App.EXE" passes. The other platforms take names instead, with their
// own patterns.
TEST(AppRoutingPolicy, AppIdentifierRules) {
    struct Case {
        const char* app;
        Platform platform;
        bool valid;
    } cases[] = {
        {R"(C:\Tools\App.exe)", Platform::windows, true},
        {"c:/Tools/App.EXE", Platform::windows, true},
        {R"(D:\a.exe)", Platform::windows, true},
        {"notepad.exe", Platform::windows, false},
        {R"(\\server\share\app.exe)", Platform::windows, false},
        {R"(Tools\app.exe)", Platform::windows, false},
        {"C:app.exe", Platform::windows, false},
        {R"(C:\a?b.exe)", Platform::windows, false},
        {R"(C:\dir\app.com)", Platform::windows, false},
        {"C:\\app.exe\n", Platform::windows, false},
        // Only ASCII drive letters: the Kelvin sign and the long s fold to "k" and "s".
        {"\u212A:\\app.exe", Platform::windows, false},
        {"\u017F:\\app.exe", Platform::windows, false},
        {"k:\\app.ExE", Platform::windows, true},
        {"firefox", Platform::linux, true},
        {"_firefox", Platform::linux, false},
        {"org.telegram.messenger", Platform::android, true},
        {"telegram", Platform::ios, false},
        {"com.1app", Platform::macos, false},
    };
    // The identifier is printed on failure, since the table rows carry no name of their own.
    for (const auto& c : cases) {
        EXPECT_EQ(AppRoutingPolicy::isValidAppId(c.app, c.platform), c.valid) << c.app;
    }
    // Pins the length limit for Linux names on both sides: 121 characters pass, 122 fail.
    EXPECT_TRUE(AppRoutingPolicy::isValidAppId(QString("a").repeated(121), Platform::linux));
    EXPECT_FALSE(AppRoutingPolicy::isValidAppId(QString("a").repeated(122), Platform::linux));
}

TEST(AppRoutingPolicy, IpDomainAndCountryRules) {
    const std::pair<const char*, bool> ipRules[] = {
        {"10.0.0.0/8", true}, {"10.0.0.1", true},      {" 192.168.1.0/24 ", true},
        {"0.0.0.0/0", true},  {"10.0.0.0/33", false},  {"10.0.0.0/", false},
        {"10.0.0/8", false},  {"10.0.0.0/8/1", false}, {"256.1.1.1", false},
        {"geoip:", false},    {"geoip:ru", true},      {"GEOIP:ru", false},
        {"::1", false},       {"host.example", false}, {"1.2.3.-4", false},
    };
    for (const auto& [rule, valid] : ipRules) {
        EXPECT_EQ(AppRoutingPolicy::isValidIpRule(rule), valid) << rule;
    }
    // Plain names need a dot, and a wildcard needs one in the part after "*.", so "*.com" fails
    // while "*.a.example.com" passes. Prefixes do not nest, and labels may not begin or end with a
    // hyphen. "regexp:[" passes although "[" is no complete pattern: the text has to be non-empty
    // but is not compiled.
    const std::pair<const char*, bool> domainRules[] = {
        {"example.com", true},
        {"localhost", false},
        {"*.a.example.com", true},
        {"*.com", false},
        {"domain:example.com", true},
        {"full:a.example.com", true},
        {"keyword:example.com", false},
        {"domain:full:a.com", false},
        {"geosite:", false},
        {"geosite:ru", true},
        {"regexp:", false},
        {"regexp:[", true},
        {"-a.example.com", false},
        {"a-.example.com", false},
        {" Sub.Example.COM ", true},
    };
    for (const auto& [rule, valid] : domainRules) {
        EXPECT_EQ(AppRoutingPolicy::isValidDomainRule(rule), valid) << rule;
    }
    // Unlike normalisation below, this check does not lower-case first, so "RU" is refused here
    // yet survives there as "ru".
    EXPECT_TRUE(AppRoutingPolicy::isValidCountryCode("ru"));
    EXPECT_FALSE(AppRoutingPolicy::isValidCountryCode("RU"));
    EXPECT_FALSE(AppRoutingPolicy::isValidCountryCode("rus"));
}

TEST(AppRoutingPolicy, NormalisationCleansEveryList) {
    AppRoutingPolicy policy;
    // " RU" is trimmed and lower-cased to "ru", which makes the second entry a duplicate; "rus"
    // and the empty string are dropped.
    policy.countries = {" RU", "ru", "rus", "", "cn"};
    policy.domains = {" Example.com", "example.COM", "bad", "geosite:ru"};
    policy.ipRules = {"10.0.0.0/8 ", "10.0.0.0/8", "x", "geoip:cn"};
    policy.mode = Mode::vpnOnlySelected;
    // The first two entries name the same file in different case. The first spelling is kept,
    // without its outer blanks.
    policy.apps = {R"( C:\Tools\App.exe )", R"(c:\tools\app.EXE)", "notepad.exe", ""};
    const AppRoutingPolicy normalized = policy.normalizedFor(Platform::windows);
    EXPECT_EQ(normalized.countries, (QStringList{"ru", "cn"}));
    // Domains are compared without regard to case, but the surviving entry keeps the case in which
    // it was first written.
    EXPECT_EQ(normalized.domains, (QStringList{"Example.com", "geosite:ru"}));
    EXPECT_EQ(normalized.ipRules, (QStringList{"10.0.0.0/8", "geoip:cn"}));
    EXPECT_EQ(normalized.apps, (QStringList{R"(C:\Tools\App.exe)"}));
    EXPECT_EQ(normalized.mode, Mode::vpnOnlySelected);
    // Still enabled because one usable app is left beside a mode other than disabled.
    EXPECT_TRUE(normalized.isEnabled());
}

// The first fault found decides the message, in the order apps, IP rules, domains. The first case
// is wrong in all three and reports the app; the second has no apps and reports the IP rule before
// the domain.
TEST(AppRoutingPolicy, StrictValidationMessagesInOrder) {
    AppRoutingPolicy policy;
    policy.apps = {"notepad.exe"};
    policy.ipRules = {"x"};
    policy.domains = {"y"};
    // The braces fill the policy in field order: countries, domains, IP rules, mode, apps.
    const std::pair<AppRoutingPolicy, const char*> cases[] = {
        {policy, "Invalid app identifier for AppBypassPlatform.windows: notepad.exe"},
        {AppRoutingPolicy{{}, {"y"}, {"x"}, Mode::disabled, {}}, "Invalid IP/CIDR rule: x"},
        {AppRoutingPolicy{{"RUS"}, {"y"}, {}, Mode::disabled, {}}, "Invalid domain rule: y"},
    };
    for (const auto& [candidate, message] : cases) {
        try {
            candidate.validateStrict();
            // Reached when nothing was thrown; without it an accepted policy would pass unnoticed.
            ADD_FAILURE() << "accepted " << message;
        } catch (const RoutingFormatError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(message));
        }
    }
    AppRoutingPolicy countriesOnly;
    countriesOnly.countries = {"RUS"};
    EXPECT_NO_THROW(countriesOnly.validateStrict());  // countries are not checked
}

TEST(AppRoutingPolicy, StoredValuesReadAsTheSettingsHoldThem) {
    EXPECT_EQ(parseAppBypassMode("bypassSelected"), Mode::bypassSelected);
    EXPECT_EQ(parseAppBypassMode("vpnOnlySelected"), Mode::vpnOnlySelected);
    // Mode names are matched exactly, so a different capital letter falls back to disabled, just
    // as empty text does.
    EXPECT_EQ(parseAppBypassMode("BypassSelected"), Mode::disabled);
    EXPECT_EQ(parseAppBypassMode(""), Mode::disabled);
    EXPECT_EQ(parseBypassCountries(""), QStringList());
    // Parts are trimmed and repeats removed, so " ru" vanishes, but the blank between the two
    // commas stays as an entry. An empty text as a whole gives an empty list, not one blank.
    EXPECT_EQ(parseBypassCountries("ru,,cn, ru"), (QStringList{"ru", "", "cn"}));

    class Settings : public AppPolicySettings {
    public:
        // One good path, one invalid name and a repeat of the first path in other case: the loaded
        // policy must come out normalised to a single app.
        QCoro::Task<QStringList> loadExcludedApps() override {
            co_return QStringList{R"(C:\A\x.exe)", "bad", R"(c:\a\X.EXE)"};
        }
        QCoro::Task<QString> loadAppBypassMode() override {
            co_return QStringLiteral("bypassSelected");
        }
    } settings;
    // Both loaders are coroutines; await runs the task to its end here, while the local settings
    // object is still alive.
    const AppRoutingPolicy policy = testing::await(loadStoredAppPolicy(settings));
    EXPECT_EQ(policy, appsPolicy(Mode::bypassSelected, {R"(C:\A\x.exe)"}));
    EXPECT_NO_THROW(testing::await(checkAppRoutingModeSupported(settings)));
}

TEST(AppRoutingConfigWriter, PolicyJsonTable) {
    // Writing filters the apps first. In the first case nothing valid is left, so the mode is
    // written as disabled too. In the last case the mode is disabled from the start, and the valid
    // app is still listed. Slashes stay as given, and non-ASCII letters are written unescaped.
    struct Case {
        AppRoutingPolicy policy;
        const char* json;
    } cases[] = {
        {appsPolicy(Mode::bypassSelected, {"notepad.exe"}),
         R"({"enabled":false,"mode":"disabled","apps":[]})"},
        {appsPolicy(Mode::vpnOnlySelected, {R"(C:\Program Files\Тест\app.exe)", "c:/x/y.EXE"}),
         R"({"enabled":true,"mode":"vpnOnlySelected","apps":["C:\\Program Files\\Тест\\app.exe","c:/x/y.EXE"]})"},
        {appsPolicy(Mode::disabled, {R"(C:\a.exe)"}),
         R"({"enabled":false,"mode":"disabled","apps":["C:\\a.exe"]})"},
    };
    for (const auto& c : cases) {
        // Compares text, not parsed JSON, so key order and spacing count.
        EXPECT_EQ(AppRoutingConfigWriter::policyJsonText(c.policy), QString::fromUtf8(c.json));
    }
}

TEST(AppRoutingConfigWriter, ProcessNamesAndFingerprint) {
    // A full path yields three names: with forward slashes, with backslashes, and the file name
    // alone. The second entry differs from the first in case and slashes alone and adds nothing;
    // the bare "App.exe" yields just itself.
    EXPECT_EQ(AppRoutingConfigWriter::appProcessNames({R"(C:\A\x.exe)", "c:/a/X.EXE", "App.exe"}),
              (QStringList{"C:/A/x.exe", R"(C:\A\x.exe)", "x.exe", "App.exe"}));
    EXPECT_EQ(AppRoutingConfigWriter::appPathVariants("  "), QStringList());

    // Two apps give six names, sorted by character code: "/" comes before "\" and the capital "C"
    // before "a". The interface name is trimmed and lower-cased.
    const auto enabled = appsPolicy(Mode::bypassSelected, {R"(C:\B\b.exe)", R"(C:\A\a.exe)"});
    EXPECT_EQ(
        AppRoutingConfigWriter::policyFingerprint(enabled, QStringLiteral(" Ethernet 2 ")),
        R"({"enabled":true,"mode":"bypassSelected","apps":["C:/A/a.exe","C:/B/b.exe","C:\\A\\a.exe","C:\\B\\b.exe","a.exe","b.exe"],"interface":"ethernet 2"})");
    // Sorting makes the fingerprint independent of the order in which apps were picked, so
    // reordering does not look like a change.
    const auto reordered = appsPolicy(Mode::bypassSelected, {R"(C:\A\a.exe)", R"(C:\B\b.exe)"});
    EXPECT_EQ(AppRoutingConfigWriter::policyFingerprint(reordered, QStringLiteral("ethernet 2")),
              AppRoutingConfigWriter::policyFingerprint(enabled, QStringLiteral("Ethernet 2")));
    // Letter case inside a path is kept, so a folder written "a" instead of "A" does change the
    // fingerprint, although normalisation treats both as the same app.
    const auto otherCase = appsPolicy(Mode::bypassSelected, {R"(C:\a\a.exe)", R"(C:\B\b.exe)"});
    EXPECT_NE(AppRoutingConfigWriter::policyFingerprint(otherCase, std::nullopt),
              AppRoutingConfigWriter::policyFingerprint(reordered, std::nullopt));
    // For a disabled policy the fingerprint leaves the apps out, unlike policyJsonText, and a
    // missing interface becomes an empty string.
    EXPECT_EQ(AppRoutingConfigWriter::policyFingerprint(
                  appsPolicy(Mode::disabled, {R"(C:\A\a.exe)"}), std::nullopt),
              R"({"enabled":false,"mode":"disabled","apps":[],"interface":""})");
}

// Executables live in the simulated machine's C: drive, found through the path seam.
class HelperPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        // Read before it is overwritten, so that TearDown can put the old value back for tests
        // that follow in the same process.
        previousRoot = qgetenv("ZAVRO_SIM_ROOT");
        qputenv("ZAVRO_SIM_ROOT", root.path().toUtf8());
    }
    void TearDown() override { qputenv("ZAVRO_SIM_ROOT", previousRoot); }
    // Creates an empty file under drive_c and returns its Windows path: "Tools/App.exe" becomes
    // C:\Tools\App.exe. The argument is copied before the slashes are replaced, because replace
    // changes the string in place.
    QString install(const QString& relative) {
        const QString path = root.filePath("drive_c/" + relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        return "C:\\" + QString(relative).replace('/', '\\');
    }
    QTemporaryDir root;
    QByteArray previousRoot;
};

TEST_F(HelperPolicyTest, DropsWhatTheHelperWouldRefuse) {
    const QString present = install("Tools/App.exe");
    const QString other = install("Games/Play.exe");
    // A folder whose name ends in .exe passes the identifier rules, so this shows that the helper
    // policy also wants a file, not just an existing path.
    QDir().mkpath(root.filePath("drive_c/Folder.exe"));
    // 3 units for the drive, 2073 letters and 4 for ".exe" make 2080, one more than is allowed.
    const QString longPath = "C:\\" + QString("d").repeated(2073) + ".exe";  // 2079 + 1 units
    ASSERT_EQ(longPath.size(), 2080);

    // A null "logged" means that the case must log nothing; otherwise the text has to appear in
    // the captured log. When the last app goes, the policy itself turns disabled instead of
    // staying enabled with an empty list.
    struct Case {
        const char* name;
        AppRoutingPolicy policy;
        const char* json;
        const char* logged;
    } cases[] = {
        {"all present", appsPolicy(Mode::bypassSelected, {present, other}),
         R"({"enabled":true,"mode":"bypassSelected","apps":["C:\\Tools\\App.exe","C:\\Games\\Play.exe"]})",
         nullptr},
        {"one uninstalled", appsPolicy(Mode::vpnOnlySelected, {R"(C:\Gone\old.exe)", present}),
         R"({"enabled":true,"mode":"vpnOnlySelected","apps":["C:\\Tools\\App.exe"]})",
         R"(⚠️ Windows app routing: left out C:\Gone\old.exe (executable not found))"},
        {"folder named .exe", appsPolicy(Mode::bypassSelected, {R"(C:\Folder.exe)", other}),
         R"({"enabled":true,"mode":"bypassSelected","apps":["C:\\Games\\Play.exe"]})",
         R"(left out C:\Folder.exe (executable not found))"},
        {"only app uninstalled", appsPolicy(Mode::bypassSelected, {R"(C:\Gone\old.exe)"}),
         R"({"enabled":false,"mode":"disabled","apps":[]})",
         "⚠️ Windows app routing: no selected app can be used; the app policy is removed"},
        {"path too long", appsPolicy(Mode::bypassSelected, {longPath, present}),
         R"({"enabled":true,"mode":"bypassSelected","apps":["C:\\Tools\\App.exe"]})",
         "(path longer than 2079 characters)"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a line logged by an earlier one cannot satisfy a later
        // check.
        LogCapture log;
        const AppRoutingPolicy sent = AppRoutingConfigWriter::helperPolicy(c.policy);
        EXPECT_EQ(AppRoutingConfigWriter::policyJsonText(sent), QString::fromUtf8(c.json))
            << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << c.name;
        } else {
            EXPECT_TRUE(log.lines().isEmpty()) << c.name;
        }
    }
}

TEST_F(HelperPolicyTest, CapsTheListAtTheHelpersLimits) {
    QStringList apps;
    // Numbered 0 to 257, two over the limit. The first 256 are kept in order, so app255 is the
    // last one in and app256 and app257 are left out.
    for (int i = 0; i < 258; ++i) apps.append(QString("C:\\Apps\\app%1.exe").arg(i));
    // Stands in for the check that the executable exists, so no files have to be created for these
    // paths.
    const auto all = [](const QString&) { return true; };
    LogCapture log;
    const AppRoutingPolicy sent =
        AppRoutingConfigWriter::helperPolicy(appsPolicy(Mode::bypassSelected, apps), all);
    // Stops the test on a wrong count, because last() on an empty list would be invalid.
    ASSERT_EQ(sent.apps.size(), 256);
    EXPECT_EQ(sent.apps.last(), R"(C:\Apps\app255.exe)");
    EXPECT_TRUE(log.contains(R"(left out C:\Apps\app257.exe (more than 256 apps))"));

    // 40 paths of 2000 units cannot all fit in 65536 units of text.
    QStringList longApps;
    for (int i = 0; i < 40; ++i) {
        // The number is padded to two digits, which keeps the paths distinct but equally long. In
        // JSON each entry takes about 2006 units, counting two doubled backslashes, the quotes and
        // a comma: 32 entries need about 64192, 33 about 66198.
        longApps.append(QString("C:\\%1\\").arg(i, 2, 10, QChar('0')) +
                        QString("x").repeated(1991) + ".exe");
    }
    const AppRoutingPolicy cut =
        AppRoutingConfigWriter::helperPolicy(appsPolicy(Mode::bypassSelected, longApps), all);
    EXPECT_EQ(cut.apps.size(), 32);
    EXPECT_LE(AppRoutingConfigWriter::policyJsonText(cut).size(), 65536);
    // Shows that the cut is not too early: with one more app the text would exceed the limit.
    EXPECT_GT(AppRoutingConfigWriter::policyJsonText(
                  appsPolicy(Mode::bypassSelected, longApps.mid(0, 33)))
                  .size(),
              65536);
}

}  // namespace
}  // namespace zavro
