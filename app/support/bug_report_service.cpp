/*
 * Turns the user's title, description and category into one CreateBugReport call that carries a
 * diagnostic report as JSON. The texts are checked first, so a blank title or description fails
 * before a report is built. DebugReportService supplies the report already redacted; submit adds
 * its own block, scans the finished string and sends that same string. A hit in the scan or a
 * refusal in the response ends as a BugReportSubmissionException.
 */
#include "app/support/bug_report_service.h"

#include "app/support/sensitive_data_redactor.h"

#include <QRegularExpression>

namespace zavro {

BugReportSubmissionException::BugReportSubmissionException(QString message, QString errorCode)
    : AppError(std::move(message), std::move(errorCode)) {}

QString BugReportSubmissionException::text() const {
    return exceptionTextForm(QStringLiteral("BugReportSubmissionException"), *this);
}

QString BugReportService::requireText(const QString& text, const QString& field) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString collapsed = text.trimmed();
    collapsed.replace(whiteSpace, QStringLiteral(" "));
    if (collapsed.isEmpty())
        throw BugReportSubmissionException(field + QStringLiteral(" is required"));
    return collapsed;
}

// Only blanks are replaced, and runs are not collapsed as in requireText: " Slow Connection "
// becomes "slow_connection", while two inner blanks give two underscores.
QString BugReportService::categoryKey(const QString& category) {
    const QString trimmed = category.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("bug");
    return trimmed.toLower().replace(u' ', u'_');
}

QCoro::Task<BugReportReceipt> BugReportService::submit(QString category, QString description,
                                                       QString title) {
    const QString cleanTitle = requireText(title, QString::fromUtf8("title"));
    const QString cleanDescription = requireText(description, QString::fromUtf8("description"));
    const QString key = categoryKey(category);
    // Copied out of the member so that nothing after a suspension reads this object. The
    // DebugReportService itself must still outlive the call.
    DebugReportService* reports = m_reports;

    nlohmann::ordered_json report = co_await reports->buildReport(std::nullopt);
    // Added after buildReport has redacted, so the scan below is the only check that covers this
    // block.
    report["bugReport"] = {{"category", key.toStdString()}, {"submittedFrom", "settings"}};
    const std::string diagnostics = report.dump();
    if (SensitiveDataRedactor::containsSensitiveData(QString::fromStdString(diagnostics))) {
        throw BugReportSubmissionException(
            QString::fromUtf8(
                "Bug report diagnostics still contain sensitive data after redaction"),
            QString::fromUtf8("diagnostics.payload_sensitive_data"));
    }

    usermanager::CreateBugReportRequest request;
    request.set_title(cleanTitle.toStdString());
    request.set_description(cleanDescription.toStdString());
    request.set_category(key.toStdString());
    request.set_platform("windows");
    // "0.1.0+1" is split at the plus sign into version "0.1.0" and build number "1". Without a
    // plus sign the build number would be empty.
    const QString build = QString::fromLatin1(kDiagnosticsAppVersion);
    request.set_app_version(build.section(u'+', 0, 0).toStdString());
    request.set_build_number(build.section(u'+', 1).toStdString());
    request.set_diagnostics_json(diagnostics);

    const usermanager::CreateBugReportResponse response =
        co_await reports->calls().createBugReport(std::move(request));
    if (!response.success()) {
        const QString message = QString::fromStdString(response.message());
        throw BugReportSubmissionException(
            message.isEmpty() ? QString::fromUtf8("Bug report submission failed") : message,
            QString::fromStdString(response.error_code()));
    }
    co_return BugReportReceipt{QString::fromStdString(response.bug_ticket_id()),
                               QString::fromStdString(response.ticket_key())};
}

}  // namespace zavro
