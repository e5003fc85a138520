/*
 * Gathers application state as JSON, redacts it and, for an upload, runs a fixed sequence of
 * manifest, report, checked request and send. uploadDiagnostics drives that sequence, while a
 * caller that needs only the JSON uses buildReport. State is read through the function objects in
 * DebugReportSources, and the constructor fills in missing ones that are later called without a
 * test. The whole tree is redacted in buildReport and again in buildUploadRequest, whose scan is
 * the last gate before the bytes are handed to the call.
 */
#include "app/support/debug_report_service.h"

#include "app/account/auth_gate_status.h"
#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/core/settings_store.h"
#include "app/support/sensitive_data_redactor.h"

#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;

// The trimmed copy only decides between null and text; the text that goes into the report is the
// untrimmed original after redaction.
Json textOrNull(const std::optional<QString>& text) {
    const auto trimmed = trimmedOrNull(text);
    if (!trimmed) return Json();
    return SensitiveDataRedactor::redactText(*text).toStdString();
}

// Works on its own copy, so the caller's list keeps its order. "us", "de" comes out as
// ["de","us"], and an empty list stays an empty array rather than null.
Json sortedCodes(QStringList codes) {
    codes.sort();
    Json list = Json::array();
    for (const QString& code : codes) list.push_back(code.toStdString());
    return list;
}

// The callback is optional, and calling an empty std::function would throw.
void report(const std::function<void(double)>& onProgress, double fraction) {
    if (onProgress) onProgress(fraction);
}

}  // namespace

DebugReportUploadException::DebugReportUploadException(QString message, QString errorCode)
    : AppError(std::move(message), std::move(errorCode)) {}

QString exceptionTextForm(const QString& className, const AppError& error) {
    if (error.errorCode().isEmpty()) return className + QStringLiteral(": ") + error.message();
    return className + u'(' + error.errorCode() + QStringLiteral("): ") + error.message();
}

QString DebugReportUploadException::text() const {
    return exceptionTextForm(QStringLiteral("DebugReportUploadException"), *this);
}

// The returned functions hold references to the three controllers, so these must outlive every
// service that uses the sources.
DebugReportSources DebugReportSources::fromControllers(SessionController& session,
                                                       BillingController& billing,
                                                       ClientVersionPolicyController& policy) {
    DebugReportSources sources;
    sources.session = [&session]() -> QCoro::Task<ReportSessionState> {
        ReportSessionState state;
        state.status = authGateStatusName(session.status());
        state.subscriptionIdPresent =
            session.subscriptionId().has_value() && !session.subscriptionId()->isEmpty();
        if (session.expiresAtUnix()) state.subscriptionExpiresAtUnix = *session.expiresAtUnix();
        state.errorText = session.errorText();
        state.autoRenew = session.autoRenew();
        // The session's values are read before this wait, so they belong to one moment and the
        // captured reference is not needed afterwards. Of the identity only its presence is kept,
        // never the text.
        const std::optional<QString> identity = co_await AuthIdentityStore::loadIdentity();
        state.identityPresent = identity.has_value() && !identity->isEmpty();
        co_return state;
    };
    sources.billing = [&billing] {
        return ReportBillingState{billing.account().has_value(),
                                  paymentFlowStateName(billing.flowState()), billing.errorText()};
    };
    sources.versionPolicy = [&policy] { return policy.state(); };
    sources.vpn = DiagnosticsVpnState::processController();
    return sources;
}

// A service made without sources still builds a full report: session "loading", billing "idle",
// policy mode unknown and not connected.
DebugReportService::DebugReportService(DebugReportDependencies dependencies)
    : m_deps(std::move(dependencies)) {
    if (!m_deps.probes.clock) m_deps.probes.clock = &systemClock();
    if (!m_deps.sources.session)
        m_deps.sources.session = []() -> QCoro::Task<ReportSessionState> { co_return {}; };
    if (!m_deps.sources.billing) m_deps.sources.billing = [] { return ReportBillingState{}; };
    if (!m_deps.sources.versionPolicy)
        m_deps.sources.versionPolicy = [] { return ClientVersionPolicyState{}; };
    if (!m_deps.sources.vpn.connected) m_deps.sources.vpn.connected = [] { return false; };
    // Must come after the default above, so that probes without their own VPN state get a callable
    // function. They then read the same connection state as the report.
    if (!m_deps.probes.vpn.connected) m_deps.probes.vpn = m_deps.sources.vpn;
}

