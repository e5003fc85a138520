#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/core/app_localizations.h"
#include "app/core/seed_phrase.h"
#include "app/core/ui/backup_password_dialog.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/account/device_limit_dialog.h"
#include "app/screens/account/sign_in_screen.h"
#include "tests/screens/account/fake_sign_in_session.h"
#include "tests/support/fake_file_selector.h"
#include "tests/support/test_tasks.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::FakeSignInSession;

class SignInScreenTest : public ::testing::Test {
protected:
    void build() {
        root = std::make_unique<QWidget>();
        root->resize(900, 1400);
        AppLocalizations::setScope(root.get(), lookupAppLocalizations(AppLocale::language("en")));
        navigator = new ui::Navigator(root.get());
        navigator->setGeometry(root->rect());
        snacks = new ui::SnackBarHost(root.get(), clock);
        SignInScreenDependencies deps;
        deps.state.session = &session;
        deps.state.clock = &clock;
        deps.state.timers = &clock;
        deps.timers = &clock;
        deps.state.backupCodec = RecoveryBackupCodec(1000, files);
        deps.makeHome = [] {
            auto* home = new QWidget;
            home->setObjectName("home_page");
            return home;
        };
        screen = new SignInScreen(std::move(deps));
        navigator->setHome(screen);
        root->show();
        QCoreApplication::processEvents();
    }
    template <typename T = QWidget>
    T* find(const QString& name) {
        return root->findChild<T*>(name);
    }

    ManualClock clock;
    FakeSignInSession session;
    std::shared_ptr<testing::FakeFileSelector> files =
        std::make_shared<testing::FakeFileSelector>();
    std::unique_ptr<QWidget> root;
    ui::Navigator* navigator = nullptr;
    ui::SnackBarHost* snacks = nullptr;
    SignInScreen* screen = nullptr;
};

TEST_F(SignInScreenTest, ViewKeysAndTheBlockKeyFollowFlowAndMethod) {
    build();
    EXPECT_EQ(screen->currentPageName(), "form");
    for (const char* key : {"auth_submit_button", "telegram_sign_in_button", "apple_sign_in_button",
                            "google_sign_in_button", "auth_language_selector", "login-emailOtp"})
        EXPECT_NE(find(key), nullptr) << key;
    EXPECT_TRUE(find("telegram_sign_in_button")->isVisible());
    EXPECT_FALSE(find("apple_sign_in_button")->isVisible());
    EXPECT_FALSE(find("google_sign_in_button")->isVisible());
    QTest::mouseClick(find<QPushButton>("auth_method_loginPassword"), Qt::LeftButton);
    EXPECT_NE(find("login-loginPassword"), nullptr);
    screen->state().selectFlow(AuthFlow::registration);
    EXPECT_NE(find("register-loginPassword"), nullptr);
    EXPECT_NE(find("auth_register_email_code_button"), nullptr);
    screen->state().selectMethod(AuthMethod::seedPhrase);
    for (int i = 1; i <= 12; ++i) {
        auto* word = find<QLineEdit>(QStringLiteral("seed_word_%1").arg(i));
        ASSERT_NE(word, nullptr);
        EXPECT_TRUE(word->isReadOnly());
        // The system's generator fills list words.
        EXPECT_TRUE(isKnownSeedWord(word->text())) << word->text().toStdString();
    }
    EXPECT_NE(find<QCheckBox>("seed_saved_checkbox"), nullptr);
}

TEST_F(SignInScreenTest, ProvidersShownWhenAvailable) {
    session.apple = session.google = true;
    build();
    EXPECT_TRUE(find("apple_sign_in_button")->isVisible());
    EXPECT_TRUE(find("google_sign_in_button")->isVisible());
}

TEST_F(SignInScreenTest, RegisterCodeButtonFollowsTheTypedEmail) {
    build();
    screen->state().selectFlow(AuthFlow::registration);
    screen->state().selectMethod(AuthMethod::loginPassword);
    auto* button = find<QPushButton>("auth_register_email_code_button");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled());
    QTest::keyClicks(find<QLineEdit>("auth_optional_email_field"), "me@x.io");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(find("auth_register_code_field")->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(session.calls.last(), "requestEmailCode:me@x.io");
    EXPECT_TRUE(find("auth_register_code_field")->isVisible());
    EXPECT_EQ(button->text(), "Retry in 2:00");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(snacks->currentText(), "Code sent to email");
}

