// The settings screen's support operations over the real services and the demo backend (TLS on
// loopback): contacts per language, the report upload, bug reports and their receipts.

#include "app/api/backend_endpoint.h"
#include "app/core/app_localizations.h"
#include "app/core/settings_store.h"
#include "app/screens/connection/settings_screen_state.h"
#include "app/support/bug_report_service.h"
#include "app/support/support_info_repository.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/app_support/probe_fixture.h"
#include "tests/support/fake_screen_host.h"

#include <gtest/gtest.h>

namespace zavro {
namespace {

using testing::awaitTask;
using testing::spinUntil;
using Json = nlohmann::ordered_json;

// Joins the screen's state to real report, bug and contact services that use the signed-in session
// of the base fixture. The service functions capture this fixture, so it has to outlive the state.
class SettingsDemoTest : public account_test::DemoSessionTest {
protected:
    void SetUp() override {
        // Ends the set-up if the base fails, because the lines below dereference the API, the
        // session and the backend that it prepares.
        ASSERT_NO_FATAL_FAILURE(DemoSessionTest::SetUp());
        DiagnosticProbeDependencies probes;
        probes.settings = &SettingsStore::instance();
        // An empty list leaves the report without VPN servers to probe. The API and echo hosts
        // point at the demo backend, whose certificate is accepted through the extra CA file.
        probes.loadServerList = []() -> QCoro::Task<std::vector<Json>> { co_return {}; };
        probes.lookup = lookup.function();
        probes.apiHost = "127.0.0.1";
        probes.publicIpEchoHost = QString::fromStdString(*backend.published("echo host"));
        probes.extraCaFile = caDir.filePath("ca.pem");
        reports = std::make_shared<DebugReportService>(DebugReportDependencies{
            UserManagerCalls(*api), probes,
            DebugReportSources::fromControllers(*session, *billing,
                                                ClientVersionPolicyController::instance()),
            "en_US"});
        SettingsScreenServices services;
        // The task can be handed on directly, because the report service is a member and lives
        // longer than the upload.
        services.uploadDiagnostics = [this](std::function<void(double)> onProgress,
                                            std::function<bool()> isCancelled) {
            return reports->uploadDiagnostics(std::move(onProgress), std::move(isCancelled));
        };
        // The bug service is a local here, so the task is awaited inside this coroutine. Returning
        // it unawaited would destroy the service while its request still runs. The contacts below
        // follow the same rule.
        services.submitBugReport = [this](QString category, QString description,
                                          QString title) -> QCoro::Task<BugReportReceipt> {
            BugReportService bugs(*reports);
            auto submit =
                bugs.submit(std::move(category), std::move(description), std::move(title));
            BugReportReceipt receipt = co_await std::move(submit);
            co_return receipt;
        };
        services.loadSupportInfo = [this](QString code) -> QCoro::Task<SupportInfo> {
            SupportInfoRepository repository{UserManagerCalls(*api)};
            auto load = repository.loadSupportInfo(std::move(code));
            SupportInfo info = co_await std::move(load);
            co_return info;
        };
        services.l10n = []() -> const AppLocalizations& {
            return lookupAppLocalizations(AppLocale::language("en"));
        };
        state = std::make_unique<SettingsScreenState>(services, host);
    }
    void TearDown() override {
        // The state goes first, while the session and the API behind its services still exist.
        state.reset();
        DemoSessionTest::TearDown();
    }
    // Counts every call to the path since the backend started, so the expected numbers add up over
    // a test.
    size_t calls(Rpc rpc) { return backend.calls(rpcDescriptor(rpc).path).size(); }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : host.snacks) texts << snack.text;
        return texts;
    }

    support_test::FakeLookup lookup;
    std::shared_ptr<DebugReportService> reports;
    testing::FakeScreenHost host;
    std::unique_ptr<SettingsScreenState> state;
};