QCoro::Task<void> DebugReportService::uploadDiagnostics(std::function<void(double)> onProgress,
                                                        std::function<bool()> isCancelled) {
    // The check runs after each progress call and before a response is examined. A progress
    // callback can therefore cancel the run itself, and a cancel during a request that comes back
    // refused is reported as a cancel, not as the refusal.
    const DiagnosticCheckpoint cancelCheck = checkCancelled(isCancelled);
    report(onProgress, 0.12);
    cancelCheck();

    const Manifest manifest = co_await fetchProbeManifest();
    report(onProgress, 0.24);
    cancelCheck();
    if (!manifest.success()) {
        const QString message = QString::fromStdString(manifest.message());
        throw DebugReportUploadException(
            message.isEmpty() ? QStringLiteral("Diagnostic probe manifest request failed")
                              : message,
            QString::fromStdString(manifest.error_code()));
    }

    // The same check is passed on to the probe matrix, so cancellation is not limited to the steps
    // listed here.
    const Json built = co_await buildReport(manifest, cancelCheck);
    report(onProgress, 0.42);
    cancelCheck();

    usermanager::UploadDiagnosticReportRequest request = buildUploadRequest(built);
    report(onProgress, 0.58);
    cancelCheck();

    // The last cancel check before this call is the last one that can keep the report from going
    // out.
    const usermanager::UploadDiagnosticReportResponse response =
        co_await sendReport(std::move(request));
    report(onProgress, 0.92);
    // Reported even though the report has gone out.
    cancelCheck();
    if (!response.success()) {
        const QString message = QString::fromStdString(response.message());
        throw DebugReportUploadException(
            message.isEmpty() ? QStringLiteral("Diagnostic report upload failed") : message,
            QString::fromStdString(response.error_code()));
    }
    report(onProgress, 1.0);
}

// Redaction runs over the assembled tree as a whole, so a field added to assembleReport passes
// through it without a call of its own.
QCoro::Task<Json> DebugReportService::buildReport(std::optional<Manifest> manifest,
                                                  DiagnosticCheckpoint checkpoint) {
    const Json assembled = co_await assembleReport(std::move(manifest), std::move(checkpoint));
    co_return SensitiveDataRedactor::redactReport(assembled);
}

