// The update button's state: captions by phase and form, and what a press leads to.

#include <gtest/gtest.h>

#include "app/screens/connection/self_update_button.h"
#include "tests/support/fake_screen_host.h"
#include "tests/support/test_tasks.h"
#include "tools/dev_backend/loopback_https.h"

#include <QFile>
#include <QTemporaryDir>

namespace zavro {
namespace {

using Phase = DesktopSelfUpdateProgressPhase;

const AppLocalizations& english() { return lookupAppLocalizations(AppLocale::language("en")); }
const AppLocalizations& arabic() { return lookupAppLocalizations(AppLocale::language("ar")); }

// Icon, gap and caption are centred as one group, with the icon on the side where reading starts.
// The caption's rectangle takes the full height of the button, while the icon is centred
// vertically: (40 - 20) / 2 = 10.
TEST(ButtonLabelRects, iconAtTheReadingStartOfOneCentredGroup) {
    const QRect content(0, 0, 200, 40);
    struct Case {
        QSize icon;
        int textWidth;
        Qt::LayoutDirection direction;
        QRect iconRect;
        QRect textRect;
    };
    // With a gap of 6 the first group is 20 + 6 + 100 = 126 wide and starts at (200 - 126) / 2 =
    // 37, so the caption starts at 37 + 26 = 63. From right to left the caption starts at 37 and
    // the icon at 143. Without an icon the gap goes too, and (200 - 100) / 2 = 50. The wide
    // caption is cut to 200 - 26 = 174.
    const Case cases[] = {
        {{20, 20}, 100, Qt::LeftToRight, {37, 10, 20, 20}, {63, 0, 100, 40}},
        {{20, 20}, 100, Qt::RightToLeft, {143, 10, 20, 20}, {37, 0, 100, 40}},
        {{}, 100, Qt::RightToLeft, {}, {50, 0, 100, 40}},
        // A caption wider than the button keeps what is left beside the icon.
        {{20, 20}, 500, Qt::RightToLeft, {180, 10, 20, 20}, {0, 0, 174, 40}},
    };
    for (const Case& c : cases) {
        const ButtonLabelRects rects =
            buttonLabelRects(content, c.icon, c.textWidth, 6, c.direction);
        EXPECT_EQ(rects.icon, c.iconRect) << c.textWidth << " " << int(c.direction);
        EXPECT_EQ(rects.text, c.textRect) << c.textWidth << " " << int(c.direction);
    }
}

TEST(SelfUpdateButtonState, captionsByPhaseAndForm) {
    struct Case {
        std::optional<DesktopSelfUpdateProgress> progress;
        const char* full;
        const char* compact;
        const char* detail;
    };
    // The percentage needs a known total: 1000 of 4000 gives 25%, and without a total the full
    // form drops the number while the compact one falls back to "Preparing...". Received bytes
    // above the total, 5000 of 4000, are held at 100%.
    const std::vector<Case> cases = {
        {std::nullopt, "Preparing...", "Preparing...",
         "Preparing the verified desktop update flow."},
        {DesktopSelfUpdateProgress{Phase::fetchingManifest, 0, std::nullopt, {}},
         "Checking update...", "Preparing...", "Fetching the signed update manifest."},
        {DesktopSelfUpdateProgress{Phase::downloadingArtifact, 1000, 4000, "a.msi"},
         "Downloading... 25%", "25%", "Downloading the installer package."},
        {DesktopSelfUpdateProgress{Phase::downloadingArtifact, 1000, std::nullopt, "a.msi"},
         "Downloading...", "Preparing...", "Downloading the installer package."},
        {DesktopSelfUpdateProgress{Phase::verifyingArtifact, 5000, 4000, "a.msi"},
         "Verifying... 100%", "100%", "Verifying SHA-256 before launch."},
        {DesktopSelfUpdateProgress{Phase::readyToInstall, 0, std::nullopt, "a.msi"},
         "Opening installer...", "Preparing...",
         "The installer will close Zavro, remove old versions, install the update, and repair the "
         "VPN helper."},
    };
    testing::FakeScreenHost host;
    for (const Case& c : cases) {
        for (const bool compact : {false, true}) {
            // The address has spaces around it and the button can still be pressed once idle. No
            // service is passed, as this test starts no update.
            SelfUpdateButtonState state(" https://h/desktop-update.json ", compact, "Update", {},
                                        nullptr, &host);
            state.updating = true;
            state.lastProgress = c.progress;
            EXPECT_EQ(state.caption(&english()), QString::fromUtf8(compact ? c.compact : c.full));
            // Without a localisation the English texts stand.
            EXPECT_EQ(state.caption(nullptr), state.caption(&english()));
            EXPECT_EQ(state.phaseDetail(nullptr), QString::fromUtf8(c.detail));
            EXPECT_FALSE(state.enabled());
            // The last progress stays set here, so the idle caption must depend on the updating
            // flag and not on whether progress is present.
            state.updating = false;
            EXPECT_EQ(state.caption(&english()), QStringLiteral("Update"));
            EXPECT_TRUE(state.enabled());
        }
    }
    SelfUpdateButtonState arabicState("https://h/u.json", false, "x", {}, nullptr, &host);
    arabicState.updating = true;
    // The download at 25%, to show that the number is also put into a translated caption.
    arabicState.lastProgress = cases[2].progress;
    EXPECT_EQ(arabicState.caption(&arabic()), QStringLiteral("جارٍ التنزيل... 25%"));
    // An address of nothing but spaces counts as none, which disables the button.
    SelfUpdateButtonState empty("   ", false, "Update", {}, nullptr, &host);
    EXPECT_FALSE(empty.enabled());
}

// A press against a loopback HTTPS server: page links open, failures tell, and an action whose
// button went away changes nothing.
class SelfUpdatePress : public ::testing::Test {
protected:
    // The server is built from tls, so tls must stay declared before it. The certificate is
    // written to a file because the settings take a path, and the file is closed so that its
    // content is on disk before a service reads it.
    SelfUpdatePress() : tls(dev::makeLoopbackTls()), server(tls) {
        QFile ca(temp.filePath("ca.pem"));
        ca.open(QIODevice::WriteOnly);
        ca.write(QByteArray::fromStdString(tls.caPem));
        ca.close();
        settings.extraCaFile = temp.filePath("ca.pem");
        settings.temporaryRoot = temp.path();
        // The manifest arrives and parses, but its hash is not a SHA-256 value, so the service
        // cannot use it. This differs from the 404 of the other route, where no manifest arrives
        // at all.
        server.route("/desktop-update.json", [](const std::string&) {
            return dev::HttpsAnswer::ok(R"({"platforms":{"windows":{"url":"https://h/a.zip",)"
                                        R"("sha256":"short"}}})");
        });
        server.route("/broken/desktop-update.json",
                     [](const std::string&) { return dev::HttpsAnswer::notFound(); });
    }