TEST_F(SettingsDemoTest, ContactsFollowTheLanguageAndTheLinkedBotIsOffered) {
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode("contacts@example.com"));
    state->updateSupportLanguage("ru");
    ASSERT_TRUE(spinUntil([&] { return state->supportInfo().has_value(); }));
    EXPECT_EQ(state->supportInfo()->title, QString::fromUtf8("Поддержка Завро VPN (демо)"));
    state->updateSupportLanguage("en-GB");
    // Waits for the title and not for the presence of contacts, since the Russian ones may still
    // be held while the new request runs. The region is no obstacle: "en-GB" gets the English
    // contacts.
    ASSERT_TRUE(
        spinUntil([&] { return state->supportInfo()->title == "Zavro VPN Support (demo)"; }));
    QStringList kinds;
    for (const SupportLink& link : state->supportInfo()->links) kinds << link.kind;
    EXPECT_TRUE(kinds.contains("telegram_support_bot"));
    // The contact without a link copies its text.
    const SupportLink faq = state->supportInfo()->links.last();
    // The checks below hold for a contact without a link, so the test stops if the demo data
    // changes.
    ASSERT_TRUE(faq.url.isEmpty());
    awaitTask(state->openSupportContact(faq));
    EXPECT_TRUE(host.links.isEmpty());
    EXPECT_EQ(host.clipboard, faq.value);
}

TEST_F(SettingsDemoTest, ReportUploadsOnceAndBugReportsShowTheirReceipt) {
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode("reports@example.com"));
    awaitTask(state->sendSupportReport());
    EXPECT_EQ(calls(Rpc::UploadDiagnosticReport), 1u);
    EXPECT_EQ(snackTexts(), QStringList{"Report sent to support"});

    // Cancelled while its probes run, the next run alone reaches the backend.
    host.snacks.clear();
    // Started without waiting, so that it can be cancelled halfway.
    auto cancelled = testing::start(state->sendSupportReport());
    // Reaching this progress shows that the run is among its probes and has not got to the upload.
    ASSERT_TRUE(spinUntil([&] { return state->reportProgress() >= 0.24; }));
    state->cancelSupportReport();
    // Begins while the cancelled run may still be winding down, so the two must not disturb each
    // other's state.
    awaitTask(state->sendSupportReport());
    ASSERT_TRUE(spinUntil([&] { return cancelled->done; }, 20000));
    // One upload from the first report and one from the run after the cancelled one. The cancelled
    // run added none.
    EXPECT_EQ(calls(Rpc::UploadDiagnosticReport), 2u);
    EXPECT_EQ(snackTexts(), (QStringList{"Report collection cancelled", "Report sent to support"}));

    host.snacks.clear();
    awaitTask(state->submitBugReport("VPN drops", "After a minute", "connection"));
    ASSERT_EQ(snackTexts().size(), 1);
    EXPECT_TRUE(snackTexts()[0].startsWith("Bug report created: ZV-")) << snackTexts()[0].toStdString();
    host.snacks.clear();
    // For this title the demo backend gives no ticket key, so the message falls back to the
    // report's own id. The first receipt had a key and showed that.
    awaitTask(state->submitBugReport("no ticket key here", "Edge case", "other"));
    ASSERT_EQ(snackTexts().size(), 1);
    EXPECT_TRUE(snackTexts()[0].startsWith("Bug report created: demo-bug-")) << snackTexts()[0].toStdString();
}

// No sign-in takes place, so the backend refuses the report. The error must reach the caller, the
// draft must stay, and the busy flag must be cleared although the call ended by an exception.
TEST_F(SettingsDemoTest, BugReportRefusedWhileSignedOutKeepsTheDraft) {
    state->saveBugDraft("Crash", "On start", "ui");
    try {
        awaitTask(state->submitBugReport("Crash", "On start", "ui"));
        // Reached if nothing was thrown; without it the test would pass when the report is sent.
        ADD_FAILURE() << "sent while signed out";
    } catch (const BugReportSendFailure& e) {
        EXPECT_FALSE(e.text().isEmpty());
    }
    EXPECT_EQ(state->bugDraftTitle(), "Crash");
    EXPECT_FALSE(state->bugReportBusy());
    EXPECT_EQ(host.haptics, 1);
}

}  // namespace
}  // namespace zavro
