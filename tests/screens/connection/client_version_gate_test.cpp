// The version gate around its child, offscreen: banner, full gate and the gate's buttons.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>

#include "app/core/ui/snack_bar_host.h"
#include "app/screens/connection/client_version_gate.h"
#include "app/shell/app_theme.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

using Mode = ClientVersionPolicyMode;

ClientVersionPolicyState stateOf(Mode mode, std::string updateUrl = {}, std::string supportUrl = {},
                                 std::string title = {}, std::string body = {}) {
    ClientVersionPolicyState state;
    state.mode = mode;
    ClientVersionPolicyResponse response;
    response.set_update_url(updateUrl);
    response.set_support_url(supportUrl);
    response.set_title(title);
    response.set_body(body);
    state.response = response;
    return state;
}

// Holds the gate, its policy and the recorded calls. The root widget owns the gate and the snack
// bar host, so both are plain pointers here.
class VersionGateTest : public ::testing::Test {
protected:
    // Sets up everything in the order it is needed: policy, root, localisation, gate, snack bars.
    // With localised false no scope is set on the root, and the gate has to use its built-in
    // texts.
    void build(bool localised = true) {
        ClientVersionPolicyDependencies policyDeps;
        policyDeps.clock = &clock;
        policyDeps.storedLocale = [] { return std::nullopt; };
        policyDeps.fetch = [this](QString) -> QCoro::Task<ClientVersionPolicyResponse> {
            ++fetches;
            throw std::runtime_error("offline");
            // Never reached, but it makes the lambda a coroutine: the exception above is then kept
            // in the task and appears when the task is awaited, instead of leaving the call
            // itself.
            co_return ClientVersionPolicyResponse();
        };
        policy = std::make_unique<ClientVersionPolicyController>(policyDeps);
        root = std::make_unique<QWidget>();
        root->resize(530, 810);
        if (localised)
            AppLocalizations::setScope(root.get(),
                                       lookupAppLocalizations(AppLocale::language("en")));
        ClientVersionGateDependencies deps;
        deps.policy = policy.get();
        deps.makeChild = [this] {
            // Counting the children shows whether a mode change kept the child or made another.
            ++childrenMade;
            auto* child = new QWidget;
            child->setObjectName("child");
            return child;
        };
        deps.actions.openUrl = [this](QString url) -> QCoro::Task<bool> {
            opened.push_back(url);
            co_return true;
        };
        deps.actions.diagnosticsUpload = [this]() -> QCoro::Task<void> {
            ++uploads;
            // With the default of zero the upload ends without waiting for the clock; otherwise it
            // stays suspended until a test advances the clock far enough.
            if (uploadTakes.count() > 0) co_await delay(clock, uploadTakes);
            // Touches its captures after the wait, as a real upload does.
            ++uploadsEnded;
            // Read after the wait, so the outcome depends on the flag's value at the end of the
            // upload.
            if (!uploadSucceeds) throw std::runtime_error("upload failed");
        };
        // Reads the flag at each call, so a test can change the session after the gate is built.
        deps.actions.session.isSignedOut = [this] { return signedOut; };
        // Only counts. The session does not become signed out by it, so a test sets signedOut
        // itself.
        deps.actions.session.logout = [this]() -> QCoro::Task<void> {
            ++logouts;
            co_return;
        };
        gate = new ClientVersionGate(std::move(deps), root.get());
        gate->setGeometry(root->rect());
        snacks = new ui::SnackBarHost(root.get(), clock);
        // Shown last; until the root is visible, isVisible() is false for everything inside it and
        // shown() would fail.
        root->show();
    }
    // Searches all levels below the root and gives null if the name is absent, which the tests use
    // to prove that a widget was removed.
    template <typename T = QWidget>
    T* find(const char* name) {
        return root->findChild<T*>(QString::fromLatin1(name));
    }
    // A missing widget and a hidden one both count as not shown.
    bool shown(const char* name) {
        auto* widget = find(name);
        return widget && widget->isVisible();
    }

    // Members are destroyed in reverse order: the root and its gate go first, then the policy the
    // gate points to, then the clock they use.
    ManualClock clock;
    std::unique_ptr<ClientVersionPolicyController> policy;
    std::unique_ptr<QWidget> root;
    ClientVersionGate* gate = nullptr;
    ui::SnackBarHost* snacks = nullptr;
    int fetches = 0;
    int childrenMade = 0;
    // Counts uploads that started; uploadsEnded counts those that got past their wait, whether
    // they then fail or not.
    int uploads = 0;
    int uploadsEnded = 0;
    Millis uploadTakes{0};
    int logouts = 0;
    bool uploadSucceeds = false;
    bool signedOut = false;
    std::vector<QString> opened;
};

