#pragma once

// Support contacts as the backend sends them (GetSupportInfo), and the failure of that request.

#include "app/api/app_error.h"
#include "app/api/proto/usermanager.pb.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace zavro {

struct SupportLink {
    QString kind;  // "email", "telegram" or whatever the backend sends
    QString label;
    QString value;  // shown and copied
    QString url;    // opened
};

// The contacts of the built-in support copy: deployment settings.
struct SupportContacts {
    QString supportMailbox = QStringLiteral("support@zavro.app");
    QString cooperationMailbox = QStringLiteral("partners@zavro.app");
    // The Russian copy names the mailboxes of the Russian domain.
    QString supportMailboxRu = QStringLiteral("support@zavro.ru");
    QString cooperationMailboxRu = QStringLiteral("partners@zavro.ru");
    // Telegram names without "@".
    QString newsChannel = QStringLiteral("zavro_news");
    QString supportBot = QStringLiteral("zavro_support_bot");
};

struct SupportInfo {
    QString title;
    QString description;
    QString workingHours;
    QStringList notes;
    QList<SupportLink> links;

    // Every field taken unchanged; quick actions become the notes.
    static SupportInfo fromResponse(const usermanager::GetSupportInfoResponse& response);
    // The built-in copy: Russian when the lower-cased locale starts with "ru", else English.
    static SupportInfo builtInFallback(const QString& locale, const SupportContacts& contacts = {});
};

// The link of a CreateSupportTelegramLink answer: the backend's absolute deep link, else the
// bot's web link with the link token. Fails with SupportInfoException.
QUrl supportTelegramLinkFromResponse(
    const usermanager::CreateSupportTelegramLinkResponse& response);

// A support request the backend refused. Its text is the backend's message, or
// "Support info request failed" when that is empty.
class SupportInfoException : public AppError {
public:
    explicit SupportInfoException(const QString& message);
};

}  // namespace zavro
