#pragma once

// The route connection configuration of a location: the backend's GenerateRouteConnectionConfig
// answer turned into a full xray configuration, or a refusal with the user's text for it.

#include "app/api/app_error.h"
#include "app/api/xray_connection_service.h"
#include "app/routing/xray_json.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zavro {

// The backend refused the route; the text is for the user.
class RouteConfigError : public AppError {
public:
    explicit RouteConfigError(const QString& text) : AppError(text) {}
};

// "ZAVRO_5G"/"XRAY_ROUTE_MODE_ZAVRO_5G", "GAMING"/"GAME"/"XRAY_ROUTE_MODE_GAMING" in any case;
// everything else is standard.
XrayRouteMode routeModeFromText(const QString& modeText);

// The text of a refused route in the application's current language: the backend's code,
// else the key in its message, else "Could not prepare the connection.".
QString routeConfigErrorText(const QString& errorCode, const QString& message);
std::optional<QString> routeConfigErrorKeyText(const QString& key);

struct RouteConfigQuery {
    QString city;
    QString countryCode;
    QString displayName;
    QString locale;
    QString modeText;
    QStringList reliabilityTags;
};

// Asks the backend for the route of `query` and builds its configuration from the proxy link.
// A refusal, an empty link or an exhausted quota fail with RouteConfigError; a link the builder
// refuses fails with its format error; transport errors pass through. The link never reaches a
// log.
QCoro::Task<XrayConfig> generateRouteConnectionConfig(XrayConnectionService& service,
                                                      RouteConfigQuery query);

}  // namespace zavro