TEST_F(VersionGateTest, modesSwapBannerGateAndAFreshChild) {
    build();
    EXPECT_EQ(fetches, 1);                    // forced at creation
    EXPECT_EQ(gate->currentMode(), "child");  // a first failure counts as supported
    EXPECT_EQ(childrenMade, 1);

    policy->setState(stateOf(Mode::softUpdate, "https://u/desktop-update.json"));
    EXPECT_EQ(gate->currentMode(), "banner");
    EXPECT_TRUE(shown("soft_update_banner") && shown("child"));
    // The banner takes room above the child and does not cover it.
    EXPECT_LT(find("soft_update_banner")->geometry().bottom(), find("child")->geometry().top());
    EXPECT_EQ(gate->banner()->title(), QStringLiteral("Update available"));
    EXPECT_EQ(find<QPushButton>("self_update_action")->text(), QStringLiteral("Update"));

    policy->setState(stateOf(Mode::updateRequired));
    EXPECT_EQ(gate->currentMode(), "gate");
    EXPECT_EQ(find("child"), nullptr);  // not kept behind the gate
    EXPECT_EQ(find("soft_update_banner"), nullptr);

    policy->setState(stateOf(Mode::supported));
    EXPECT_EQ(gate->currentMode(), "child");
    EXPECT_TRUE(shown("child"));
    EXPECT_EQ(find("soft_update_banner"), nullptr);
    // One child at the start and one after the full gate. The banner step therefore kept the first
    // child and made none.
    EXPECT_EQ(childrenMade, 2);
}

// Contrast ratio of two colours as WCAG defines it.
double contrast(QRgb a, QRgb b) {
    auto luminance = [](QRgb c) {
        // Turns an sRGB channel from 0..255 into linear light, with a straight piece for the
        // darkest values. The weights below add up to 1, so white has luminance 1.
        auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
    };
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

TEST_F(VersionGateTest, gateActionsAreReadableAndWrap) {
    build();
    root->setPalette(darkPaletteFromSeed());
    // Signed in and with a support link, so that all three buttons checked below are there.
    signedOut = false;
    policy->setState(stateOf(Mode::updateRequired, "https://u/page", "https://help/"));
    QCoreApplication::processEvents();
    QWidget* screen = gate->gateScreen();
    ASSERT_TRUE(screen);
    const QImage image = screen->grab().toImage();
    for (const char* name :
         {"version_gate_support", "version_gate_diagnostics", "version_gate_log_out"}) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_TRUE(button && button->isVisible()) << name;
        // The button's position is mapped to the screen widget, because the picture is taken of
        // that widget and the button may lie deeper inside it.
        const QRect area(button->mapTo(screen, QPoint(0, 0)), button->size());
        // The corner pixel serves as the background. Smoothed edges of the letters have less
        // contrast, so the best pixel in the area is the one that counts, starting from 1, the
        // lowest ratio possible.
        const QRgb background = image.pixel(area.topLeft());
        double best = 1;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = std::max(best, contrast(image.pixel(x, y), background));
        // The text's strongest pixels against the screen.
        EXPECT_GE(best, 4.5) << name;
    }

    // A long caption wraps under the update button instead of running off the screen.
    auto* send = find<QAbstractButton>("version_gate_diagnostics");
    const int oneLine = send->height();
    send->setText(
        QStringLiteral("Send a diagnostic report about this connection to the support "
                       "team of Zavro VPN"));
    QCoreApplication::processEvents();
    // Half a line of growth is enough to prove a second line without depending on exact paddings.
    EXPECT_GT(send->height(), oneLine + send->fontMetrics().height() / 2);
    EXPECT_LE(send->width(), 360 + 16);
    const QRect onScreen(send->mapTo(screen, QPoint(0, 0)), send->size());
    EXPECT_TRUE(screen->rect().contains(onScreen));
}

TEST_F(VersionGateTest, gateButtonsFollowLinksAndSession) {
    build();
    struct Case {
        ClientVersionPolicyState state;
        bool signedOut;
        bool support;
        bool logOut;
        bool update;
    };
    // The first case has spaces around both links and still gets its buttons. In the second, a
    // support link of spaces counts as none, the empty update link disables the update button, and
    // the signed-out session has no log out button. The third lacks only the support link.
    const std::vector<Case> cases = {
        {stateOf(Mode::blocked, "  https://u/desktop-update.json ", " https://help/ "), false, true,
         true, true},
        {stateOf(Mode::blocked, "", "  "), true, false, false, false},
        {stateOf(Mode::updateRequired, "https://u/page"), false, false, true, true},
    };
    for (const Case& c : cases) {
        signedOut = c.signedOut;
        policy->setState(c.state);
        gate->sessionChanged();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown("version_gate_support"), c.support);
        EXPECT_EQ(shown("version_gate_log_out"), c.logOut);
        EXPECT_TRUE(shown("version_gate_diagnostics"));
        // The update button is present in every case; without a link it is disabled, not removed.
        auto* update = find<QPushButton>("self_update_action");
        ASSERT_TRUE(update);
        EXPECT_EQ(update->isEnabled(), c.update);
        EXPECT_EQ(update->text(), QStringLiteral("Update Zavro VPN"));
    }
    policy->setState(cases[0].state);
    // The spaces around the link in the first case are gone from the target, and the support link
    // opened below is trimmed too.
    EXPECT_EQ(gate->gateScreen()->updateButton()->state().targetUrl(),
              QStringLiteral("https://u/desktop-update.json"));
    QTest::mouseClick(find<QAbstractButton>("version_gate_support"), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QString>{"https://help/"});
    signedOut = false;
    gate->sessionChanged();
    QTest::mouseClick(find<QAbstractButton>("version_gate_log_out"), Qt::LeftButton);
    EXPECT_EQ(logouts, 1);
    // Signing out takes the button away.
    signedOut = true;
    gate->sessionChanged();
    EXPECT_FALSE(shown("version_gate_log_out"));
}

