// The sign-in screen's backup import and export over real files: every message, the silent
// paths, the busy flag, and a screen that goes away while the worker runs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

#include "app/core/app_localizations.h"
#include "app/core/recovery_backup_codec.h"
#include "app/core/ui/line_limited_label.h"
#include "tests/screens/account/fake_sign_in_session.h"
#include "tests/support/fake_file_selector.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

using testing::FakeFileSelector;
using testing::FakeSignInHost;
using testing::FakeSignInSession;

// Twelve words, enough to fill every word field. The "short" file made in the constructor holds
// the first five of them.
const QString kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident";
const QString kPassword = "backup-password";

// Runs the real RecoveryBackupCodec on files in a temporary folder. The session, the screen host
// and the file dialog are fakes, so a test scripts the user's answers through host.passwordAnswer
// and files->answers, then reads the result from host.snackTexts() and the state's fields.
class BackupFlowsTest : public ::testing::Test {
protected:
    BackupFlowsTest() {
        SignInStateDependencies deps;
        deps.session = &session;
        deps.localizations = []() -> const AppLocalizations& {
            return lookupAppLocalizations(AppLocale::language("en"));
        };
        deps.backupCodec = RecoveryBackupCodec(1000, files);
        state = std::make_unique<SignInScreenState>(std::move(deps), host);
        // Samples the busy flag at the moment a file is asked for, so a test can tell both whether
        // the dialog opened and whether the screen was busy then. The hook reads state when it is
        // called, not when it is installed.
        files->onRequest = [this] { busyInDialog << state->busy; };
        writeBackup("good.zavrobak", kPhrase);
        writeBackup("short.zavrobak", "abandon ability able about above");
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // Encrypts with the same 1000 that the fixture's codec was given. ASSERT_TRUE returns from
    // this function alone, so it needs a void function and could not stand in the constructor
    // itself.
    void writeBackup(const QString& name, const QString& phrase) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(RecoveryBackupCodec::encrypt(phrase, 1000, kPassword));
    }
    // Joining twelve empty fields gives eleven blanks, so the trim is what makes an empty grid
    // compare equal to "".
    QString words() const {
        return QStringList(state->words.begin(), state->words.end()).join(' ').trimmed();
    }
    void run(QCoro::Task<void> task) { testing::awaitTask(std::move(task)); }

    QTemporaryDir dir;
    FakeSignInSession session;
    FakeSignInHost host;
    std::shared_ptr<FakeFileSelector> files = std::make_shared<FakeFileSelector>();
    // Declared after session and host, which it is given, so it is destroyed before them.
    std::unique_ptr<SignInScreenState> state;
    QList<bool> busyInDialog;
};

