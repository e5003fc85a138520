#include "app/api/support_info.h"

namespace zavro {

SupportInfo SupportInfo::fromResponse(const usermanager::GetSupportInfoResponse& response) {
    SupportInfo info;
    info.title = QString::fromStdString(response.title());
    info.description = QString::fromStdString(response.description());
    info.workingHours = QString::fromStdString(response.working_hours());
    for (const std::string& note : response.quick_actions()) {
        info.notes << QString::fromStdString(note);
    }
    for (const auto& link : response.links()) {
        info.links << SupportLink{
            QString::fromStdString(link.kind()), QString::fromStdString(link.label()),
            QString::fromStdString(link.value()), QString::fromStdString(link.url())};
    }
    return info;
}

SupportInfoException::SupportInfoException(const QString& message)
    : AppError(message.isEmpty() ? QStringLiteral("Support info request failed") : message) {}

}  // namespace zavro
