/*
 * Runs the settings screen's state on stores and autostart code that are real, with files and a
 * registry that belong to the test, while the support services are scripted. SetUp points the
 * shared stores at an empty folder, a test may write preferences or change the scripted fields,
 * and then make or shown builds the state. Uploads and contact requests can be held open, so a
 * test decides when and in which order they end. The service functions read the fixture's fields
 * when they are called, so changes made after the state is built still count.
 */
#pragma once

// The settings screen's state over the real preference file, the stand-in reg.exe on a simulated
// machine of the test's own, and scripted support services.

#include "app/core/app_localizations.h"
#include "app/core/app_settings.h"
#include "app/core/preference_store.h"
#include "app/core/settings_store.h"
#include "app/core/ui/completer.h"
#include "app/screens/connection/settings_screen_state.h"
#include "platform/sim/machine.h"
#include "platform/sim/registry_state.h"
#include "platform/sim/temp_machine.h"
#include "tests/support/fake_screen_host.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace zavro::settings_test {

using testing::awaitTask;
using testing::spinUntil;
using Json = nlohmann::ordered_json;

constexpr const char* kExe = R"(C:\Program Files\Zavro VPN\zavro_vpn.exe)";

// One scripted support report run: its callbacks, and how it ends.
struct UploadRun {
    // The test calls this to report progress as the service would, and asks isCancelled whether
    // the screen has given the run up.
    std::function<void(double)> onProgress;
    std::function<bool()> isCancelled;
    // Completing this with a null pointer ends the run as a success. Any other exception pointer
    // is rethrown to the screen.
    ui::Completer<std::exception_ptr> end;
};

class SettingsStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        prefsFolder = dir.filePath("prefs");
        ASSERT_TRUE(QDir().mkpath(prefsFolder));
        // The file is set before the stores are reset, so that what they read next comes from this
        // test's folder and not from values an earlier test left in the singletons.
        PreferenceStore::useFileForTesting(prefsFile());
        SettingsStore::instance().resetForTesting();
        AppSettings::instance().resetForTesting();
    }
    void TearDown() override {
        // The state holds pointers to the stores, so it is destroyed before they are reset.
        state.reset();
        PreferenceStore::resetForTesting();
        SettingsStore::instance().resetForTesting();
        AppSettings::instance().resetForTesting();
    }

    QString prefsFile() const { return prefsFolder + "/preferences.json"; }
    // Replaces the whole file, so it has to be called before the state reads its settings. The
    // file is closed, and its content written out, when the function returns.
    void writePrefs(const Json& values) {
        QFile file(prefsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(values.dump()));
    }
    Json filePrefs() const {
        QFile file(prefsFile());
        // A file that cannot be opened, such as one not yet written, counts as having no
        // preferences.
        if (!file.open(QIODevice::ReadOnly)) return Json::object();
        return Json::parse(file.readAll().toStdString());
    }
    static const sim::Json* runValue() {
        // Static because the returned pointer leads into this snapshot. The next call replaces it,
        // so an earlier result must not be used after that.
        static sim::Json machineState;
        machineState = sim::snapshot();
        return sim::regFindValue(machineState, sim::regCanonicalPath(WindowsAutostart::kRunKey),
                                 "Zavro VPN");
    }

    SettingsScreenServices services() {
        SettingsScreenServices s;
        s.appSettings = &AppSettings::instance();
        s.settings = &SettingsStore::instance();
        s.makeAutostart = [this] {
            ProcessRunner real = defaultProcessRunner();
            ProcessRunner runner = [this, real](
                                       QString program,
                                       QStringList arguments) -> QCoro::Task<ProcessOutcome> {
                // A registry that takes writes and keeps nothing: the change cannot be verified.
                if (dropRegistryWrites &&
                    arguments.value(0).compare("add", Qt::CaseInsensitive) == 0)
                    co_return ProcessOutcome{0, {}, {}};
                auto running = real(std::move(program), std::move(arguments));
                ProcessOutcome outcome = co_await std::move(running);
                co_return outcome;
            };
            return AutostartService(WindowsAutostart(kExe, {}, runner));
        };
        s.uploadDiagnostics = [this](std::function<void(double)> onProgress,
                                     std::function<bool()> isCancelled) -> QCoro::Task<void> {
            // Shared between this coroutine and the list, so the run stays valid for whichever of
            // them uses it last.
            auto run = std::make_shared<UploadRun>();
            run->onProgress = std::move(onProgress);
            run->isCancelled = std::move(isCancelled);
            // Listed before the wait, so a test can find the run as soon as the upload has
            // started.
            uploads.push_back(run);
            const std::exception_ptr failure = co_await run->end;
            if (failure) std::rethrow_exception(failure);
        };
        s.submitBugReport = [this](QString category, QString description,
                                   QString title) -> QCoro::Task<BugReportReceipt> {
            // Recorded before the scripted failure, so refused reports are counted too. A call
            // reads like "ui|On start|Crash": category, description, title.
            bugCalls << (category + "|" + description + "|" + title);
            if (bugFailure) std::rethrow_exception(bugFailure);
            co_return BugReportReceipt(bugReceipt);
        };
        s.loadSupportInfo = [this](QString code) -> QCoro::Task<SupportInfo> {
            supportRequests << code;
            // Each held request gets an answer of its own, so a test can complete a later one
            // first. What to return is chosen after the wait and can still be set while the
            // request hangs.
            if (holdSupportAnswers) {
                auto answer = std::make_shared<ui::Completer<bool>>();
                supportAnswers.push_back(answer);
                co_await *answer;
            }
            if (supportInfoFor) co_return supportInfoFor(code);
            SupportInfo info = SupportInfo::builtInFallback(code);
            // Puts the requested code into the title, so a test can tell which request the shown
            // contacts came from.
            info.title = "Support " + code;
            co_return info;
        };
        s.createSupportTelegramLink = []() -> QCoro::Task<QUrl> {
            co_return QUrl("https://t.me/zavro_support_bot?start=x");
        };
        s.l10n = [this]() -> const AppLocalizations& {
            return lookupAppLocalizations(AppLocale::language(language));
        };
        return s;
    }
    SettingsScreenState& make() {
        // Replaces, and so destroys, any state made earlier in the same test.
        state = std::make_unique<SettingsScreenState>(services(), host);
        return *state;
    }
    // Shown, with the stored values and the real autostart state read.
    SettingsScreenState& shown() {
        SettingsScreenState& s = make();
        // Connected before initialise, so that no change is missed. With answers held by default,
        // the contacts are still loading when this returns.
        QSignalSpy changed(&s, &SettingsScreenState::changed);
        s.initialise();
        // One change for the contacts' loading, one when the settings are read.
        EXPECT_TRUE(spinUntil([&] { return changed.count() >= 2; }));
        return s;
    }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : host.snacks) texts << snack.text;
        return texts;
    }

    QTemporaryDir dir;
    QString prefsFolder;
    sim::TempMachine machine;
    testing::FakeScreenHost host;
    QString language = "en";
    // When true, autostart writes seem to succeed but leave the registry as it was.
    bool dropRegistryWrites = false;
    std::vector<std::shared_ptr<UploadRun>> uploads;
    QStringList bugCalls;
    std::exception_ptr bugFailure;
    BugReportReceipt bugReceipt{"bug-7", "ZV-1007"};
    QStringList supportRequests;
    // Answers wait for the test to complete them.
    bool holdSupportAnswers = true;
    std::function<SupportInfo(QString)> supportInfoFor;
    // The value passed to complete is not read; completing is what lets the request go on.
    std::vector<std::shared_ptr<ui::Completer<bool>>> supportAnswers;
    std::unique_ptr<SettingsScreenState> state;
};

}  // namespace zavro::settings_test
