// A new user signs in on the sign-in screen against the demo backend: the real session
// controller behind the screen's session adapter, gRPC over TLS on loopback.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/core/app_localizations.h"
#include "app/core/seed_phrase.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/account/sign_in_screen.h"
#include "app/shell/session_status_adapter.h"
#include "app/shell/sign_in_session_adapter.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/account/session_fixture.h"
#include "tests/support/stand_in_apple_platform.h"
#include "tools/dev_backend/demo_apple.h"

using namespace zavro;
using namespace zavro::account_test;
using namespace std::chrono_literals;

namespace {

// The bot's confirmation comes 300 ms after the request in real time; the fixture's manual clock
// does not drive the backend.
dev::DevBackendOptions quickTelegram() {
    dev::DevBackendOptions options;
    options.demo = true;
    options.telegramConfirmDelay = 300ms;
    return options;
}

// Puts a real SignInScreen in a real window on top of the session from the base fixture. Two kinds
// of time are in play: network answers arrive in real time and are awaited with spinUntil, while
// the screen's cooldown and page changes follow the manual clock and move only when a test
// advances it.
class SignInDemoTest : public DemoSessionTest {
protected:
    SignInDemoTest() : DemoSessionTest(quickTelegram()) {}

    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function. Without this wrapper
        // the lines below would go on to use a session that may not exist.
        ASSERT_NO_FATAL_FAILURE(DemoSessionTest::SetUp());
        status = std::make_unique<shell::SessionStatusAdapter>(*session, nullptr, nullptr, clock);
        // Takes the status adapter as well as the session, so it is built after it and released
        // before it.
        signIn = std::make_unique<shell::SignInSessionAdapter>(*session, *status);

        root = std::make_unique<QWidget>();
        root->resize(600, 1300);
        // Set before the screen is built, because the tests compare English texts literally.
        AppLocalizations::setScope(root.get(), lookupAppLocalizations(AppLocale::language("en")));
        // Made with plain new: the root widget is the parent and deletes its children.
        auto* navigator = new ui::Navigator(root.get());
        navigator->setGeometry(root->rect());
        new ui::SnackBarHost(root.get(), clock);
        SignInScreenDependencies screenDeps;
        screenDeps.state.session = signIn.get();
        // One clock serves as time source and as timer source, for both the state and the screen,
        // so a single advance() moves them together.
        screenDeps.state.clock = &clock;
        screenDeps.state.timers = &clock;
        screenDeps.timers = &clock;
        // A bare named widget is enough: a test only asks whether the home page was made.
        screenDeps.makeHome = [] {
            auto* home = new QWidget;
            home->setObjectName("home_page");
            return home;
        };
        screen = new SignInScreen(std::move(screenDeps));
        navigator->setHome(screen);
        root->show();
    }
    // Undoes SetUp in reverse. The screen holds a pointer to the sign-in adapter and the adapters
    // hold the session, so the widgets go first and the base fixture's session last.
    void TearDown() override {
        root.reset();
        signIn.reset();
        status.reset();
        DemoSessionTest::TearDown();
    }
    // Searches the whole window at any depth and gives null when nothing has that name, which the
    // waits below use to see a page come and go.
    template <typename T>
    T* find(const char* name) {
        return root->findChild<T*>(name);
    }

    ManualClock clock;
    std::unique_ptr<shell::SessionStatusAdapter> status;
    std::unique_ptr<shell::SignInSessionAdapter> signIn;
    std::unique_ptr<QWidget> root;
    // Borrowed: the screen lives in the root's widget tree and is gone once root is reset.
    SignInScreen* screen = nullptr;
};

TEST_F(SignInDemoTest, ANewUserSignsInByEmailCodeAndReachesHome) {
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "form"; }));
    // Neither provider can sign in on this platform: no buttons.
    EXPECT_FALSE(find<QPushButton>("apple_sign_in_button")->isVisible());
    EXPECT_FALSE(find<QPushButton>("google_sign_in_button")->isVisible());
    QTest::keyClicks(find<QLineEdit>("auth_email_field"), "new@example.org");
    QTest::mouseClick(find<QPushButton>("auth_email_code_button"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return screen->state().codeRequested; }));
    // Exact however slow the network was, because the manual clock has not moved since the
    // request: all 120 seconds are left.
    EXPECT_EQ(find<QPushButton>("auth_email_code_button")->text(), "Retry in 2:00");

    // A wrong code keeps the form and the typed address.
    QTest::keyClicks(find<QLineEdit>("auth_email_code_field"), "000000");
    QTest::mouseClick(find<QPushButton>("auth_submit_button"), Qt::LeftButton);
    // Busy is what there is to wait for: a refused code changes neither the page nor the session's
    // status.
    ASSERT_TRUE(spinUntil([&] { return !screen->state().busy; }));
    EXPECT_EQ(screen->currentPageName(), "form");
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_EQ(find<QLineEdit>("auth_email_field")->text(), "new@example.org");
    EXPECT_EQ(ui::SnackBarHost::of(screen)->currentText(), "Code sent to email");

    // keyClicks types after the text already there, so the wrong code has to be removed first.
    find<QLineEdit>("auth_email_code_field")->clear();
    QTest::keyClicks(find<QLineEdit>("auth_email_code_field"), dev::kDemoEmailCode);
    QTest::mouseClick(find<QPushButton>("auth_submit_button"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "handoff"; }));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->authMethod(), "email_otp");
    EXPECT_EQ(session->identityLabel(), "new@example.org");
    // The handoff page gives way to home on the manual clock, so home is looked for only after
    // 2400 ms have been advanced.
    clock.advance(2400ms);
    EXPECT_NE(find<QWidget>("home_page"), nullptr);
}