TEST_F(VersionGateTest, gateTextsWithAndWithoutALocalisation) {
    for (const bool localised : {true, false}) {
        build(localised);
        // Title and body hold only white space, which counts as no text from the backend, so the
        // gate's own wording appears.
        policy->setState(stateOf(Mode::blocked, "", "", "   ", " \n "));
        EXPECT_EQ(find<QLabel>("version_gate_title")->text(),
                  localised ? QStringLiteral("Version blocked")
                            : QStringLiteral("This version is no longer supported"));
        EXPECT_EQ(find<QLabel>("version_gate_message")->text(),
                  localised ? QStringLiteral(
                                  "This Zavro VPN build has been disabled. Install the current "
                                  "version.")
                            : QStringLiteral("This build has been disabled. Install the latest "
                                             "version."));
        EXPECT_EQ(find<QPushButton>("self_update_action")->text(),
                  localised ? QStringLiteral("Update Zavro VPN") : QStringLiteral("Update now"));
        EXPECT_EQ(find<QAbstractButton>("version_gate_diagnostics")->text(),
                  localised ? QStringLiteral("Send report") : QStringLiteral("Send diagnostics"));
        // Real texts from the backend win over the gate's own, with or without a localisation, and
        // lose their outer spaces.
        policy->setState(
            stateOf(Mode::updateRequired, "", "", " Backend title ", " Backend body "));
        EXPECT_EQ(find<QLabel>("version_gate_title")->text(), QStringLiteral("Backend title"));
        EXPECT_EQ(find<QLabel>("version_gate_message")->text(), QStringLiteral("Backend body"));
    }
}

TEST_F(VersionGateTest, diagnosticsReportTheirOutcome) {
    build();
    policy->setState(stateOf(Mode::updateRequired));
    auto* send = find<QAbstractButton>("version_gate_diagnostics");
    QTest::mouseClick(send, Qt::LeftButton);
    // The first upload throws, and the failure has to end up as a message in the snack bar.
    ASSERT_TRUE(testing::spinUntil([&] { return snacks->isShowing(); }, 2000));
    EXPECT_EQ(snacks->currentText(), QStringLiteral("Could not send the report. Try again later."));
    uploadSucceeds = true;
    // The same button works again after a failure.
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(uploads, 2);
    // The failure message is given time to run out before the text of the second upload is
    // checked.
    clock.advance(std::chrono::seconds(4));
    EXPECT_EQ(snacks->currentText(), QStringLiteral("Report sent to support"));
}

// A session change rebuilds the gate and deletes the screen while its upload runs: the outcome
// still reaches the window's snack bars, and nothing of the deleted screen is touched.
TEST_F(VersionGateTest, diagnosticsOutliveTheScreenThatStartedThem) {
    build();
    uploadSucceeds = true;
    uploadTakes = std::chrono::seconds(2);
    policy->setState(stateOf(Mode::updateRequired));
    // A guarded pointer, which turns null when the screen is deleted and so proves the deletion
    // below.
    QPointer<VersionGateScreen> first = gate->gateScreen();
    QTest::mouseClick(find<QAbstractButton>("version_gate_diagnostics"), Qt::LeftButton);
    // The upload is now waiting on the clock, and the session change replaces the screen in the
    // middle of it.
    signedOut = true;
    gate->sessionChanged();
    ASSERT_TRUE(first.isNull());
    ASSERT_TRUE(gate->gateScreen());
    // No outcome yet: the two seconds of the upload have not passed on the manual clock.
    EXPECT_FALSE(snacks->isShowing());
    // Resumes the upload, which finishes although the screen that started it no longer exists.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(uploadsEnded, 1);
    EXPECT_EQ(snacks->currentText(), QStringLiteral("Report sent to support"));
}

}  // namespace
}  // namespace zavro
