/*
 * Drives the diagnostic upload and the bug report against a scripted backend and loopback servers.
 * An upload run fetches the probe manifest, probes its targets, builds a redacted report and sends
 * it, posting progress and asking for cancellation on the way; a bug report attaches the same kind
 * of report without manifest and probes. Answers have to be queued or a handler set before the run
 * that needs them. Afterwards the tests read the recorded calls to see what was sent or that
 * nothing was.
 */
#include "app/support/bug_report_service.h"
#include "app/support/debug_report_service.h"

#include "tests/app_support/report_fixture.h"

#include <gtest/gtest.h>

namespace zavro::support_test {
namespace {

using dev::Answer;
using testing::awaitTask;
using testing::Captured;

// These are filled before main runs, so rpcDescriptor has to work during static initialisation.
// Taking the paths from it keeps scripted answers matched to the calls the service makes.
const std::string kManifest = rpcDescriptor(Rpc::GetDiagnosticProbeManifest).path;
const std::string kUpload = rpcDescriptor(Rpc::UploadDiagnosticReport).path;
const std::string kBugReport = rpcDescriptor(Rpc::CreateBugReport).path;

class DebugReportTest : public ReportFixture {
protected:
    // Offers one host-and-port target and one URL target, both on servers of this test, so the
    // probes can pass without a network. The host name and the metadata value double as markers
    // that must not turn up in the sent report.
    usermanager::GetDiagnosticProbeManifestResponse loopbackManifest() {
        usermanager::GetDiagnosticProbeManifestResponse manifest;
        manifest.set_success(true);
        manifest.set_manifest_schema("m/1");
        auto* tcp = addTarget(manifest, "edge", "grpc");
        tcp->set_host("localhost");
        tcp->set_port(listener.serverPort());
        (*tcp->mutable_metadata())["dc"] = "secret-dc-name";
        addTarget(manifest, "web", "http")->set_url(webUrl("/ok").toStdString());
        return manifest;
    }

    void acceptUploads() {
        usermanager::UploadDiagnosticReportResponse ok;
        ok.set_success(true);
        // The answer is captured by value because the handler runs after this method has returned.
        backend.setHandler(kUpload, [ok](const dev::RecordedCall&) { return Answer::message(ok); });
    }
};

TEST_F(DebugReportTest, UploadSendsTheRedactedReportInKeyOrder) {
    backend.enqueue(kManifest, Answer::message(loopbackManifest()));
    acceptUploads();
    session.status = "authorized";
    session.errorText = "Sign-in failed for ann.lee@example.com";
    session.subscriptionExpiresAtUnix = 1'900'000'000;
    DebugReportService service(reportDependencies());

    std::vector<double> progress;
    awaitTask(service.uploadDiagnostics([&](double f) { progress.push_back(f); }));
    EXPECT_EQ(progress, (std::vector<double>{0.12, 0.24, 0.42, 0.58, 0.92, 1.0}));

    const auto uploads =
        requestsOf<usermanager::UploadDiagnosticReportRequest>(Rpc::UploadDiagnosticReport);
    ASSERT_EQ(uploads.size(), 1u);
    const auto& request = uploads[0];
    EXPECT_EQ(request.content_encoding(), "identity");
    EXPECT_EQ(request.schema(), "zavro-debug-report/v1");
    EXPECT_EQ(request.app_version(), "0.1.0+1");
    EXPECT_EQ(request.platform(), "windows");
    EXPECT_EQ(request.metadata().at("source"), "Qt");
    EXPECT_EQ(request.metadata().at("build_mode"), "release");
    const std::string& bytes = request.report_json();
    const Json report = Json::parse(bytes);
    std::vector<std::string> keys;
    // The order of iteration is the order written into the report; keys sorted by name would put
    // app before schema and fail.
    for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "createdAt", "app", "auth", "payment",
                                              "clientVersionPolicy", "settings", "xray", "logs",
                                              "probeManifest", "probeMatrix", "macOSNetwork"}));
    EXPECT_EQ(report["auth"]["networkError"], "Sign-in failed for <redacted-email>");
    EXPECT_EQ(report["auth"]["subscriptionExpiresAtUnix"], 1'900'000'000);
    EXPECT_EQ(report["probeManifest"]["targets"][0]["metadataKeys"], Json::array({"dc"}));
    EXPECT_EQ(report["probeMatrix"]["contexts"][0]["status"], "passed");
    // No policy answer yet: empty texts, zeros, no reason code, no cache age.
    EXPECT_EQ(report["clientVersionPolicy"].dump(),
              R"({"mode":"unknown","decision":"","severity":"","reasonCode":null,)"
              R"("latestVersion":"","latestBuildNumber":0,"minSupportedVersion":"",)"
              R"("minSupportedBuildNumber":0,"minSupportedProtocolVersion":0,)"
              R"("featuresDisabledCount":0,"hasUpdateUrl":false,"hasSupportUrl":false,)"
              R"("cacheAgeSeconds":null})");
    // Neither target hosts, the echo answer nor metadata values left the machine.
    for (const char* leak : {"localhost", "127.0.0.1", "203.0.113.7", "secret-dc-name", "ann.lee"})
        EXPECT_EQ(bytes.find(leak), std::string::npos) << leak;
    // The port of a URL target stays out as well, while the port of a host-and-port target is part
    // of its probe details, which is why the listener's port is not tested here.
    EXPECT_EQ(bytes.find(std::to_string(web.port())), std::string::npos);
}