TEST_F(SignInDemoTest, ANewUserRegistersWithTheGeneratedRecoveryPhrase) {
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "form"; }));
    // The flow is chosen first, so that picking the phrase method in registration generates a
    // phrase.
    screen->state().selectFlow(AuthFlow::registration);
    QTest::mouseClick(find<QPushButton>("auth_method_seedPhrase"), Qt::LeftButton);
    QStringList words;
    for (int i = 1; i <= 12; ++i) {
        // The field names count from 1, and reading them in that order rebuilds the phrase word by
        // word.
        auto* field = root->findChild<QLineEdit*>(QStringLiteral("seed_word_%1").arg(i));
        ASSERT_NE(field, nullptr);
        words << field->text();
    }
    const QString phrase = words.join(' ');
    EXPECT_TRUE(isValidSeedPhrase(phrase)) << phrase.toStdString();
    // Registration with a phrase is refused until this box is ticked.
    find<QCheckBox>("seed_saved_checkbox")->setChecked(true);
    QTest::mouseClick(find<QPushButton>("auth_submit_button"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "handoff"; }));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->authMethod(), "register_seed_phrase");
    const QString userId = api->userId().value_or("");

    // The same words reach the same account again.
    awaitTask(session->logout());
    // Goes straight to the session, not through the screen: this checks the account, not the form.
    EXPECT_TRUE(awaitTask(session->signInWithSeedPhrase(phrase)));
    // The two fallbacks differ on purpose of the comparison: if both ids were missing, "" and "-"
    // would not be equal and the test would fail.
    EXPECT_EQ(api->userId().value_or("-"), userId);
}

TEST_F(SignInDemoTest, TelegramSignsInOnceTheBotConfirms) {
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "form"; }));
    find<QPushButton>("telegram_sign_in_button")->click();
    ASSERT_TRUE(spinUntil([&] { return find<QWidget>("telegram_sign_in_page") != nullptr; }));
    // The label may not exist yet, and its text depends on the backend's challenge, so both are
    // tested on every turn.
    ASSERT_TRUE(spinUntil([&] {
        auto* bot = find<QLabel>("telegram_row_bot_value");
        return bot && bot->text().contains(QString("@") + dev::kDemoTelegramBot);
    }));
    // The demo confirms by itself; the page exchanges the challenge and closes.
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "handoff"; }));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->authMethod(), "telegram");
    EXPECT_EQ(session->identityLabel(), dev::kDemoTelegramUsername);
    // Waited for separately, because the page may still be in the widget tree when the handoff
    // page is already shown.
    EXPECT_TRUE(spinUntil([&] { return find<QWidget>("telegram_sign_in_page") == nullptr; }));
}

TEST_F(SignInDemoTest, BackWhileTheConfirmedSignInFinishesShowsNoFailure) {
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "form"; }));
    // The account check after the exchange waits for the test.
    GetClientAppSnapshotResponse withoutProfile;
    withoutProfile.set_success(true);
    const auto gate = backend.newGate();
    // Queued before the button is pressed, so the first account check takes this answer and hangs
    // on the gate until the test releases it.
    backend.enqueue(kSnapshot, Answer::message(withoutProfile).heldBy(gate));
    find<QPushButton>("telegram_sign_in_button")->click();
    ASSERT_TRUE(spinUntil([&] { return find<QWidget>("telegram_sign_in_page") != nullptr; }));
    // This status means the exchange is done and the held account check is running, which is the
    // moment the user presses back.
    ASSERT_TRUE(
        spinUntil([&] { return session->status() == AuthGateStatus::checkingSubscription; }));

    // The page is built again on every change: press the back button shown now.
    for (auto* back : root->findChildren<QPushButton*>("telegram_back_button"))
        if (back->isVisible()) back->click();
    ASSERT_TRUE(spinUntil([&] {
        // Carries out pending deleteLater() calls. Otherwise findChild could still find a page
        // that has closed but is not deleted yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return find<QWidget>("telegram_sign_in_page") == nullptr;
    }));
    // Released only after the page is gone, so the sign-in finishes with nobody waiting on the
    // page.
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "handoff"; }));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->authMethod(), "telegram");
    // A Telegram page closed without a sign-in gives this message, so it must not appear when a
    // confirmed sign-in was still finishing.
    EXPECT_NE(ui::SnackBarHost::of(screen)->currentText(),
              "Could not sign in with Telegram. Try again.");
}

// An Apple plugin that can sign in (the stand-in, against the demo's identity endpoint).
class AppleSignInDemoTest : public SignInDemoTest {
protected:
    // The session gets a bare pointer; the fixture keeps ownership.
    void configure(SessionDependencies& deps) override { deps.apple = &apple; }

    // The base class is built before this member, so the backend can already give its address. The
    // demo's own CA is handed over too, so that the TLS connection to it can be verified.
    zavro::testing::StandInApplePlatform apple{
        QString::fromStdString(backend.https()->url(dev::kDemoAppleIdentityPath)),
        QSslCertificate::fromData(QByteArray::fromStdString(backend.caPem()))};
};

TEST_F(AppleSignInDemoTest, TheAppleButtonShowsAndSignsIn) {
    // The form comes once the session is known.
    ASSERT_TRUE(spinUntil([&] {
        auto* apple = find<QPushButton>("apple_sign_in_button");
        return apple && apple->isVisible();
    }));
    // Only the Apple platform was supplied, so the Google button stays hidden.
    EXPECT_FALSE(find<QPushButton>("google_sign_in_button")->isVisible());
    find<QPushButton>("apple_sign_in_button")->click();
    ASSERT_TRUE(spinUntil([&] { return screen->currentPageName() == "handoff"; }));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->authMethod(), "apple_sso");
    EXPECT_EQ(session->identityLabel(), "Apple");
}

}  // namespace
