/*
 * Overlays environment variables on the default connect settings. Each value is read trimmed, so
 * an unset variable and a blank one both leave the default alone. The two hosts are taken as
 * given, while the port and the HTTPS address are checked first and a bad one is logged and
 * dropped, so one wrong variable does not disturb the others.
 */
#include "app/vpn/vpn_connect_settings.h"

#include <QStandardPaths>
#include <QUrl>

#include "app/core/console_log.h"

namespace zavro {

QString VpnConnectSettings::defaultSupportFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

VpnConnectSettings VpnConnectSettings::fromEnvironment(const QProcessEnvironment& environment) {
    VpnConnectSettings settings;
    auto value = [&environment](const char* name) {
        return environment.value(QString::fromLatin1(name)).trimmed();
    };
    const QString echoHost = value("ZAVRO_ECHO_HOST");
    if (!echoHost.isEmpty()) settings.endpoints.echoHost = echoHost;
    const QString portText = value("ZAVRO_ECHO_HTTP_PORT");
    if (!portText.isEmpty()) {
        bool ok = false;
        // Text such as "80a" clears `ok`, while "70000" converts but fails the range test; both
        // keep the default port.
        const int port = portText.toInt(&ok);
        if (ok && port > 0 && port <= 65535)
            settings.endpoints.echoHttpPort = port;
        else
            consoleLine(
                QStringLiteral("⚠️ Ignoring ZAVRO_ECHO_HTTP_PORT, not a port number: ") +
                portText);
    }
    const QString httpsUrl = value("ZAVRO_ECHO_HTTPS_URL");
    if (!httpsUrl.isEmpty()) {
        // Strict parsing rejects malformed text instead of repairing it; the host test also
        // refuses an address with a scheme but no host.
        const QUrl url(httpsUrl, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
            settings.endpoints.echoHttpsUrl = httpsUrl;
        else
            consoleLine(
                QStringLiteral("⚠️ Ignoring ZAVRO_ECHO_HTTPS_URL, not an https address: ") +
                httpsUrl);
    }
    const QString referenceHost = value("ZAVRO_REFERENCE_HOST");
    if (!referenceHost.isEmpty()) settings.ruReferenceHost = referenceHost;
    return settings;
}

}  // namespace zavro