// Four different failures share one message: a wrong password, a password too short to try, a file
// with five words and a file that is not there. The user is not told which it was.
TEST_F(BackupFlowsTest, ImportShowsOneMessagePerPathAndClearsBusy) {
    struct Case {
        const char* name;
        std::optional<QString> password;
        std::optional<QString> file;
        QStringList snacks;
        QString words;
    };
    const QString failed =
        "error:Could not open the encrypted backup. Check the password and try again.";
    // "1234567" has 7 characters and fails before any file is asked for. "other-password" has 14,
    // so the file dialog opens and the failure comes only when the file is decrypted.
    const Case cases[] = {
        {"password dialog closed", std::nullopt, path("good.zavrobak"), {}, ""},
        {"no file picked", kPassword, std::nullopt, {"error:Backup file not selected"}, ""},
        {"wrong password", "other-password", path("good.zavrobak"), {failed}, ""},
        {"short password", "1234567", path("good.zavrobak"), {failed}, ""},
        {"five-word file", kPassword, path("short.zavrobak"), {failed}, ""},
        {"unreadable file", kPassword, path("missing.zavrobak"), {failed}, ""},
        {"good file", kPassword, path("good.zavrobak"), {"info:Backup key imported"}, kPhrase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the grid so that words left by an earlier case cannot pass for imported ones.
        state->applyRecoveryPhrase({});
        host.snacks.clear();
        host.passwordAsks.clear();
        host.passwordAnswer = c.password;
        files->requests.clear();
        // Assigning replaces the whole list. A case that stops at the password leaves its answer
        // unused, and it must not reach the next case.
        files->answers = {c.file};
        busyInDialog.clear();
        run(state->importRecoveryBackup());
        // Exactly one password request per run, recorded as true for an import; the export test
        // expects false.
        EXPECT_EQ(host.passwordAsks, QList<bool>{true});
        EXPECT_EQ(host.snackTexts(), c.snacks);
        EXPECT_EQ(words(), c.words);
        EXPECT_FALSE(state->busy);
        // The file dialog opens only after an acceptable password, with busy set.
        const bool dialog = c.password && c.password->size() >= 8;
        // As a vector: Qt 6.4's QList<bool> == hands memcmp the null data of two empty lists.
        EXPECT_EQ(std::vector<bool>(busyInDialog.begin(), busyInDialog.end()),
                  dialog ? std::vector<bool>{true} : std::vector<bool>{});
    }
}

// Unlike an import, where picking no file gives an error, a cancelled save dialog stays silent
// here.
TEST_F(BackupFlowsTest, ExportShowsOneMessagePerPathAndMarksTheSavedBackup) {
    struct Case {
        const char* name;
        QString phrase;
        std::optional<QString> password;
        std::optional<QString> file;
        QStringList snacks;
    };
    const QString failed = "error:Could not save the encrypted backup. Try again.";
    // " 1234567 " is 9 characters long but 7 without its blanks. It is refused, so the blanks do
    // not count towards the minimum of 8.
    const Case cases[] = {
        {"password dialog closed", kPhrase, std::nullopt, path("a.zavrobak"), {}},
        {"save dialog cancelled", kPhrase, kPassword, std::nullopt, {}},
        {"short password",
         kPhrase,
         " 1234567 ",
         path("a.zavrobak"),
         {"error:Use at least 8 characters for the backup password."}},
        {"empty phrase", "", kPassword, path("a.zavrobak"), {failed}},
        {"folder missing", kPhrase, kPassword, path("no/such/folder/a.zavrobak"), {failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->applyRecoveryPhrase(c.phrase);
        host.snacks.clear();
        host.passwordAsks.clear();
        host.passwordAnswer = c.password;
        files->answers = {c.file};
        run(state->exportRecoveryBackup());
        EXPECT_EQ(host.passwordAsks, QList<bool>{false});
        EXPECT_EQ(host.snackTexts(), c.snacks);
        EXPECT_FALSE(state->busy);
        // No failed or cancelled export may tick the saved box: registration with a recovery
        // phrase relies on it.
        EXPECT_FALSE(state->backupSaved);
        EXPECT_FALSE(state->savedBackupPath);
        EXPECT_FALSE(QFile::exists(path("a.zavrobak")));
    }

    // Success: the box is ticked, the path shown, and the file opens again.
    state->applyRecoveryPhrase(kPhrase.toUpper());
    host.snacks.clear();
    host.passwordAnswer = kPassword;
    files->answers = {path("a.zavrobak")};
    run(state->exportRecoveryBackup());
    // The message and savedBackupPath both use the platform's own separators, while the dialog's
    // answer uses Qt's forward slashes.
    const QString shown = QDir::toNativeSeparators(path("a.zavrobak"));
    // The path is one left-to-right run, so it reads in order inside an Arabic sentence.
    EXPECT_EQ(host.snackTexts(),
              QStringList{"info:Encrypted backup saved: " + ui::leftToRightRun(shown)});
    EXPECT_EQ(state->savedBackupPath, shown);
    EXPECT_TRUE(state->backupSaved);
    EXPECT_FALSE(state->busy);
    state->applyRecoveryPhrase({});
    files->answers = {path("a.zavrobak")};
    run(state->importRecoveryBackup());
    // The grid was emptied before this import, so the words can come only from the file. They were
    // exported in capitals and return in lower case.
    EXPECT_EQ(words(), kPhrase) << host.snackTexts().join("|").toStdString();
}

// Covers two ways for a screen to go: the host reports itself unmounted while the state lives on,
// and the state object is destroyed under a suspended flow.
TEST_F(BackupFlowsTest, AScreenGoneWhileTheWorkerRunsIsLeftAlone) {
    host.passwordAnswer = kPassword;
    state->applyRecoveryPhrase(kPhrase);
    files->answers = {path("a.zavrobak")};
    // start() returns at the flow's first wait, with busy already set, so the test can change the
    // world before the worker's result is delivered.
    auto exporting = testing::start(state->exportRecoveryBackup());
    ASSERT_TRUE(state->busy);
    host.isMounted = false;
    ASSERT_TRUE(testing::spinUntil([&] { return exporting->done; }));
    EXPECT_TRUE(host.snackTexts().isEmpty());
    EXPECT_TRUE(state->busy);  // only touched while the screen is shown
    EXPECT_FALSE(state->backupSaved);

    // The state itself destroyed during an import: the flow ends without touching it.
    host.isMounted = true;
    files->answers = {path("good.zavrobak")};
    auto importing = testing::start(state->importRecoveryBackup());
    // The fixture's file request hook reads state->busy, so the request has to be over before this
    // reset.
    state.reset();
    ASSERT_TRUE(testing::spinUntil([&] { return importing->done; }));
    EXPECT_TRUE(host.snackTexts().isEmpty()) << host.snackTexts().join("|").toStdString();
}

TEST_F(BackupFlowsTest, APhraseReplacedDuringTheExportIsNotMarkedSaved) {
    // The chips stay live while the worker encrypts: "Create account" again draws phrase B while
    // the file is being written with phrase A.
    state->selectMethod(AuthMethod::seedPhrase);
    // No random source is injected in this fixture, so the phrases are read back from the state
    // instead of being spelled out.
    state->selectFlow(AuthFlow::registration);
    const QString exported = state->readSeedPhrase();
    host.passwordAnswer = kPassword;
    files->answers = {path("a.zavrobak")};
    auto exporting = testing::start(state->exportRecoveryBackup());
    ASSERT_TRUE(state->busy);
    // Selecting the flow that is already selected still draws a new phrase.
    state->selectFlow(AuthFlow::registration);
    const QString shown = state->readSeedPhrase();
    // If the two phrases were equal, the checks below would prove nothing.
    ASSERT_NE(shown, exported);
    ASSERT_TRUE(testing::spinUntil([&] { return exporting->done; }));
    EXPECT_FALSE(state->backupSaved);
    EXPECT_FALSE(state->savedBackupPath);
    EXPECT_TRUE(host.snackTexts().isEmpty());
    // The screen is still shown, so busy is cleared even though the result is otherwise dropped.
    EXPECT_FALSE(state->busy);
    // The file stays, and holds the phrase it was asked to hold.
    state->selectFlow(AuthFlow::login);
    files->answers = {path("a.zavrobak")};
    run(state->importRecoveryBackup());
    // Switching to login emptied the grid, so these words come from the file: phrase A, not the
    // one that replaced it.
    EXPECT_EQ(words(), exported);
}

}  // namespace
}  // namespace zavro
