#pragma once

// The diagnostic report "zavro-debug-report/v1": a redacted snapshot of session, payments,
// version policy, routing settings and connection with the probe matrix, and its upload.
// Nothing is stored on disk; every upload fetches a new manifest and runs new probes.

#include "app/api/app_error.h"
#include "app/api/proto/usermanager.pb.h"
#include "app/api/user_manager_calls.h"
#include "app/support/client_version_policy.h"
#include "app/support/diagnostic_probe_service.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace zavro {

class BillingController;
class SessionController;

// "<className>(<code>): <message>", or "<className>: <message>" without a code.
QString exceptionTextForm(const QString& className, const AppError& error);

// A failed report upload. Text form: "DebugReportUploadException(<code>): <message>", or
// "DebugReportUploadException: <message>" without a code.
class DebugReportUploadException : public AppError {
public:
    explicit DebugReportUploadException(QString message, QString errorCode = {});
    QString text() const;
};

// One run's cancellation: the caller keeps the token, the run asks it. Runs share nothing.
class DiagnosticsCancelToken {
public:
    void cancel() { m_state->store(true); }
    bool isCancelled() const { return m_state->load(); }
    // The question a run asks at its cancel checks.
    std::function<bool()> question() const {
        return [state = m_state] { return state->load(); };
    }

private:
    std::shared_ptr<std::atomic<bool>> m_state = std::make_shared<std::atomic<bool>>(false);
};

struct ReportSessionState {
    QString status = QStringLiteral("loading");  // the AuthGateStatus name
    bool identityPresent = false;
    bool subscriptionIdPresent = false;
    std::optional<qint64> subscriptionExpiresAtUnix;
    std::optional<QString> errorText;
    std::optional<bool> autoRenew;
};

struct ReportBillingState {
    bool accountLoaded = false;
    QString flowState = QStringLiteral("idle");  // the PaymentFlowState name
    std::optional<QString> errorText;
};

// Where the report reads the application's state at the moment it is built.
struct DebugReportSources {
    std::function<QCoro::Task<ReportSessionState>()> session;
    std::function<ReportBillingState()> billing;
    std::function<ClientVersionPolicyState()> versionPolicy;
    DiagnosticsVpnState vpn;

    // Session, money and version policy from their controllers (the stored sign-in identity is
    // read when the report is built).
    static DebugReportSources fromControllers(SessionController& session,
                                              BillingController& billing,
                                              ClientVersionPolicyController& policy);
};

struct DebugReportDependencies {
    UserManagerCalls calls;
    DiagnosticProbeDependencies probes;
    DebugReportSources sources;
    // The operating system's locale name ("en_US").
    QString locale;
};

class DebugReportService {
public:
    using Json = nlohmann::ordered_json;
    using Manifest = usermanager::GetDiagnosticProbeManifestResponse;

    explicit DebugReportService(DebugReportDependencies dependencies);

    // Fetches the manifest, builds and checks the report and sends it; progress 0.12 … 1.0,
    // a cancel check after each step. Fails with DebugReportUploadException,
    // DiagnosticsCancelledException or the call's own error.
    QCoro::Task<void> uploadDiagnostics(std::function<void(double)> onProgress = {},
                                        std::function<bool()> isCancelled = {});
    // The redacted report; probes run only with a manifest.
    QCoro::Task<Json> buildReport(std::optional<Manifest> manifest,
                                  DiagnosticCheckpoint checkpoint = {});
    // Redacts once more, encodes, checks strict UTF-8 and scans; a hit fails with
    // "diagnostics.payload_sensitive_data" and nothing is built.
    usermanager::UploadDiagnosticReportRequest buildUploadRequest(const Json& report) const;
    QCoro::Task<Manifest> fetchProbeManifest();
    QCoro::Task<usermanager::UploadDiagnosticReportResponse> sendReport(
        usermanager::UploadDiagnosticReportRequest request);

    // No hosts, URLs or metadata values: only what each target is.
    static Json manifestSummary(const Manifest& manifest);

    UserManagerCalls& calls() { return m_deps.calls; }
    const DebugReportSources& sources() const { return m_deps.sources; }

private:
    QCoro::Task<Json> assembleReport(std::optional<Manifest> manifest,
                                     DiagnosticCheckpoint checkpoint);
    Json versionPolicyJson() const;

    DebugReportDependencies m_deps;
};

// The build text diagnostic reports and bug reports carry.
inline constexpr const char* kDiagnosticsAppVersion = "0.1.0+1";
inline constexpr const char* kDebugReportSchema = "zavro-debug-report/v1";

}  // namespace zavro