    // Runs one press to its end. The service and the state are locals that the running task uses,
    // so the function must not return before the task is done.
    void press(const QString& url, bool unmountAtOnce = false) {
        DesktopSelfUpdateService service(settings);
        SelfUpdateButtonState state(url, false, "Update", openUrl(), &service, &host);
        int changes = 0;
        QObject::connect(&state, &SelfUpdateButtonState::changed, [&] { ++changes; });
        auto run = testing::start(state.startUpdate(nullptr));
        // A page link may finish within the start, so a finished task is accepted as well as a
        // running one.
        EXPECT_TRUE(state.updating || run->done);
        // Done after the start and before the wait, so the press begins on a mounted button and
        // its result meets one that is gone.
        if (unmountAtOnce) host.isMounted = false;
        ASSERT_TRUE(testing::spinUntil([&] { return run->done; }));
        // Failures reach the user as a snack and must not leave the task as an exception.
        EXPECT_FALSE(run->error);
        if (!unmountAtOnce) {
            EXPECT_FALSE(state.updating);
            EXPECT_FALSE(state.lastProgress);
        }
    }
    // Records each address and gives the scripted answer. It reads openAnswer at the time of the
    // call, so a test can change it between presses.
    OpenUrlAction openUrl() {
        return [this](QString url) -> QCoro::Task<bool> {
            opened.push_back(url);
            co_return openAnswer;
        };
    }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : host.snacks) texts << snack.text;
        return texts;
    }

    QTemporaryDir temp;
    dev::LoopbackTls tls;
    dev::LoopbackHttpsServer server;
    DesktopSelfUpdateSettings settings;
    testing::FakeScreenHost host;
    std::vector<QString> opened;
    bool openAnswer = true;
};

TEST_F(SelfUpdatePress, pageLinksOpenAndOnlyAFailedOpeningIsTold) {
    press(" https://zavro.example/download ");
    EXPECT_EQ(opened, std::vector<QString>{"https://zavro.example/download"});
    EXPECT_TRUE(host.snacks.isEmpty());
    openAnswer = false;
    press("https://zavro.example/download");
    EXPECT_EQ(snackTexts(), QStringList{"Could not prepare the update. Try again."});
    // A page link is opened directly, without asking the server for a manifest.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SelfUpdatePress, unusableManifestOpensThePageAndFailureSaysSo) {
    const QString manifest = QString::fromStdString(server.url("/desktop-update.json"));
    press(manifest);
    EXPECT_EQ(snackTexts(), QStringList{"Opening the download page for manual update."});
    // The page that opens is the pressed address itself, not the package address from the
    // manifest.
    EXPECT_EQ(opened, std::vector<QString>{manifest});
    host.snacks.clear();
    opened.clear();
    // Here the fetch fails, so the error is told and no page is opened in its place.
    press(QString::fromStdString(server.url("/broken/desktop-update.json")));
    EXPECT_EQ(snackTexts(), QStringList{"Could not prepare the update. Try again."});
    EXPECT_TRUE(opened.empty());
}

TEST_F(SelfUpdatePress, resultAfterTheButtonWentAwayChangesNothing) {
    // The same manifest gave a snack and an opened page in the test above, so the two empty lists
    // come from the unmounting alone.
    press(QString::fromStdString(server.url("/desktop-update.json")), true);
    EXPECT_TRUE(host.snacks.isEmpty());
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace zavro