TEST_F(SignInScreenTest, EmailCodeSignInHandsOffToHome) {
    session.answer = true;
    build();
    QTest::keyClicks(find<QLineEdit>("auth_email_field"), "new@user.io");
    QTest::keyClicks(find<QLineEdit>("auth_email_code_field"), "123456");
    QTest::mouseClick(find<QPushButton>("auth_submit_button"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(session.calls.last(), "signInWithEmailCode:123456,new@user.io");
    session.setStatus(AuthGateStatus::loading);
    EXPECT_EQ(screen->currentPageName(), "progress");
    session.setStatus(AuthGateStatus::noSubscription);
    EXPECT_EQ(screen->currentPageName(), "handoff");
    auto* handoff = screen->handoff();
    clock.advance(2400ms);
    EXPECT_NE(find("home_page"), nullptr);
    session.setStatus(AuthGateStatus::authorized);
    EXPECT_EQ(screen->handoff(), handoff);  // the home shell stays
    session.setStatus(AuthGateStatus::checkingSubscription);
    EXPECT_EQ(screen->currentPageName(), "progress");
    session.setStatus(AuthGateStatus::authorized);
    EXPECT_NE(screen->handoff(), handoff);  // played again
    EXPECT_EQ(screen->handoff()->home(), nullptr);
    // The form comes back with the typed text after the session ends.
    session.setStatus(AuthGateStatus::unauthenticated);
    EXPECT_EQ(screen->currentPageName(), "form");
    EXPECT_EQ(find<QLineEdit>("auth_email_field")->text(), "new@user.io");
}

TEST_F(SignInScreenTest, DeviceLimitDialogOnTheNavigatorRemovesAndContinues) {
    DeviceLimitPrompt prompt;
    prompt.deviceLimitState.set_effective_limit(1);
    auto* other = prompt.deviceLimitState.add_devices();
    other->set_device_id("d-old");
    other->set_device_name("<b>Old laptop</b>");
    session.prompt = prompt;
    session.resolveAnswer = true;
    build();
    auto running = screen->state().submit();
    QCoreApplication::processEvents();
    ASSERT_EQ(navigator->routeCount(), 1);
    EXPECT_EQ(navigator->routeKind(0), ui::RouteKind::dialog);
    auto* dialog = qobject_cast<DeviceLimitDialog*>(navigator->routeContent(0));
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(navigator, Qt::Key_Escape);  // not dismissible
    EXPECT_EQ(navigator->routeCount(), 1);
    auto* option = dialog->findChild<QAbstractButton*>("device_option_0");
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->text(), "<b>Old laptop</b>");
    option->click();
    QTest::mouseClick(dialog->findChild<QPushButton*>("device_limit_confirm"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(session.calls.last(), "resolveDeviceLimit:d-old");
    EXPECT_EQ(navigator->routeCount(), 0);
    QCoro::waitFor(std::move(running));
    EXPECT_FALSE(snacks->isShowing());
}

// The phrase buttons run the backup flows through the password dialog on the navigator.
TEST_F(SignInScreenTest, BackupButtonsAskThePasswordThenExportAndShowThePath) {
    build();
    screen->state().selectMethod(AuthMethod::seedPhrase);
    auto* import = find<QPushButton>("seed_backup_import_button");
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->text(), "Import encrypted file");
    import->click();
    auto* dialog = qobject_cast<ui::BackupPasswordDialog*>(navigator->topContent());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("backup_password_title")->text(), "Open encrypted backup");
    dialog->findChild<QPushButton*>("backup_password_cancel")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->routeCount(), 0);
    EXPECT_TRUE(files->requests.isEmpty());
    EXPECT_FALSE(snacks->isShowing());

    QTemporaryDir dir;
    files->answers = {dir.filePath("mine.zavrobak")};
    screen->state().selectFlow(AuthFlow::registration);
    auto* save = find<QPushButton>("seed_backup_save_button");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(find("seed_backup_saved_path")->isHidden());
    save->click();
    dialog = qobject_cast<ui::BackupPasswordDialog*>(navigator->topContent());
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->field(), "backup-password");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_FALSE(save->isEnabled());  // busy while the worker encrypts
    ASSERT_TRUE(testing::spinUntil([&] { return save->isEnabled(); }));
    ASSERT_EQ(files->requests.size(), 1);
    EXPECT_TRUE(files->requests[0].save);
    const QString shown =
        "Encrypted backup saved: " + QDir::toNativeSeparators(dir.filePath("mine.zavrobak"));
    EXPECT_EQ(snacks->currentText(), shown);
    // The block may still be fading in: the label's own flag is what render sets.
    EXPECT_FALSE(find("seed_backup_saved_path")->isHidden());
    EXPECT_EQ(find<QLabel>("seed_backup_saved_path")->text(), shown);
    // The block shown now (the login block's box may still await deletion).
    EXPECT_TRUE(
        find("register-seedPhrase")->findChild<QCheckBox*>("seed_saved_checkbox")->isChecked());
    EXPECT_TRUE(QFile::exists(dir.filePath("mine.zavrobak")));
}

}  // namespace
}  // namespace zavro
