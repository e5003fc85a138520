// The settings screen's state: preferences over real files and the simulated registry, the
// support contacts, the support report's runs and the bug report flow.

#include "app/screens/connection/bug_report_dialog.h"
#include "app/support/diagnostic_probe_matrix.h"
#include "tests/screens/connection/settings_fixture.h"

#include <vector>

namespace zavro {
namespace {

using namespace settings_test;

// Exercises the settings screen's state without widgets: each fixture test builds a state over
// preference files, a simulated registry and recorded service calls. Where a moment in the middle
// of an operation matters, the test starts the task, checks the state while the task is suspended,
// then completes the held answer or upload and turns the event loop until the task is done. The
// recorded snacks and requests pile up within a test, so exact list comparisons also prove that
// nothing extra was shown or asked. The last test needs no fixture and drives the bug report
// dialog's state alone, with its own host and callbacks.
TEST_F(SettingsStateTest, LoadShowsStoredValuesAndTheRealAutostartState) {
    // Stored on, but the Run value is missing: the switch shows off and the preference follows.
    writePrefs(
        {{"auto_start", true}, {"kill_switch", true}, {"auto_reconnect", false}, {"locale", "ru"}});
    SettingsScreenState& s = make();
    s.initialise();
    // The values may arrive after initialise() returns. The stored true is waited for because the
    // values expected to be false could not tell a finished read from one still to come.
    ASSERT_TRUE(spinUntil([&] { return s.killSwitch(); }));
    EXPECT_FALSE(s.autostartEnabled());
    EXPECT_FALSE(s.autostartError().has_value());
    EXPECT_FALSE(s.autoReconnect());
    ASSERT_TRUE(s.selectedLocale().has_value());
    EXPECT_EQ(s.selectedLocale()->languageCode, "ru");
    // The file was written with true, so false here proves that the correction was saved and not
    // only shown.
    EXPECT_EQ(filePrefs()["auto_start"], false);
    // The engine's switch follows what was read.
    EXPECT_TRUE(SettingsStore::instance().killSwitch());
    // The support contacts are asked for in the stored language.
    EXPECT_EQ(s.currentLanguageCode(), "ru");
    // Membership is checked, not the exact list, which leaves room for a request in another
    // language before the stored locale is known.
    EXPECT_TRUE(supportRequests.contains("ru"));
}

TEST_F(SettingsStateTest, StartWithWindowsWritesTheRunValueAndTheStoredPreference) {
    SettingsScreenState& s = shown();
    // The task runs up to its first suspension inside start(), which is why the busy flag can be
    // checked on the next line without turning the loop.
    auto first = testing::start(s.toggleAutostart(true));
    EXPECT_TRUE(s.autostartBusy());
    // Single flight: a second change while one runs does nothing.
    auto second = testing::start(s.toggleAutostart(false));
    // It is done without the loop turning, so the busy check comes before anything the call would
    // wait for. If the refused call had gone through, the switch would end up off below.
    EXPECT_TRUE(second->done);
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_FALSE(s.autostartBusy());
    EXPECT_TRUE(s.autostartEnabled());
    ASSERT_NE(runValue(), nullptr);
    // The quotes are part of the stored value: the path has spaces, and an unquoted command line
    // could be split at "C:\Program".
    EXPECT_EQ((*runValue())["data"], R"("C:\Program Files\Zavro VPN\zavro_vpn.exe")");
    EXPECT_EQ(filePrefs()["auto_start"], true);
    EXPECT_TRUE(host.snacks.isEmpty());

    // Off again; then a registry that keeps nothing written: turning on cannot be verified.
    awaitTask(s.toggleAutostart(false));
    // Turning off removes the value altogether instead of leaving an empty one.
    EXPECT_EQ(runValue(), nullptr);
    EXPECT_EQ(filePrefs()["auto_start"], false);
    // With writes dropped, reading the value back after writing finds nothing, and that check is
    // what ends in "verification_failed".
    dropRegistryWrites = true;
    awaitTask(s.toggleAutostart(true));
    EXPECT_FALSE(s.autostartEnabled());
    EXPECT_EQ(s.autostartError(), "verification_failed");
    // The two successful changes above showed no snack, so the failure's text is the only entry.
    EXPECT_EQ(snackTexts(), QStringList{"Could not enable auto start. Try again."});
    EXPECT_EQ(host.snacks.last().duration, std::chrono::milliseconds(4000));
    EXPECT_EQ(filePrefs()["auto_start"], false);  // not written
}

TEST_F(SettingsStateTest, FailedSavePutsTheSwitchBackAndStoreFileAndEngineAgree) {
    // Both start as true, so a switch that is put back can be told from one that was merely
    // switched off.
    writePrefs({{"kill_switch", true}, {"auto_reconnect", true}});
    SettingsScreenState& s = shown();
    ASSERT_TRUE(s.killSwitch() && s.autoReconnect());
    // The spy is attached after the page state has loaded, so publications made while loading are
    // not counted.
    QSignalSpy engine(&SettingsStore::instance(), &SettingsStore::killSwitchChanged);

    // The preference folder becomes a file: every write fails from now on.
    ASSERT_TRUE(QDir(prefsFolder).removeRecursively());
    // A plain file now has the folder's name, so nothing can be created beneath it. Unlike
    // read-only permissions, this also stops a process that runs with full rights.
    QFile blocker(prefsFolder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The switch moves at once. Read at each change: the failed write may come back from its
    // worker before start() returns, so the switch can be back already when start() returns.
    std::vector<bool> shownValues;
    const QMetaObject::Connection showing = QObject::connect(
        &s, &SettingsScreenState::changed, [&] { shownValues.push_back(s.killSwitch()); });
    auto saving = testing::start(s.toggleKillSwitch(false));
    ASSERT_TRUE(spinUntil([&] { return saving->done; }));
    // The lambda holds shownValues by reference and must not outlive it; the later toggles must
    // not add to the list either.
    QObject::disconnect(showing);
    ASSERT_FALSE(shownValues.empty());
    // The first reported value is the immediate move to false; the true on the next line is the
    // value put back after the failed write.
    EXPECT_FALSE(shownValues.front());
    EXPECT_TRUE(s.killSwitch());
    EXPECT_EQ(snackTexts(), QStringList{"Could not save the setting. Try again."});
    // The change is announced to the engine only after a successful save, so a failed one must not
    // be seen there even briefly.
    EXPECT_EQ(engine.count(), 0);
    EXPECT_TRUE(SettingsStore::instance().killSwitch());
    // The store's own copy agrees with the file it could not change.
    EXPECT_TRUE(awaitTask(SettingsStore::instance().loadKillSwitch()));

    awaitTask(s.toggleAutoReconnect(false));
    EXPECT_TRUE(s.autoReconnect());
    EXPECT_TRUE(awaitTask(SettingsStore::instance().loadAutoReconnect()));
    // The list was not cleared, so the count is one snack for each of the two failed saves.
    EXPECT_EQ(host.snacks.size(), 2);

    // Writable again: the next change is stored and published.
    ASSERT_TRUE(QFile::remove(prefsFolder));
    ASSERT_TRUE(QDir().mkpath(prefsFolder));
    awaitTask(s.toggleKillSwitch(false));
    EXPECT_FALSE(s.killSwitch());
    EXPECT_EQ(filePrefs()["kill_switch"], false);
    // The old file went with its folder, so this true can only come from the store's own copy: a
    // save writes the other settings too, not just the changed key.
    EXPECT_EQ(filePrefs()["auto_reconnect"], true);
    // Of the two kill switch changes only the stored one is published, which gives one signal and
    // not two.
    ASSERT_EQ(engine.count(), 1);
    EXPECT_EQ(engine.at(0).at(0).toBool(), false);
}

TEST_F(SettingsStateTest, LanguageChoiceIsStoredAndPublishedAndSystemRemovesIt) {
    SettingsScreenState& s = make();
    QSignalSpy published(&AppSettings::instance(), &AppSettings::localeChanged);
    awaitTask(s.changeLanguage("ar"));
    ASSERT_TRUE(s.selectedLocale().has_value());
    EXPECT_EQ(s.selectedLocale()->languageCode, "ar");
    ASSERT_TRUE(AppSettings::instance().locale().has_value());
    EXPECT_EQ(AppSettings::instance().locale()->languageCode, "ar");
    EXPECT_EQ(filePrefs()["locale"], "ar");
    EXPECT_EQ(supportRequests.last(), "ar");

    // An empty code stands for the system language. The key is removed, not stored as an empty
    // string, so the next start finds no choice at all.
    awaitTask(s.changeLanguage(""));
    EXPECT_FALSE(s.selectedLocale().has_value());
    EXPECT_FALSE(AppSettings::instance().locale().has_value());
    EXPECT_FALSE(filePrefs().contains("locale"));
    // One signal comes from choosing "ar" and one from removing it.
    EXPECT_EQ(published.count(), 2);
    // Back to the active localisation's language.
    EXPECT_EQ(s.currentLanguageCode(), "en");
}

// ---- support half ----

TEST_F(SettingsStateTest, OnlyTheLastLanguagesContactsAreShown) {
    SettingsScreenState& s = make();
    s.refreshSupportLanguage();
    ASSERT_EQ(supportRequests, QStringList{"en"});
    // The region is cut off, so "ru-RU" asks for "ru". The next call is trimmed and lowercased to
    // the same code and asks for nothing, and the empty one is ignored, which leaves two requests
    // in all.
    s.updateSupportLanguage("ru-RU");
    s.updateSupportLanguage(" RU ");  // same code: nothing new
    s.updateSupportLanguage("");
    EXPECT_EQ(supportRequests, (QStringList{"en", "ru"}));
    EXPECT_TRUE(s.supportLoading());
    // Answers are indexed in the order of the requests: 0 belongs to "en" and 1 to "ru".
    // Completing the newer one first sets up the late answer below.
    supportAnswers[1]->complete(true);
    ASSERT_TRUE(spinUntil([&] { return s.supportInfo().has_value(); }));
    EXPECT_EQ(s.supportInfo()->title, "Support ru");
    EXPECT_FALSE(s.supportLoading());
    // The answer for the replaced language comes late and is dropped.
    supportAnswers[0]->complete(true);
    // There is no change to wait for, so one pass of the loop gives the late answer its chance to
    // do damage before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.supportInfo()->title, "Support ru");
}

TEST_F(SettingsStateTest, ContactsOpenThroughTheOpenerElseTheirTextIsCopied) {
    SettingsScreenState& s = make();
    struct Case {
        SupportLink link;
        bool opens;
        // What the opener was asked to open, whether or not it agreed; an empty list means it was
        // not called.
        QList<QUrl> opened;
        std::optional<QString> copied;
    };
    // The last three rows would open if asked, yet expect no call: an empty address, one that is
    // no valid URL because its bracket is not closed, and a blank one. The copied text is the
    // contact's value, or the trimmed address when the value is empty. With both blank there is
    // nothing to copy and no snack.
    const Case cases[] = {
        {{"email", "Mail", "help@zavro.app", "mailto:help@zavro.app"},
         true,
         {QUrl("mailto:help@zavro.app")},
         std::nullopt},
        // The opener refuses it (not an allowed scheme): the value is copied.
        {{"web", "Files", "the file", "file:///etc/hostname"},
         false,
         {QUrl("file:///etc/hostname")},
         "the file"},
        {{"telegram", "Bot", "@zavro_support_bot", ""}, true, {}, "@zavro_support_bot"},
        {{"other", "Broken", "", "  http://[::1  "}, true, {}, "http://[::1"},
        {{"other", "Blank", " ", "  "}, true, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        host.links.clear();
        host.clipboard.reset();
        host.snacks.clear();
        host.defaultLinkAnswer = c.opens;
        awaitTask(s.openSupportContact(c.link));
        EXPECT_EQ(host.links, c.opened) << c.link.label.toStdString();
        EXPECT_EQ(host.clipboard, c.copied) << c.link.label.toStdString();
        EXPECT_EQ(snackTexts(), c.copied ? QStringList{"Contact copied"} : QStringList{})
            << c.link.label.toStdString();
    }
}

TEST_F(SettingsStateTest, ReportProgressStagesAndOutcomes) {
    SettingsScreenState& s = make();
    auto run = testing::start(s.sendSupportReport());
    // The upload begins before start() returns, so no wait is needed before the upload is used.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(s.reportBusy());
    EXPECT_EQ(s.reportProgress(), 0.0);
    EXPECT_FALSE(s.reportStage().has_value());
    // The pairs sit on both sides of each change of stage: the first lies between 0.42 and 0.5,
    // the second between 0.58 and 0.9. The last value is out of range on purpose and is held at
    // 1.0, as checked after the loop.
    const std::pair<double, const char*> stages[] = {{0.12, "Checking connection"},
                                                     {0.42, "Checking connection"},
                                                     {0.5, "Sending report"},
                                                     {0.58, "Sending report"},
                                                     {0.9, "Finishing"},
                                                     {1.7, "Finishing"}};
    for (const auto& [value, stage] : stages) {
        uploads[0]->onProgress(value);
        EXPECT_EQ(s.reportStage(), stage) << value;
    }
    EXPECT_EQ(s.reportProgress(), 1.0);
    // A null exception pointer ends the upload with success; the failures below pass a real one.
    uploads[0]->end.complete(nullptr);
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_FALSE(s.reportBusy());
    EXPECT_EQ(snackTexts(), QStringList{"Report sent to support"});

    // Only the upload exception's own text reaches the user, trimmed and appended to the general
    // sentence. Blank text adds nothing, not even a space, and the text of other exceptions such
    // as "socket closed" is kept out.
    const std::pair<std::exception_ptr, const char*> failures[] = {
        {std::make_exception_ptr(DebugReportUploadException("  quota exceeded ")),
         "Could not send the report. Try again later. quota exceeded"},
        {std::make_exception_ptr(DebugReportUploadException("  ")),
         "Could not send the report. Try again later."},
        {std::make_exception_ptr(std::runtime_error("socket closed")),
         "Could not send the report. Try again later."},
    };
    for (const auto& [failure, text] : failures) {
        host.snacks.clear();
        const int haptics = host.haptics;
        auto failing = testing::start(s.sendSupportReport());
        // Each send appends its own upload, so the last one belongs to this run. That relies on
        // the previous round having cleared the busy flag; a refused send would leave the finished
        // upload at the back.
        uploads.back()->end.complete(failure);
        ASSERT_TRUE(spinUntil([&] { return failing->done; }));
        EXPECT_EQ(snackTexts(), QStringList{text});
        EXPECT_EQ(host.haptics, haptics + 1);
        EXPECT_FALSE(s.reportBusy());
    }
}

TEST_F(SettingsStateTest, ACancelledRunLeavesTheFieldsToTheNextRun) {
    SettingsScreenState& s = make();
    auto first = testing::start(s.sendSupportReport());
    ASSERT_EQ(uploads.size(), 1u);
    s.cancelSupportReport();
    // The fields are free at once although the first task is still suspended on its upload, which
    // is what lets a second send start below.
    EXPECT_FALSE(s.reportBusy());
    EXPECT_TRUE(s.isReportCancelled());
    EXPECT_TRUE(uploads[0]->isCancelled());
    EXPECT_EQ(snackTexts(), QStringList{"Report collection cancelled"});

    // A new send right after: the first run is still between two of its cancel checks.
    auto second = testing::start(s.sendSupportReport());
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_TRUE(s.reportBusy());
    // This tells of the current run only, so a new send resets it while the old run's token keeps
    // its own answer.
    EXPECT_FALSE(s.isReportCancelled());
    EXPECT_FALSE(uploads[1]->isCancelled());
    // The first run still asks its own token, which stays cancelled.
    EXPECT_TRUE(uploads[0]->isCancelled());
    uploads[1]->onProgress(0.42);
    // The first run's late progress and its end change nothing of the second run's.
    uploads[0]->onProgress(0.95);
    // Had the late 0.95 been taken, the progress would have jumped and the stage would read
    // "Finishing".
    EXPECT_EQ(s.reportProgress(), 0.42);
    // The cancelled run ends with success here, and even so it must neither announce a sent report
    // nor clear the second run's busy flag.
    uploads[0]->end.complete(nullptr);
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_TRUE(s.reportBusy());
    EXPECT_EQ(s.reportStage(), "Checking connection");
    EXPECT_EQ(snackTexts(), QStringList{"Report collection cancelled"});

    uploads[1]->end.complete(nullptr);
    ASSERT_TRUE(spinUntil([&] { return second->done; }));
    EXPECT_FALSE(s.reportBusy());
    EXPECT_EQ(snackTexts(), (QStringList{"Report collection cancelled", "Report sent to support"}));
}

TEST_F(SettingsStateTest, BugReportReceiptsFailuresAndTheDraft) {
    SettingsScreenState& s = make();
    int closes = 0;
    // The draft is filled first so that its clearing after a successful send can be seen.
    s.saveBugDraft("  Drops  ", " on wifi ", "payment");
    s.setBugSheetCloser([&] { ++closes; });
    awaitTask(s.submitBugReport("Drops", "on wifi", "payment"));
    // The fixture records a call as category, description, title, which is not the order of the
    // arguments.
    EXPECT_EQ(bugCalls, QStringList{"payment|on wifi|Drops"});
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(snackTexts(), QStringList{"Bug report created: ZV-1007"});
    EXPECT_EQ(s.bugDraftTitle(), "");
    EXPECT_EQ(s.bugDraftDescription(), "");
    EXPECT_EQ(s.bugDraftCategory(), "connection");
    EXPECT_FALSE(s.bugReportBusy());

    host.snacks.clear();
    // With no readable number in the receipt, the message falls back to the first field, the id.
    bugReceipt = {"bug-8", ""};
    awaitTask(s.submitBugReport("a", "b", "ui"));
    EXPECT_EQ(snackTexts(), QStringList{"Bug report created: bug-8"});

    struct Failure {
        std::exception_ptr error;
        const char* shown;
    };
    // As with the report, the submission's own text is shown trimmed, while blank text and foreign
    // exceptions give the general sentence.
    const Failure failures[] = {
        {std::make_exception_ptr(BugReportSubmissionException(" title is required ", "E1")),
         "title is required"},
        {std::make_exception_ptr(BugReportSubmissionException("  ")),
         "Could not send the bug report. Try again."},
        {std::make_exception_ptr(std::runtime_error("deadline")),
         "Could not send the bug report. Try again."},
    };
    for (const Failure& f : failures) {
        host.snacks.clear();
        bugFailure = f.error;
        s.saveBugDraft("kept", "as typed", "other");
        // The exception is caught by hand because its text is checked, not just its type.
        try {
            awaitTask(s.submitBugReport("kept", "as typed", "other"));
            ADD_FAILURE() << "no failure for " << f.shown;
        } catch (const BugReportSendFailure& e) {
            EXPECT_EQ(e.text(), f.shown);
        }
        EXPECT_FALSE(s.bugReportBusy());
        // The failure goes to the caller as an exception, so a snack as well would tell the user
        // twice. The draft stays for another try.
        EXPECT_TRUE(host.snacks.isEmpty());
        EXPECT_EQ(s.bugDraftTitle(), "kept");
    }
    // In Russian the prefix and the fallback are Russian; in Arabic they stay English.
    bugFailure = nullptr;
    bugReceipt = {"bug-9", "ZV-9"};
    for (const auto& [code, prefix] :
         {std::pair{"ru", "Баг-репорт создан: "}, std::pair{"ar", "Bug report created: "}}) {
        // The same state object is used for both languages, so the texts have to be looked up at
        // each submission and not kept from its creation.
        language = code;
        host.snacks.clear();
        awaitTask(s.submitBugReport("a", "b", "ui"));
        EXPECT_EQ(snackTexts(), QStringList{QString::fromUtf8(prefix) + "ZV-9"}) << code;
    }
}

// Checks the dialog's own rules: what is refused, what is trimmed and what is left as typed. The
// callbacks hold the local lists and failWith by reference, so the test can change the outcome
// after the state is built.
TEST(BugReportDialogState, ChecksTrimsAndKeepsTheDraftAsTyped) {
    testing::FakeScreenHost host;
    const AppLocalizations& en = lookupAppLocalizations(AppLocale::language("en"));
    QStringList drafts;
    QStringList sent;
    std::optional<QString> failWith;
    BugReportDialogInputs inputs;
    inputs.initialCategory = "   ";
    inputs.onDraftChanged = [&](QString title, QString description, QString category) {
        drafts << title + "|" + description + "|" + category;
    };
    inputs.onSubmit = [&](QString title, QString description,
                          QString category) -> QCoro::Task<void> {
        sent << title + "|" + description + "|" + category;
        // The call is recorded before the throw, so a failed submission still appears in the sent
        // list. The exception reaches submit() when it awaits the task.
        if (failWith) throw BugReportSendFailure(*failWith);
        co_return;
    };
    BugReportDialogState state(inputs, host);
    state.initialise();
    EXPECT_EQ(state.chosenCategory(), "connection");

    struct Case {
        const char* title;
        const char* description;
        std::optional<QString> error;
    };
    // The title is checked first: with both fields blank only its message appears. Whitespace
    // counts as blank, line breaks included.
    const Case invalid[] = {{"   ", "  ", "Add a short title."},
                            {"", "something", "Add a short title."},
                            {" Drops ", " \n ", "Describe what happened."}};
    for (const Case& c : invalid) {
        state.setTitleText(c.title);
        state.setDescriptionText(c.description);
        awaitTask(state.submit(en));
        EXPECT_EQ(state.errorText(), c.error) << c.title;
        EXPECT_FALSE(state.sending());
    }
    EXPECT_TRUE(sent.isEmpty());

    // A change of text keeps the error until the next submit.
    state.setDescriptionText("  on wifi  ");
    EXPECT_EQ(state.errorText(), "Describe what happened.");
    state.selectCategory("payment");
    // The title is still " Drops " from the last invalid row. Drafts carry the spaces as typed,
    // while the submission below sends "Drops|on wifi|payment".
    EXPECT_EQ(drafts.last(), " Drops |  on wifi  |payment");
    failWith = "title is required";
    awaitTask(state.submit(en));
    EXPECT_EQ(sent, QStringList{"Drops|on wifi|payment"});
    EXPECT_EQ(state.errorText(), "title is required");
    EXPECT_FALSE(state.sending());
    EXPECT_EQ(state.titleText(), " Drops ");

    failWith.reset();
    awaitTask(state.submit(en));
    // A successful submit clears the message left by the failed one.
    EXPECT_FALSE(state.errorText().has_value());
    state.selectCategory(std::nullopt);
    EXPECT_EQ(state.chosenCategory(), "connection");
}

}  // namespace
}  // namespace zavro
