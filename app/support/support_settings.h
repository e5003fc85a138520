#pragma once

// Deployment settings of diagnostics and support: the public IP echo host, an optional whole
// support chat URI, and the contacts of the built-in support copy. The backend API host itself
// is the backend's endpoint setting.

#include <QProcessEnvironment>
#include <QString>

namespace zavro {

struct SupportContacts {
    QString supportMailbox = QStringLiteral("support@zavro.app");
    QString cooperationMailbox = QStringLiteral("partners@zavro.app");
    // The Russian copy names the mailboxes of the Russian domain.
    QString supportMailboxRu = QStringLiteral("support@zavro.ru");
    QString cooperationMailboxRu = QStringLiteral("partners@zavro.ru");
    QString newsChannel = QStringLiteral("zavro_news");
    QString supportBot = QStringLiteral("zavro_support_bot");
};

struct SupportDeploymentSettings {
    // Host (with an optional ":port") of the public IP echo service, asked over https.
    QString publicIpEchoHost = QStringLiteral("ip.zavro.app");
    // Empty: "wss://<API host>/user-manager/support/chat/ws".
    QString supportChatUri;
    SupportContacts contacts;

    // Defaults with ZAVRO_PUBLIC_IP_ECHO_HOST and ZAVRO_SUPPORT_CHAT_URI of `environment` over
    // them.
    static SupportDeploymentSettings load(const QProcessEnvironment& environment);
    // The process's settings, read from its environment once.
    static const SupportDeploymentSettings& instance();
};

}  // namespace zavro