TEST_F(DebugReportTest, CancelledFromTheStartCallsNothing) {
    DebugReportService service(reportDependencies());
    std::vector<double> progress;
    // The first step is posted before cancellation is asked for the first time, hence a progress
    // of 0.12 although the question says yes at once and no call is made.
    EXPECT_THROW(awaitTask(service.uploadDiagnostics([&](double f) { progress.push_back(f); },
                                                     [] { return true; })),
                 DiagnosticsCancelledException);
    EXPECT_EQ(progress, (std::vector<double>{0.12}));
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(DebugReportTest, RefusalsBecomeUploadExceptions) {
    // An untouched protobuf message has success false and an empty error code, so this is a
    // refusal without a code, and the exception text then has no parentheses.
    usermanager::GetDiagnosticProbeManifestResponse refused;
    backend.enqueue(kManifest, Answer::message(refused));
    DebugReportService service(reportDependencies());
    try {
        awaitTask(service.uploadDiagnostics());
        FAIL() << "no exception";
    } catch (const DebugReportUploadException& e) {
        EXPECT_EQ(e.text(), "DebugReportUploadException: Diagnostic probe manifest request failed");
    }
    EXPECT_TRUE(backend.calls(kUpload).empty());

    // The same service is used again after the failed run, so a refusal must not leave state
    // behind that blocks the next one.
    backend.enqueue(kManifest, Answer::message(loopbackManifest()));
    usermanager::UploadDiagnosticReportResponse rejected;
    rejected.set_error_code("diagnostics.quota");
    backend.enqueue(kUpload, Answer::message(rejected));
    try {
        awaitTask(service.uploadDiagnostics());
        FAIL() << "no exception";
    } catch (const DebugReportUploadException& e) {
        EXPECT_EQ(e.errorCode(), "diagnostics.quota");
        EXPECT_EQ(e.text(),
                  "DebugReportUploadException(diagnostics.quota): Diagnostic report upload failed");
    }
}

TEST_F(DebugReportTest, AHitAfterRedactionRefusesTheRequest) {
    DebugReportService service(reportDependencies());
    // Keys are never rewritten, so one holding an address survives redaction.
    const Json report = {{"schema", "zavro-debug-report/v1"}, {"ann@example.com", 1}};
    try {
        // Builds the request without a task; its last scan for sensitive data throws before
        // anything could be sent.
        service.buildUploadRequest(report);
        FAIL() << "no exception";
    } catch (const DebugReportUploadException& e) {
        EXPECT_EQ(e.errorCode(), "diagnostics.payload_sensitive_data");
        EXPECT_EQ(e.message(),
                  "Diagnostic report still contains forbidden sensitive data after redaction");
    }
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(DebugReportTest, RunsWithTheirOwnTokensShareNothing) {
    backend.setHandler(kManifest, [m = loopbackManifest()](const dev::RecordedCall&) {
        return Answer::message(m);
    });
    acceptUploads();
    DebugReportService service(reportDependencies());
    DiagnosticsCancelToken first;
    DiagnosticsCancelToken second;
    auto a = testing::start(service.uploadDiagnostics(
        [&](double f) {
            // Lets the 0.12 step pass and cancels from inside the run's own progress call, so the
            // run is stopped part-way and not at its start.
            if (f >= 0.24) first.cancel();
        },
        first.question()));
    auto b = testing::start(service.uploadDiagnostics({}, second.question()));
    ASSERT_TRUE(testing::spinUntil([&] { return a->done && b->done; }));
    ASSERT_TRUE(a->error);
    EXPECT_THROW(std::rethrow_exception(a->error), DiagnosticsCancelledException);
    EXPECT_FALSE(b->error);
    EXPECT_FALSE(second.isCancelled());
    // The single upload belongs to the second run; the cancelled one ended before it sent a
    // report.
    EXPECT_EQ(backend.calls(kUpload).size(), 1u);
}

// The policy was fetched 2^40 seconds before the clock's time, about 34,800 years, and the
// reported age stops at 2^31 = 2,147,483,648. That is one more than a signed 32-bit integer holds,
// so the value needs 64 bits on its whole way.
TEST_F(DebugReportTest, PolicyCacheAgeIsClampedAtTwoToTheThirtyFirst) {
    ManualClock clock;
    usermanager::GetClientVersionPolicyResponse policy;
    policy.set_decision(usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE);
    policy.set_reason_code("outdated; token=abc");
    policy.set_update_url(" https://example.com/u ");
    policy.add_features_disabled("payment_v1");
    versionPolicy = {ClientVersionPolicyMode::softUpdate, policy,
                     clock.now().addSecs(-(qint64(1) << 40))};
    auto deps = reportDependencies();
    deps.probes.clock = &clock;
    DebugReportService service(deps);
    // Without a manifest there is nothing to probe, so the matrix comes out null.
    const Json report = awaitTask(service.buildReport(std::nullopt));
    const Json& p = report["clientVersionPolicy"];
    EXPECT_EQ(p["mode"], "softUpdate");
    EXPECT_EQ(p["decision"], "CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE");
    // Redaction replaces the token part and keeps the word before it.
    EXPECT_EQ(p["reasonCode"], "outdated; <redacted-secret>");
    EXPECT_EQ(p["hasUpdateUrl"], true);
    EXPECT_EQ(p["featuresDisabledCount"], 1);
    EXPECT_EQ(p["cacheAgeSeconds"], qint64(1) << 31);
    EXPECT_TRUE(report["probeMatrix"].is_null());
}

// ---- bug reports ----

TEST(BugReportRules, CategoryAndWhiteSpaceTables) {
    // The ends are trimmed, letters lowered and each inner space becomes its own underscore, so
    // the two spaces in " Connection  Drops " give two underscores. requireText differs: it
    // shrinks a run of white space to one space.
    const std::pair<const char*, const char*> categories[] = {
        {"", "bug"},
        {"  \t", "bug"},
        {" Connection  Drops ", "connection__drops"},
        {"UI", "ui"},
        {"payment", "payment"}};
    for (const auto& [in, out] : categories)
        EXPECT_EQ(BugReportService::categoryKey(QString::fromUtf8(in)), QString::fromUtf8(out));
    EXPECT_EQ(BugReportService::requireText(" a\n\tb  c\r\n", "title"), "a b c");
    try {
        BugReportService::requireText(" \n ", "description");
        FAIL() << "no exception";
    } catch (const BugReportSubmissionException& e) {
        EXPECT_EQ(e.text(), "BugReportSubmissionException: description is required");
    }
}

TEST_F(DebugReportTest, BlankTitleFailsBeforeAnythingIsBuilt) {
    DebugReportService reports(reportDependencies());
    BugReportService bugs(reports);
    try {
        // The arguments are category, description and title; both texts are blank here.
        awaitTask(bugs.submit("ui", "", " \n "));
        FAIL() << "no exception";
    } catch (const BugReportSubmissionException& e) {
        EXPECT_EQ(e.message(), "title is required");  // the title is tested first
    }
    // No read of the session means that the report was not even started.
    EXPECT_EQ(sessionReads, 0);
    EXPECT_TRUE(backend.calls().empty());
}

TEST_F(DebugReportTest, BugReportSendsTheTextsAsTypedWithTheReportWithoutProbes) {
    usermanager::CreateBugReportResponse created;
    created.set_success(true);
    created.set_bug_ticket_id("bug-9");
    backend.enqueue(kBugReport, Answer::message(created));
    DebugReportService reports(reportDependencies());
    BugReportService bugs(reports);
    // Twelve plain words would be a recovery phrase to the redactor: they must arrive as typed.
    const QString description = QStringLiteral(
        "the app\tfreezes when\nI open the settings page and then press the back button twice");
    const BugReportReceipt receipt =
        awaitTask(bugs.submit(" Connection  Drops ", description, "  App\r\nfreezes "));
    EXPECT_EQ(receipt.bugTicketId, "bug-9");
    EXPECT_EQ(receipt.ticketKey, "");

    const auto sent = requestsOf<usermanager::CreateBugReportRequest>(Rpc::CreateBugReport);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].title(), "App freezes");
    EXPECT_EQ(sent[0].description(),
              "the app freezes when I open the settings page and then press the back button "
              "twice");
    EXPECT_EQ(sent[0].category(), "connection__drops");
    EXPECT_EQ(sent[0].platform(), "windows");
    // Version and build number travel as separate fields here, while the diagnostic upload joins
    // them as 0.1.0+1.
    EXPECT_EQ(sent[0].app_version(), "0.1.0");
    EXPECT_EQ(sent[0].build_number(), "1");
    EXPECT_EQ(sent[0].locale(), "");
    const Json attached = Json::parse(sent[0].diagnostics_json());
    EXPECT_TRUE(attached["probeManifest"].is_null());
    EXPECT_TRUE(attached["probeMatrix"].is_null());
    // The entry with the chosen category comes after the report's own sections, and back() relies
    // on the entries keeping their order.
    EXPECT_EQ(attached.back(),
              (Json{{"category", "connection__drops"}, {"submittedFrom", "settings"}}));
    EXPECT_TRUE(backend.calls(kManifest).empty());
    EXPECT_TRUE(lookup.asked.isEmpty());

    usermanager::CreateBugReportResponse refused;
    refused.set_error_code("bug.rate_limited");
    backend.enqueue(kBugReport, Answer::message(refused));
    try {
        awaitTask(bugs.submit("", "words", "title"));
        FAIL() << "no exception";
    } catch (const BugReportSubmissionException& e) {
        EXPECT_EQ(e.text(),
                  "BugReportSubmissionException(bug.rate_limited): Bug report submission failed");
    }
}

}  // namespace
}  // namespace zavro::support_test
