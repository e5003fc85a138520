#pragma once

// A bug report from the settings screen: the user's title, description and category with the
// diagnostic report built without probes, checked once more and sent as CreateBugReport.

#include "app/api/app_error.h"
#include "app/support/debug_report_service.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace zavro {

struct BugReportReceipt {
    QString bugTicketId;
    QString ticketKey;
};

// Text form: "BugReportSubmissionException(<code>): <message>", or
// "BugReportSubmissionException: <message>" without a code.
class BugReportSubmissionException : public AppError {
public:
    explicit BugReportSubmissionException(QString message, QString errorCode = {});
    QString text() const;
};

class BugReportService {
public:
    explicit BugReportService(DebugReportService& reports) : m_reports(&reports) {}

    // Title and description are sent as typed after the white-space rule, never redacted.
    QCoro::Task<BugReportReceipt> submit(QString category, QString description, QString title);

    // Trimmed with every run of white space made one blank; empty fails "<field> is required".
    static QString requireText(const QString& text, const QString& field);
    // "bug" when blank, else trimmed, lower-cased, each blank an underscore.
    static QString categoryKey(const QString& category);

private:
    DebugReportService* m_reports;
};

}  // namespace zavro