QCoro::Task<Json> DebugReportService::assembleReport(std::optional<Manifest> manifest,
                                                     DiagnosticCheckpoint checkpoint) {
    // The probe service is always given a callable check, even when the caller passed none.
    if (!checkpoint) checkpoint = [] {};
    SettingsStore& store =
        m_deps.probes.settings ? *m_deps.probes.settings : SettingsStore::instance();
    // The settings are read before the probes run, unlike session, billing and policy, which are
    // read after them.
    const QStringList countries = co_await store.loadBypassCountries();
    const QStringList domains = co_await store.loadBypassDomains();
    const QStringList ipRules = co_await store.loadBypassIpRules();
    const QStringList excludedApps = co_await store.loadExcludedApps();
    const QString appRoutingMode = co_await store.loadAppBypassMode();

    std::optional<DiagnosticProbeMatrix> matrix;
    if (manifest) {
        // A copy, because the probe service takes it over by move while m_deps must stay intact
        // for the next report. Setting the store makes the probes use the very settings object the
        // report was read from.
        DiagnosticProbeDependencies probeDeps = m_deps.probes;
        probeDeps.settings = &store;
        DiagnosticProbeService probes(std::move(probeDeps));
        matrix = co_await probes.runProbeMatrix(checkpoint, *manifest);
    }

    // The state as it is now, after the probes.
    const ReportSessionState session = co_await m_deps.sources.session();
    const ReportBillingState billing = m_deps.sources.billing();
    // The constructor gives this function no default, so it is tested here. A missing function and
    // a missing name both end as null in the report.
    const auto selectedServer = m_deps.sources.vpn.requestedLocationName
                                    ? m_deps.sources.vpn.requestedLocationName()
                                    : std::nullopt;

    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // fields in the text that is sent.
    Json out = Json::object();
    out["schema"] = kDebugReportSchema;
    out["createdAt"] = toIsoUtc(m_deps.probes.clock->now()).toStdString();
    out["app"] = Json{{"version", kDiagnosticsAppVersion},
                      {"buildMode", "release"},
                      {"platform", "windows"},
                      {"locale", m_deps.locale.toStdString()}};
    // The two identifiers are reduced to whether they exist. A missing expiry is written as null,
    // which keeps it apart from an expiry of 0.
    out["auth"] = Json{
        {"status", session.status.toStdString()},
        {"identityPresent", session.identityPresent},
        {"subscriptionIdPresent", session.subscriptionIdPresent},
        {"subscriptionExpiresAtUnix",
         session.subscriptionExpiresAtUnix ? Json(*session.subscriptionExpiresAtUnix) : Json()},
        {"networkError", textOrNull(session.errorText)}};
    out["payment"] = Json{{"accountLoaded", billing.accountLoaded},
                          {"flowState", billing.flowState.toStdString()},
                          {"error", textOrNull(billing.errorText)}};
    out["clientVersionPolicy"] = versionPolicyJson();
    // Countries are listed by code, while domains, IP rules and excluded apps appear only as
    // counts, so their values do not enter this block.
    out["settings"] = Json{{"autoRenew", session.autoRenew ? Json(*session.autoRenew) : Json()},
                           {"bypassCountries", sortedCodes(countries)},
                           {"bypassDomainsCount", domains.size()},
                           {"bypassIpRulesCount", ipRules.size()},
                           {"appRoutingMode", appRoutingMode.toStdString()},
                           {"appRoutingPlatform", "windows"},
                           {"appRoutingModeSupported", true},
                           {"excludedAppsCount", excludedApps.size()}};
    out["xray"] =
        Json{{"running", m_deps.sources.vpn.connected()},
             {"selectedServer", selectedServer ? Json(selectedServer->toStdString()) : Json()},
             {"logsPersisted", false},
             {"note",
              "Xray runtime logs are not stored by default; this report contains app state "
              "only."}};
    out["logs"] = Json{{"persisted", false}, {"redacted", true}, {"entries", Json::array()}};
    // Without a manifest this and the matrix are null, but both keys stay, so reports with and
    // without probes have the same top-level fields.
    out["probeManifest"] = manifest ? manifestSummary(*manifest) : Json();
    out["probeMatrix"] = matrix ? matrix->toJson() : Json();
    out["macOSNetwork"] = Json{{"supported", false}};
    co_return out;
}

