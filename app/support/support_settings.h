#pragma once

// Deployment settings of diagnostics and support: the public IP echo host, an optional whole
// support chat URI, and the contacts of the built-in support copy. The backend API host itself
// is the backend's endpoint setting.

#include "app/api/support_info.h"

#include <QProcessEnvironment>
#include <QString>

namespace zavro {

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
