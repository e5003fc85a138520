/*
 * Overlays environment variables on the default deployment settings, with one shared copy per
 * process.
 */
#include "app/support/support_settings.h"

namespace zavro {

SupportDeploymentSettings SupportDeploymentSettings::load(const QProcessEnvironment& environment) {
    SupportDeploymentSettings settings;
    const QString echo = environment.value(QStringLiteral("ZAVRO_PUBLIC_IP_ECHO_HOST")).trimmed();
    // A blank variable must not erase the default host; the chat URI needs no such check, since
    // its default is empty.
    if (!echo.isEmpty()) settings.publicIpEchoHost = echo;
    settings.supportChatUri = environment.value(QStringLiteral("ZAVRO_SUPPORT_CHAT_URI")).trimmed();
    return settings;
}

const SupportDeploymentSettings& SupportDeploymentSettings::instance() {
    static const SupportDeploymentSettings settings =
        load(QProcessEnvironment::systemEnvironment());
    return settings;
}

}  // namespace zavro