Json DebugReportService::versionPolicyJson() const {
    const ClientVersionPolicyState policy = m_deps.sources.versionPolicy();
    // An empty message stands in when there is no response, so the getters below return their
    // defaults instead of each needing a test.
    const usermanager::GetClientVersionPolicyResponse r =
        policy.response.value_or(usermanager::GetClientVersionPolicyResponse());
    // Decision and severity need this flag: the name of a default enum value would look like a
    // real answer, so they are left as empty text.
    const bool has = policy.response.has_value();
    Json cacheAge;
    if (policy.fetchedAt && policy.fetchedAt->isValid()) {
        const qint64 seconds = policy.fetchedAt->secsTo(m_deps.probes.clock->now());
        // A fetch 90 seconds ago gives 90. If the clock was set back and the difference is -5, the
        // age is 0; the upper bound is 2,147,483,648. Without a valid fetch time the age stays
        // null.
        cacheAge = std::clamp<qint64>(seconds, 0, qint64(1) << 31);
    }
    return Json{
        {"mode", clientVersionPolicyModeName(policy.mode).toStdString()},
        {"decision", has ? usermanager::ClientVersionPolicyDecision_Name(r.decision()) : ""},
        {"severity", has ? usermanager::ClientVersionPolicySeverity_Name(r.severity()) : ""},
        {"reasonCode", textOrNull(QString::fromStdString(r.reason_code()))},
        {"latestVersion", r.latest_version()},
        {"latestBuildNumber", r.latest_build_number()},
        {"minSupportedVersion", r.min_supported_version()},
        {"minSupportedBuildNumber", r.min_supported_build_number()},
        {"minSupportedProtocolVersion", r.min_supported_protocol_version()},
        {"featuresDisabledCount", r.features_disabled_size()},
        {"hasUpdateUrl", !QString::fromStdString(r.update_url()).trimmed().isEmpty()},
        {"hasSupportUrl", !QString::fromStdString(r.support_url()).trimmed().isEmpty()},
        {"cacheAgeSeconds", cacheAge}};
}

usermanager::UploadDiagnosticReportRequest DebugReportService::buildUploadRequest(
    const Json& report) const {
    const Json redacted = SensitiveDataRedactor::redactReport(report);
    // This one string is decoded, scanned and sent, so the checks apply to exactly the bytes in
    // the request.
    const std::string bytes = redacted.dump();
    QStringDecoder strict(QStringConverter::Utf8);
    // decode() converts only when its result becomes a QString, so hasError() has to be asked
    // after this line.
    const QString text = strict.decode(QByteArray::fromStdString(bytes));
    if (strict.hasError())
        throw DebugReportUploadException(QStringLiteral("Diagnostic report is not valid UTF-8"));
    if (SensitiveDataRedactor::containsSensitiveData(text)) {
        throw DebugReportUploadException(
            QStringLiteral(
                "Diagnostic report still contains forbidden sensitive data after redaction"),
            QStringLiteral("diagnostics.payload_sensitive_data"));
    }
    // Reached only when both checks have passed; a failed check throws before a request exists.
    usermanager::UploadDiagnosticReportRequest request;
    request.set_report_json(bytes);
    request.set_content_encoding("identity");
    request.set_schema(kDebugReportSchema);
    request.set_app_version(kDiagnosticsAppVersion);
    request.set_platform("windows");
    auto& metadata = *request.mutable_metadata();
    metadata["source"] = "Qt";
    metadata["platform"] = "windows";
    metadata["build_mode"] = "release";
    return request;
}

// Hands back the call's task without looking at the result. A response with success unset is
// returned normally here and in sendReport, and uploadDiagnostics turns it into an exception.
QCoro::Task<DebugReportService::Manifest> DebugReportService::fetchProbeManifest() {
    return m_deps.calls.getDiagnosticProbeManifest();
}

QCoro::Task<usermanager::UploadDiagnosticReportResponse> DebugReportService::sendReport(
    usermanager::UploadDiagnosticReportRequest request) {
    return m_deps.calls.uploadDiagnosticReport(std::move(request));
}

// Each target goes through targetSummary instead of being copied whole. A manifest without targets
// gives a count of 0 and an empty array, not null.
Json DebugReportService::manifestSummary(const Manifest& manifest) {
    Json targets = Json::array();
    for (const auto& target : manifest.targets())
        targets.push_back(DiagnosticProbeService::targetSummary(target));
    return Json{{"schema", manifest.manifest_schema()},
                {"targetCount", manifest.targets_size()},
                {"reportMaxBytes", manifest.report_max_bytes()},
                {"reportRetentionHours", manifest.report_retention_hours()},
                {"recommendedServerStrategy", manifest.recommended_server_strategy()},
                {"targets", std::move(targets)}};
}

}  // namespace zavro
