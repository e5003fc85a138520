#pragma once

// Where a connect finds what lies outside the controller: the folder of the xray configuration
// and geo files, the bundled assets, the hosts the readiness checks talk to, the resolver and
// HTTPS checks, the kill-switch preference and the built-in configuration. Every host is a
// setting: tests and the demo point them at loopback.

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/routing/geo_files.h"
#include "app/routing/xray_deployment_settings.h"
#include "app/routing/xray_json.h"
#include "app/vpn/network_diagnostics.h"
#include "app/vpn/proxy_probes.h"
#include "app/vpn/readiness_probe.h"

namespace zavro {

struct VpnConnectSettings {
    // Native path of the application support folder: windows_xray_config.json and the geo
    // files. Empty: the platform's application data folder.
    QString supportFolder;
    // The bundled geo files. None: the program folder's data/.
    std::shared_ptr<const AssetSource> assets;
    ReadinessEndpoints endpoints;
    // The split plan's control-plane hosts and reference host. None: the deployment file's.
    std::optional<SplitRoutingHosts> splitRouting;
    // A host in Russia whose route the split diagnostics and the coverage check look at while
    // "ru" is bypassed. Empty: splitRouting's.
    QString ruReferenceHost;
    // Empty: the system resolver, and an HTTPS check on the engine's timers.
    HostLookup lookup;
    Ipv4Lookup lookupIpv4;
    HttpsCheck httpsCheck;
    // Empty: the settings store's "kill_switch".
    std::function<QCoro::Task<bool>()> loadKillSwitch;
    // Empty: the built-in fallback configuration.
    std::function<XrayConfig()> builtInConfig;

    static QString defaultSupportFolder();

    // The readiness hosts and the reference host from ZAVRO_ECHO_HOST, ZAVRO_ECHO_HTTP_PORT,
    // ZAVRO_ECHO_HTTPS_URL and ZAVRO_REFERENCE_HOST; unset or unusable values keep the
    // defaults (an unusable one is logged).
    static VpnConnectSettings fromEnvironment(const QProcessEnvironment& environment);
};

}  // namespace zavro
