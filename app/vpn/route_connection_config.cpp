/*
 * Asks the backend for a route's proxy URI and turns it into an Xray configuration. The query is
 * normalized into a request, the response is checked for refusal, and only an accepted URI reaches
 * the config builder. Refusals become a RouteConfigError with localized text, and every failure
 * inside the request step is logged and passed on, so a caller gets either a configuration or an
 * exception.
 */
#include "app/vpn/route_connection_config.h"

#include "app/api/error_texts.h"
#include "app/core/app_localizations.h"
#include "app/core/console_log.h"
#include "app/routing/proxy_uri_config_builder.h"

#include <exception>
#include <utility>

namespace zavro {

namespace {

const QString kTag = QStringLiteral("XrayConnectionService");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Accepts short names and enum names in any case, so " game " gives the gaming mode. Empty or
// unknown text falls back to the standard mode and is not reported as an error.
XrayRouteMode routeModeFromText(const QString& modeText) {
    const QString mode = modeText.trimmed().toUpper();
    if (mode == u"ZAVRO_5G" || mode == u"XRAY_ROUTE_MODE_ZAVRO_5G") return XRAY_ROUTE_MODE_ZAVRO_5G;
    if (mode == u"GAMING" || mode == u"GAME" || mode == u"XRAY_ROUTE_MODE_GAMING")
        return XRAY_ROUTE_MODE_GAMING;
    return XRAY_ROUTE_MODE_STANDARD;
}

std::optional<QString> routeConfigErrorKeyText(const QString& key) {
    const AppLocalizations& l10n = AppLocalizations::current();
    // Common keys are tried first, so a text found there wins over one listed below.
    if (auto common = commonErrorKeyText(l10n, key)) return common;
    if (key == u"xray_server_id_required") return l10n.routeErrorChooseServer();
    if (key == u"xray_server_not_found") return l10n.routeErrorServerUnavailable();
    if (key == u"xray_config_unavailable" || key == u"xray_internal")
        return l10n.routeErrorPrepareFailed();
    if (key == u"subscription_required") return l10n.routeErrorChoosePlan();
    // No text for an unknown key, which leaves the choice of wording to the caller.
    return std::nullopt;
}

QString routeConfigErrorText(const QString& errorCode, const QString& message) {
    const AppLocalizations& l10n = AppLocalizations::current();
    // Hands over the key lookup as a function, with the "prepare failed" text as the fallback.
    return responseErrorText(errorCode, l10n.routeErrorPrepareFailed(), routeConfigErrorKeyText,
                             l10n, message);
}

// The service is held by reference across the suspension and must outlive the task; the query is
// the coroutine's own copy.
QCoro::Task<XrayConfig> generateRouteConnectionConfig(XrayConnectionService& service,
                                                      RouteConfigQuery query) {
    RouteConnectionConfigQuery request;
    request.countryCode = query.countryCode.trimmed().toUpper();
    request.city = query.city;
    request.mode = routeModeFromText(query.modeText);
    request.displayName = query.displayName;
    request.locale = query.locale;
    request.preferredReliabilityTags = query.reliabilityTags;
    const BackendEndpoint& endpoint = service.api().endpoint();
    // Has to come before the request is moved into the call below, because it still reads the
    // country code.
    devLog(kTag, QStringLiteral("➡️ Request generateRouteConnectionConfig: country=%1 mode=%2 "
                                "host=%3 port=%4 timeout=10s")
                     .arg(request.countryCode, query.modeText, endpoint.host)
                     .arg(endpoint.port));
    try {
        const GenerateRouteConnectionConfigResponse response =
            co_await service.requestRouteConnectionConfig(std::move(request));
        const QString proxyUri = QString::fromStdString(response.proxy_uri());
        // Logs whether a message and a proxy URI are present, not their contents.
        devLog(kTag,
               QStringLiteral("⬅️ Response generateRouteConnectionConfig: success=%1, "
                              "errorCode=\"%2\", hasMessage=%3, hasProxy=%4, "
                              "quotaLimited=%5")
                   .arg(boolText(response.success()), QString::fromStdString(response.error_code()),
                        boolText(!QString::fromStdString(response.message()).trimmed().isEmpty()),
                        boolText(!proxyUri.trimmed().isEmpty()),
                        boolText(response.quota().quota_limit_exceeded())));
        // A successful response is still refused when the URI is blank or when either the quota or
        // the display part reports the limit as exceeded.
        if (!response.success() || proxyUri.trimmed().isEmpty() ||
            response.quota().quota_limit_exceeded() || response.display().quota_limit_exceeded()) {
            // Thrown inside the try block, so a refusal is logged by the same handler as a
            // transport or build failure.
            throw RouteConfigError(
                routeConfigErrorText(QString::fromStdString(response.error_code()),
                                     QString::fromStdString(response.message())));
        }
        XrayConfig config = ProxyUriConfigBuilder::buildConfig(proxyUri);
        devLog(kTag,
               QStringLiteral("🧩 Built Xray config from route proxy URI; config redacted"));
        co_return config;
    } catch (...) {
        devLogWithStack(kTag, QStringLiteral("❌ generateRouteConnectionConfig failed: ") +
                                  describeException(std::current_exception()));
        // Rethrows the current exception with its type intact, so callers can still tell a
        // RouteConfigError from other failures.
        throw;
    }
}

}  // namespace zavro
