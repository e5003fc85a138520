/*
 * Drives a whole SignInScreen through a fake session, a manual clock and a fake file selector, and
 * checks what a user would see and what the session was asked to do. Tests call build(), which
 * puts the screen on a Navigator under a new root widget; they then change the session status, the
 * screen's state or the widgets and look up the result by object name. Time moves with
 * clock.advance(), so countdowns, the hand-off and motion are checked at exact moments. Motion,
 * provider availability and the starting status must be set before build(), while a policy change
 * takes effect through refresh().
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/core/app_localizations.h"
#include "app/core/seed_phrase.h"
#include "app/core/ui/backup_password_dialog.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/sensitive_clipboard.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/account/device_limit_dialog.h"
#include "app/screens/account/sign_in_screen.h"
#include "tests/screens/account/fake_sign_in_session.h"
#include "tests/support/fake_file_selector.h"
#include "tests/support/mapped_files.h"
#include "tests/support/test_tasks.h"

#include <QDir>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTemporaryDir>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::FakeSignInSession;

// Member order matters here: members are destroyed in reverse, so root and the widgets under it go
// before the session and the clock whose addresses the screen was given.
class SignInScreenTest : public ::testing::Test {
protected:
    // May run several times in one test. A new root replaces the earlier one, so pointers into the
    // old tree are dead afterwards; the session, the clock, the disabled keys and the file
    // selector carry their contents over.
    void build(const QString& language = "en", int width = 900) {
        root = std::make_unique<QWidget>();
        root->resize(width, 1400);
        const auto& l10n = lookupAppLocalizations(AppLocale::language(language));
        // Language and direction go on the root before the navigator and the screen are built
        // under it. Qt children inherit the layout direction, so Arabic mirrors the screen without
        // a further call.
        AppLocalizations::setScope(root.get(), l10n);
        root->setLayoutDirection(l10n.textDirection());
        navigator = new ui::Navigator(root.get());
        navigator->setGeometry(root->rect());
        snacks = new ui::SnackBarHost(root.get(), clock);
        SignInScreenDependencies deps;
        deps.state.session = &session;
        // The state and the screen get the same object for time and timers, so one advance() moves
        // the code countdown, the hand-off and the animations together.
        deps.state.clock = &clock;
        deps.state.timers = &clock;
        deps.timers = &clock;
        // The codec shares the selector with the fixture: a test queues the chosen path in
        // files->answers and later reads files->requests.
        deps.state.backupCodec = RecoveryBackupCodec(1000, files);
        // Reads the set at call time, so a test can change disabled after build(); refresh() must
        // follow for the screen to ask again.
        deps.state.policy.isFeatureDisabled = [this](const QString& key) {
            return disabled.contains(key);
        };
        deps.motion = motion;
        // A bare widget serves as home. Its object name lets a test see whether the hand-off has
        // created it yet.
        deps.makeHome = [] {
            auto* home = new QWidget;
            home->setObjectName("home_page");
            return home;
        };
        screen = new SignInScreen(std::move(deps));
        navigator->setHome(screen);
        // isVisible() is true only when all ancestors are shown too, so the root is shown here;
        // processing events then settles the first layout before a test reads or clicks.
        root->show();
        QCoreApplication::processEvents();
    }
    // Searches the whole tree, hidden widgets included, and gives null when no object has both the
    // name and the type. While a replaced credential block awaits deletion, two widgets can share
    // a name; tests then search inside the named block instead.
    template <typename T = QWidget>
    T* find(const QString& name) {
        return root->findChild<T*>(name);
    }

    QSet<QString> disabled;  // feature keys the version policy switches off
    // Shared by the screen, its state and the snack bar.
    ManualClock clock;
    // Still unless a test drives the motion.
    SignInMotion motion{0ms, 0ms, 0ms};
    FakeSignInSession session;
    std::shared_ptr<testing::FakeFileSelector> files =
        std::make_shared<testing::FakeFileSelector>();
    // Owns the widget tree; the raw pointers below are set by build() and hold until the next
    // build() replaces the root.
    std::unique_ptr<QWidget> root;
    ui::Navigator* navigator = nullptr;
    ui::SnackBarHost* snacks = nullptr;
    SignInScreen* screen = nullptr;
};

// A credential block's object name is the flow, a dash and the method: "login-emailOtp" at first,
// "login-loginPassword" after the chip is clicked, "register-loginPassword" after the flow
// changes. Note that AuthFlow::registration appears as "register".
TEST_F(SignInScreenTest, ViewKeysAndTheBlockKeyFollowFlowAndMethod) {
    build();
    EXPECT_EQ(screen->currentPageName(), "form");
    for (const char* key : {"auth_submit_button", "telegram_sign_in_button", "apple_sign_in_button",
                            "google_sign_in_button", "auth_language_selector", "login-emailOtp"})
        EXPECT_NE(find(key), nullptr) << key;
    EXPECT_TRUE(find("telegram_sign_in_button")->isVisible());
    // Provider buttons exist even when the session does not offer them; availability decides
    // visibility, so the test checks isVisible() and not null.
    EXPECT_FALSE(find("apple_sign_in_button")->isVisible());
    EXPECT_FALSE(find("google_sign_in_button")->isVisible());
    // The method changes once through its chip and later through the state. Both swap the block at
    // once, so no events are processed in between.
    QTest::mouseClick(find<QPushButton>("auth_method_loginPassword"), Qt::LeftButton);
    EXPECT_NE(find("login-loginPassword"), nullptr);
    screen->state().selectFlow(AuthFlow::registration);
    EXPECT_NE(find("register-loginPassword"), nullptr);
    EXPECT_NE(find("auth_register_email_code_button"), nullptr);
    // The flow is still registration, so the twelve fields show a generated phrase and cannot be
    // edited.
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

// A start shows the progress page while the session loads; the form is built when the session
// turns out signed out, and a restored session never builds it.
TEST_F(SignInScreenTest, TheFormIsBuiltOnlyWhenNobodyIsSignedIn) {
    // The screen is built once for each outcome, with the status put back to loading before
    // build() so that both runs start on the progress page.
    for (const AuthGateStatus known : {AuthGateStatus::unauthenticated, AuthGateStatus::authorized}) {
        session.statusValue = AuthGateStatus::loading;
        build();
        EXPECT_EQ(screen->currentPageName(), "progress");
        EXPECT_EQ(find("sign_in_form"), nullptr);
        // The page follows the status inside this call; nothing has to be processed before the
        // checks.
        session.setStatus(known);
        const bool signedOut = known == AuthGateStatus::unauthenticated;
        EXPECT_EQ(screen->currentPageName(), signedOut ? "form" : "handoff");
        EXPECT_EQ(find("sign_in_form") != nullptr, signedOut);
        if (signedOut) {
            EXPECT_TRUE(find("auth_email_field")->isVisible());
            EXPECT_EQ(find<QPushButton>("auth_submit_button")->text(), "Sign in");
        }
    }
}

// A CJK face (megabytes) is loaded only once a CJK text is drawn: the idle form rendered whole
// (as a page effect renders it, hidden children included) loads none; the language menu loads
// it when it opens with "中文".
TEST_F(SignInScreenTest, TheFormLoadsACjkFaceOnlyWhenTheLanguageMenuOpens) {
    const QStringList cjk = testing::cjkFaceFiles();
    if (cjk.isEmpty()) GTEST_SKIP() << "no font here draws CJK text";
    // Mapped files are counted for the whole process, so a face loaded by an earlier test would
    // make the check after the first grab fail for a reason unrelated to the form.
    if (!testing::mappedFiles(cjk).isEmpty()) GTEST_SKIP() << "an earlier test here drew CJK";
    build();
    root->grab();
    EXPECT_EQ(testing::mappedFiles(cjk), QStringList());

    QMenu* menu = find<QToolButton>("auth_language_selector")->menu();
    // popup() returns at once, where exec() would block the test until the menu closed. The grab
    // that follows forces the entries to be drawn, and drawing is what brings in the face.
    menu->popup(root->mapToGlobal(QPoint(0, 0)));
    menu->grab();
    QStringList names;
    for (QAction* action : menu->actions()) names << action->text();
    EXPECT_EQ(names, QStringList({"System", "English", "Русский", "中文", "العربية"}));
    EXPECT_NE(testing::mappedFiles(cjk), QStringList());
    menu->hide();
}

// The note for a version that allows no method comes when the policy takes the last one away
// and goes when one comes back.
TEST_F(SignInScreenTest, UnsupportedVersionNoteFollowsThePolicy) {
    // The note is created on first need: null before the policy empties the method list, and later
    // hidden but kept, which is why the same pointer can be read after the second refresh().
    build();
    EXPECT_EQ(find("auth_unsupported_note"), nullptr);
    // These are all three methods, so no chip is left to show.
    disabled = {kEmailOtpFeature, kLoginPasswordFeature, kSeedPhraseFeature};
    screen->refresh();
    QWidget* note = find("auth_unsupported_note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_FALSE(find("auth_method_emailOtp")->isVisible());
    QStringList texts;
    for (auto* label : note->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(AppLocalizations::of(screen).signInUnsupportedVersion()));
    // Where the method chips were.
    QLayout* card = screen->card()->layout();
    // The note sits directly after the row of chips: with the row at index 2 it must be at 3. A
    // note outside the layout has index -1 and fails the check as well.
    EXPECT_EQ(card->indexOf(note), card->indexOf(find("auth_method_emailOtp")->parentWidget()) + 1);
    // Only the email method stays off, so the other two chips return and the note hides.
    disabled = {kEmailOtpFeature};
    screen->refresh();
    EXPECT_FALSE(note->isVisible());
    EXPECT_TRUE(find("auth_method_loginPassword")->isVisible());
}

TEST_F(SignInScreenTest, ProvidersShownWhenAvailable) {
    // Set before build() so the first layout already sees both providers.
    session.apple = session.google = true;
    build();
    EXPECT_TRUE(find("apple_sign_in_button")->isVisible());
    EXPECT_TRUE(find("google_sign_in_button")->isVisible());
}

// Follows one button through its states: disabled without an address, enabled once one is typed,
// then disabled again with a countdown as its label after the code is sent.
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
    // Lets the asynchronous request finish before its effects are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(session.calls.last(), "requestEmailCode:me@x.io");
    EXPECT_TRUE(find("auth_register_code_field")->isVisible());
    // The clock has not moved since the click, so the full two minutes are still shown.
    EXPECT_EQ(button->text(), "Retry in 2:00");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(snacks->currentText(), "Code sent to email");
}

TEST_F(SignInScreenTest, EmailCodeSignInHandsOffToHome) {
    // Makes the fake accept the code. The test then moves the status itself, one step at a time,
    // to see the page for each.
    session.answer = true;
    build();
    QTest::keyClicks(find<QLineEdit>("auth_email_field"), "new@user.io");
    QTest::keyClicks(find<QLineEdit>("auth_email_code_field"), "123456");
    QTest::mouseClick(find<QPushButton>("auth_submit_button"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(session.calls.last(), "signInWithEmailCode:123456,new@user.io");
    session.setStatus(AuthGateStatus::loading);
    EXPECT_EQ(screen->currentPageName(), "progress");
    // A signed-in user without a subscription goes through the hand-off too, not back to the form.
    session.setStatus(AuthGateStatus::noSubscription);
    EXPECT_EQ(screen->currentPageName(), "handoff");
    // Kept to tell one hand-off from the next by address: noSubscription to authorized keeps it,
    // while a detour through checkingSubscription replaces it.
    auto* handoff = screen->handoff();
    // The home page is made during the hand-off, so it can be found once this time has passed.
    clock.advance(2400ms);
    EXPECT_NE(find("home_page"), nullptr);
    session.setStatus(AuthGateStatus::authorized);
    EXPECT_EQ(screen->handoff(), handoff);  // the home shell stays
    session.setStatus(AuthGateStatus::checkingSubscription);
    EXPECT_EQ(screen->currentPageName(), "progress");
    session.setStatus(AuthGateStatus::authorized);
    EXPECT_NE(screen->handoff(), handoff);  // played again
    // The new hand-off has had no clock time yet, so it has not made its home.
    EXPECT_EQ(screen->handoff()->home(), nullptr);
    // The form comes back with the typed text after the session ends.
    session.setStatus(AuthGateStatus::unauthenticated);
    EXPECT_EQ(screen->currentPageName(), "form");
    EXPECT_EQ(find<QLineEdit>("auth_email_field")->text(), "new@user.io");
}

// Submitting meets a full device list: the dialog opens as a route on the navigator, the chosen
// device is removed, and the same submit() then runs to its end without a snack.
TEST_F(SignInScreenTest, DeviceLimitDialogOnTheNavigatorRemovesAndContinues) {
    DeviceLimitPrompt prompt;
    prompt.deviceLimitState.set_effective_limit(1);
    auto* other = prompt.deviceLimitState.add_devices();
    other->set_device_id("d-old");
    // The name holds markup so that the option's text can be compared with it character for
    // character; the tags must stay in the label as typed.
    other->set_device_name("<b>Old laptop</b>");
    session.prompt = prompt;
    session.resolveAnswer = true;
    build();
    // submit() is left suspended while the dialog waits for a choice. Waiting for it here would
    // block, since the clicks that let it go on come later in this function.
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
    // The option has to be chosen before confirming; the session then receives the device's id,
    // "d-old", and not its name.
    option->click();
    QTest::mouseClick(dialog->findChild<QPushButton*>("device_limit_confirm"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(session.calls.last(), "resolveDeviceLimit:d-old");
    EXPECT_EQ(navigator->routeCount(), 0);
    // The dialog has closed, so the task can now finish; waiting here keeps it from outliving the
    // test.
    QCoro::waitFor(std::move(running));
    EXPECT_FALSE(snacks->isShowing());
}

// The phrase buttons run the backup flows through the password dialog on the navigator.
TEST_F(SignInScreenTest, BackupButtonsAskThePasswordThenExportAndShowThePath) {
    // The first half cancels an import, the second completes a save, both through the same kind of
    // password dialog.
    build();
    screen->state().selectMethod(AuthMethod::seedPhrase);
    auto* import = find<QPushButton>("seed_backup_import_button");
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->text(), "Import encrypted file");
    import->click();
    auto* dialog = qobject_cast<ui::BackupPasswordDialog*>(navigator->topContent());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("backup_password_title")->text(), "Open encrypted backup");
    // The password is asked before a file is chosen, so cancelling ends the flow with no request
    // to the selector and no message.
    dialog->findChild<QPushButton*>("backup_password_cancel")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(navigator->routeCount(), 0);
    EXPECT_TRUE(files->requests.isEmpty());
    EXPECT_FALSE(snacks->isShowing());

    QTemporaryDir dir;
    // The selector's answer must be queued before the save starts. The temporary directory, and
    // the backup in it, is removed when the test ends.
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
    // Encryption runs on a worker in real time, which the manual clock cannot move, so the event
    // loop is run until the button is enabled again. An assertion stops the test here if that
    // never happens, since the checks below need the result.
    ASSERT_TRUE(testing::spinUntil([&] { return save->isEnabled(); }));
    ASSERT_EQ(files->requests.size(), 1);
    EXPECT_TRUE(files->requests[0].save);
    // The path keeps its reading order in right-to-left text, in the snack and on the block.
    const QString shown =
        "Encrypted backup saved: " +
        ui::leftToRightRun(QDir::toNativeSeparators(dir.filePath("mine.zavrobak")));
    EXPECT_EQ(snacks->currentText(), shown);
    // The block may still be fading in: the label's own flag is what render sets.
    EXPECT_FALSE(find("seed_backup_saved_path")->isHidden());
    EXPECT_EQ(find<QLabel>("seed_backup_saved_path")->text(), shown);
    // The block shown now (the login block's box may still await deletion).
    EXPECT_TRUE(
        find("register-seedPhrase")->findChild<QCheckBox*>("seed_saved_checkbox")->isChecked());
    // The fake replaces the file chooser alone; the codec still writes a real file to the chosen
    // path.
    EXPECT_TRUE(QFile::exists(dir.filePath("mine.zavrobak")));
}

// The field of the block shown now (a replaced block may still await its deletion).
QLineEdit* wordField(QWidget* block, int number) {
    // Numbers run from 1 to 12, as in the object names. A missing field gives null, which the
    // callers use unchecked, so the block must be a seed phrase block.
    return block->findChild<QLineEdit*>(QStringLiteral("seed_word_%1").arg(number));
}

// Returns twelve entries even when fields are empty. Joined with spaces, twelve empty fields give
// eleven spaces, hence the trimmed() where emptiness is checked.
QStringList fieldWords(QWidget* block) {
    QStringList words;
    for (int i = 1; i <= 12; ++i) words << wordField(block, i)->text();
    return words;
}

TEST_F(SignInScreenTest, PhraseBlockCopiesANewPhraseThenPastesItIntoTheTwelveFields) {
    build();
    auto& state = screen->state();
    state.selectMethod(AuthMethod::seedPhrase);
    state.selectFlow(AuthFlow::registration);
    QWidget* block = find("register-seedPhrase");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->findChild<QLabel*>("seed_phrase_heading")->text(), "Save your backup key:");
    // The state is the source of the phrase; the grid and the numbered label are both compared
    // with it.
    const QString phrase = state.readSeedPhrase();
    EXPECT_EQ(fieldWords(block).join(' '), phrase);
    EXPECT_TRUE(wordField(block, 1)->isReadOnly());
    auto* numbered = block->findChild<QLabel*>("seed_phrase_numbered");
    EXPECT_EQ(numbered->text(), formatRecoveryPhraseNumbered(phrase));
    EXPECT_TRUE(numbered->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The clipboard keeps this first phrase for the paste further down.
    block->findChild<QPushButton*>("seed_clipboard_copy_button")->click();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), formatRecoveryPhraseNumbered(phrase));
    // The copied data carries this format beside the text, which a plain setText() on the
    // clipboard would not add.
    EXPECT_TRUE(copied->hasFormat(QString::fromLatin1(ui::kClipboardHistoryMime)));
    EXPECT_EQ(snacks->currentText(), "Recovery phrase copied");

    // "New phrase" draws another one into the grid and the numbered text.
    block->findChild<QPushButton*>("seed_new_phrase_button")->click();
    // Read again because the phrase has been replaced. The clipboard is untouched, so it still
    // holds the earlier one.
    const QString other = state.readSeedPhrase();
    EXPECT_NE(other, phrase);
    EXPECT_EQ(fieldWords(block).join(' '), other);
    EXPECT_EQ(numbered->text(), formatRecoveryPhraseNumbered(other));

    // The sign-in side: editable empty fields, the hint, and "Paste phrase" fills all twelve.
    state.selectFlow(AuthFlow::login);
    // Changing the flow swaps the block, so the old pointer must not be used for the sign-in side.
    block = find("login-seedPhrase");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->findChild<QLabel*>("seed_phrase_heading")->text(),
              "Enter the 12 backup key words:");
    EXPECT_EQ(block->findChild<QLabel*>("seed_paste_hint")->text(),
              "Paste the full phrase into the first field — Zavro will split the words "
              "automatically.");
    EXPECT_EQ(fieldWords(block).join(' ').trimmed(), "");
    EXPECT_FALSE(wordField(block, 1)->isReadOnly());
    block->findChild<QPushButton*>("seed_clipboard_paste_button")->click();
    // Expects the first phrase, not the one drawn later, because that is what was copied. The
    // clipboard holds the numbered form, so the paste must also drop the numbers.
    EXPECT_EQ(fieldWords(block).join(' '), phrase);

    // Pasted into field 3, a run of words spreads from there on.
    QLineEdit* third = wordField(block, 3);
    // Selecting the current word makes the paste replace it instead of adding to it.
    third->selectAll();
    QGuiApplication::clipboard()->setText("Lend, zoo");
    third->paste();
    // Field 3 is index 2. "Lend, zoo" loses its comma and capital and fills indexes 2 and 3; the
    // other ten words stay as they were.
    QStringList expected = phrase.split(' ');
    expected[2] = "lend";
    expected[3] = "zoo";
    EXPECT_EQ(fieldWords(block), expected);
}

TEST_F(SignInScreenTest, PhraseBlockTextsFollowTheLanguage) {
    // Arabic in a 420 px window checks the translated texts and the narrow grid in one build.
    build("ar", 420);
    screen->state().selectMethod(AuthMethod::seedPhrase);
    QWidget* block = find("login-seedPhrase");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->findChild<QLabel*>("seed_phrase_heading")->text(),
              QString::fromUtf8("أدخل كلمات المفتاح الاحتياطي الـ 12:"));
    EXPECT_EQ(block->findChild<QPushButton*>("seed_clipboard_paste_button")->text(),
              QString::fromUtf8("لصق العبارة"));
    EXPECT_EQ(wordField(block, 1)->placeholderText(), QString::fromUtf8("كلمة"));
    // A narrow card gives two columns.
    EXPECT_EQ(block->findChild<SeedPhraseGrid*>()->columns(), 2);
}

// Puts a phrase and an email code into the form, signs in and out, and checks that both are gone
// from the fields and from the state while the address remains.
TEST_F(SignInScreenTest, SignOutLeavesNoSecretOnTheForm) {
    build();
    auto& state = screen->state();
    // Twelve list words are enough, as this test never submits them.
    const QString phrase = seedWordList().mid(0, 12).join(' ');
    state.selectMethod(AuthMethod::seedPhrase);
    QGuiApplication::clipboard()->setText(phrase);
    find("login-seedPhrase")->findChild<QPushButton*>("seed_clipboard_paste_button")->click();
    // Shows that the phrase really arrived; without this the empty fields at the end would prove
    // nothing.
    ASSERT_EQ(fieldWords(find("login-seedPhrase")).join(' '), phrase);
    // The phrase now lives in the state while another method's block is on screen, so clearing the
    // visible fields alone would not remove it.
    state.selectMethod(AuthMethod::emailOtp);
    QWidget* emailBlock = find("login-emailOtp");
    QTest::keyClicks(emailBlock->findChild<QLineEdit*>("auth_email_field"), "neo@example.com");
    QTest::keyClicks(emailBlock->findChild<QLineEdit*>("auth_email_code_field"), "123456");
    ASSERT_EQ(state.emailCode, "123456");

    session.setStatus(AuthGateStatus::authorized);
    EXPECT_EQ(screen->currentPageName(), "handoff");
    session.setStatus(AuthGateStatus::unauthenticated);
    ASSERT_EQ(screen->currentPageName(), "form");
    // The block on screen shows the cleared code at once; the address stays.
    QWidget* block = find("login-emailOtp");
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->findChild<QLineEdit*>("auth_email_code_field")->text(), "");
    EXPECT_EQ(block->findChild<QLineEdit*>("auth_email_field")->text(), "neo@example.com");
    // Returning to the phrase method fills its fields from the state, so a leftover phrase would
    // show up here.
    state.selectMethod(AuthMethod::seedPhrase);
    EXPECT_EQ(fieldWords(find("login-seedPhrase")).join(' ').trimmed(), "");
    EXPECT_EQ(state.readSeedPhrase(), "");
}

}  // namespace
}  // namespace zavro

namespace zavro {
namespace {

// A widget without an opacity effect counts as fully opaque, which matches widgets at rest, whose
// effect is removed.
double opacityOf(QWidget* widget) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

TEST_F(SignInScreenTest, CardEntersFromBelowEachTimeTheFormAppears) {
    // Replaces the fixture's zero durations with the defaults; it has to come before build(),
    // which hands the motion to the screen.
    motion = SignInMotion{};
    build();
    QWidget* card = screen->card();
    EXPECT_EQ(opacityOf(card), 0.0);
    QCoreApplication::processEvents();
    // Measured in root coordinates, after the layout has settled and before the clock moves, so it
    // is the starting position.
    const int entering = card->mapTo(root.get(), QPoint()).y();
    clock.advance(420ms);
    QCoreApplication::processEvents();
    // At rest it paints directly, 18 px above where it started.
    EXPECT_EQ(card->graphicsEffect(), nullptr);
    // y grows downwards, so a positive difference means the card rose: from 318 to 300, for
    // example, gives 18.
    EXPECT_EQ(entering - card->mapTo(root.get(), QPoint()).y(), 18);
    // A failed attempt passes through loading; the form enters again.
    session.setStatus(AuthGateStatus::loading);
    session.setStatus(AuthGateStatus::unauthenticated);
    EXPECT_EQ(opacityOf(card), 0.0);
    // Half of the 420 ms. A linear fade would stand at exactly 0.5 here, so the check also
    // requires an easing that runs ahead of it.
    clock.advance(210ms);
    EXPECT_GT(opacityOf(card), 0.5);
    EXPECT_LT(opacityOf(card), 1.0);
    clock.advance(210ms);
    EXPECT_EQ(card->graphicsEffect(), nullptr);
}

// The new fields come in from the trailing side (mirrored right to left) while the old ones fade
// out; the chips ease their colours meanwhile. Afterwards only the new block is left, at rest.
TEST_F(SignInScreenTest, CredentialFieldsCrossFadeAndSlideFromTheTrailingSide) {
    for (const QString language : {"en", "ar"}) {
        SCOPED_TRACE(language.toStdString());
        motion = SignInMotion{};
        build(language);
        // Lets the card's own entrance finish first, so that the motion seen below belongs to the
        // fields.
        clock.advance(1s);
        CredentialBlockSwitcher* blocks = screen->credentialBlocks();
        // A QPointer turns null when its widget is deleted, which is how the end of the old block
        // is observed.
        QPointer<QWidget> old = blocks->current();
        screen->state().selectMethod(AuthMethod::loginPassword);
        clock.advance(70ms);
        ASSERT_EQ(blocks->blocks().size(), 2);
        QWidget* fresh = blocks->current();
        EXPECT_EQ(fresh->objectName(), "login-loginPassword");
        // A leaving block gives up its object name at once, so a lookup by block name cannot reach
        // it during the fade.
        EXPECT_EQ(find("login-emailOtp"), nullptr);
        const int offset = blocks->offsetOf(fresh);
        // The trailing side is right in English and left in Arabic, so the sign is flipped before
        // the comparison.
        EXPECT_GT(language == "ar" ? -offset : offset, 0);
        // The slide is at most 3.5% of the width, rounded up to whole pixels: at 500 px that is
        // 17.5, so 18 is allowed.
        EXPECT_LE(std::abs(offset), std::ceil(0.035 * blocks->width()));
        EXPECT_GT(opacityOf(fresh), 0.0);
        EXPECT_LT(opacityOf(fresh), 1.0);
        EXPECT_TRUE(old->testAttribute(Qt::WA_TransparentForMouseEvents));
        auto* password = find<SignInChoiceChip>("auth_method_loginPassword");
        auto* email = find<SignInChoiceChip>("auth_method_emailOtp");
        EXPECT_GT(password->selection(), 0.0);
        EXPECT_LT(password->selection(), 1.0);
        EXPECT_GT(email->selection(), 0.0);

        // Together with the earlier 70 ms this makes 220 ms, by which time the fade and the chip
        // colours have finished.
        clock.advance(150ms);
        EXPECT_EQ(blocks->blocks(), QList<QWidget*>{fresh});
        EXPECT_EQ(fresh->graphicsEffect(), nullptr);
        EXPECT_EQ(fresh->x(), 0);
        EXPECT_EQ(password->selection(), 1.0);
        EXPECT_EQ(email->selection(), 0.0);
        // The old block is removed with a deferred delete, so these events are delivered
        // explicitly; until then it would still exist though it has left the switcher's list.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(old.isNull());
        // Typing into the new field checks that it is connected to the state after the swap.
        QTest::keyClicks(find<QLineEdit>("auth_login_field"), "neo");
        EXPECT_EQ(screen->state().login, "neo");
    }
}

// Changes the method and, 70 ms into that fade, the flow. Three blocks have then been involved,
// but at most two may be visible and one may take input.
TEST_F(SignInScreenTest, ASecondChangeDuringACrossFadeLeavesOneLiveBlock) {
    motion = SignInMotion{};
    build();
    clock.advance(1s);
    CredentialBlockSwitcher* blocks = screen->credentialBlocks();
    screen->state().selectMethod(AuthMethod::loginPassword);
    clock.advance(70ms);
    // Taken before the second change, since the registration block has a field with the same name.
    QPointer<QLineEdit> fading = find<QLineEdit>("auth_login_field");
    screen->state().selectFlow(AuthFlow::registration);
    clock.advance(70ms);
    // Counts visible direct children instead of the switcher's own list, so a block dropped from
    // the list but left on screen is counted too.
    const auto shown = [blocks] {
        int count = 0;
        for (QWidget* child : blocks->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            count += child->isVisible();
        return count;
    };
    EXPECT_EQ(shown(), 2);
    ASSERT_LE(blocks->blocks().size(), 2);
    QStringList keys;
    // Leaving blocks have empty names, so what remains is the single live block.
    for (QWidget* block : blocks->blocks())
        if (!block->objectName().isEmpty()) keys << block->objectName();
    EXPECT_EQ(keys, QStringList{"register-loginPassword"});
    EXPECT_FALSE(blocks->current()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Text typed into fields on their way out reaches nothing.
    ASSERT_FALSE(fading.isNull());
    // The keys go straight to the leaving field, whatever has focus. The login must stay empty, or
    // a vanishing field could overwrite what the new one shows.
    QTest::keyClicks(fading, "ghost");
    EXPECT_EQ(screen->state().login, "");

    // Long enough for the second fade, counted from the flow change, to end.
    clock.advance(220ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(blocks->blocks().size(), 1);
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(root->findChildren<QLineEdit*>("auth_login_field").size(), 1);
    QTest::keyClicks(find<QLineEdit>("auth_login_field"), "neo");
    EXPECT_EQ(screen->state().login, "neo");
    EXPECT_NE(find("auth_register_email_code_button"), nullptr);
}

// Chip and submit labels keep to two lines and shrink until every line fits, down to a narrow
// window, in every language.
TEST_F(SignInScreenTest, ChipAndSubmitLabelsShrinkToFit) {
    // Four languages, two widths and two flows give sixteen layouts, with a new tree for each
    // language and width.
    for (const QString language : {"en", "ru", "zh", "ar"}) {
        for (const int width : {360, 530}) {
            build(language, width);
            for (const AuthFlow flow : {AuthFlow::login, AuthFlow::registration}) {
                screen->state().selectFlow(flow);
                // The labels are fitted to the laid-out button size, so the layout must settle
                // before they are measured.
                QCoreApplication::processEvents();
                for (FitTextButton* button : screen->card()->findChildren<FitTextButton*>()) {
                    // Hidden buttons, such as providers not on offer, are skipped.
                    if (!button->isVisible()) continue;
                    SCOPED_TRACE((language + " " + QString::number(width) + " " +
                                  button->objectName() + " " + button->text())
                                     .toStdString());
                    const FittedLabel label = button->fittedLabel();
                    EXPECT_TRUE(label.fits);
                    EXPECT_LE(label.lines.size(), 2);
                    // In the program's window a method's name stays one word on one line.
                    if (width == 530 && button->objectName().startsWith("auth_method_")) {
                        EXPECT_EQ(label.lines.size(), 1);
                    }
                    // Measured with the fitted label's font, which may be smaller than the one the
                    // button started with.
                    const QFontMetricsF metrics(label.font);
                    for (const QString& line : label.lines)
                        EXPECT_LE(metrics.horizontalAdvance(line), button->labelRect().width());
                    // No text may be lost or cut short. A line break swallows a space, so both
                    // sides are compared without spaces: "Sign in" split as "Sign" and "in" gives
                    // "Signin" on each side.
                    EXPECT_EQ(label.lines.join("").remove(' '), button->text().remove(' '));
                }
            }
        }
    }
}

}  // namespace
}  // namespace zavro
