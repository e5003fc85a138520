#pragma once

// A machine on which every step of a connect succeeds at once: the runner's channel answers of
// a healthy helper and the program files a start looks for.

#include <QDir>
#include <QFile>

#include "app/vpn/windows_vpn_controller.h"
#include "tests/support/fake_method_channel.h"

namespace zavro::testing {

struct NoAssets : AssetSource {
    QByteArray load(const QString&) const override { return "geo"; }
};

// wintun.dll and libXray.dll in `programDir` (empty: the channel stands in for what they do).
inline void writeProgramFiles(const QString& programDir) {
    QFile(QDir(programDir).filePath("wintun.dll")).open(QIODevice::WriteOnly);
    QFile(QDir(programDir).filePath("libXray.dll")).open(QIODevice::WriteOnly);
}

// A connect that keeps its files in `supportFolder`, finds every host at 127.0.0.1 and passes the
// HTTPS check; no kill switch.
inline VpnConnectSettings loopbackConnectSettings(const QString& supportFolder) {
    VpnConnectSettings connect;
    connect.supportFolder = supportFolder;
    connect.assets = std::make_shared<NoAssets>();
    connect.lookup = [](QString) -> QCoro::Task<QStringList> {
        co_return QStringList{"127.0.0.1"};
    };
    connect.lookupIpv4 = connect.lookup;
    connect.httpsCheck = [](QString, Millis) -> QCoro::Task<bool> { co_return true; };
    connect.loadKillSwitch = []() -> QCoro::Task<bool> { co_return false; };
    return connect;
}

// Every helper command succeeds; the route and DNS snapshots show the controller's own adapter.
inline void scriptHealthyMachine(FakeMethodChannel& channel,
                                 const WindowsVpnController& controller) {
    channel.answerValue("getHelperStatus",
                        {{"installed", true},
                         {"running", true},
                         {"servicePath", WindowsVpnController::kInstalledHelperPath}});
    for (const char* ok :
         {"checkHelperHealth", "startHelperXray", "stopHelperXray", "ensureWintunAdapter",
          "removeAppBypassPolicy", "removeTunRoutes", "cleanupZavroNetworkState",
          "cleanupZavroTunAdapters", "removeCountryBypassRoutes", "restartHelperService",
          "applyAppBypassPolicy"})
        channel.answerValue(ok, true);
    channel.answerValue("applyTunRoutes", {{"changedRoutes", 3}});
    channel.answerWith("getRouteSnapshot", [&controller](const ChannelValue&) {
        const std::string alias = controller.adapterAlias.toStdString();
        return ChannelAnswer::success(
            ChannelValue::array({{{"destination", "0.0.0.0/1"}, {"interface", alias}},
                                 {{"destination", "128.0.0.0/1"}, {"interface", alias}}}));
    });
    channel.answerWith("getDnsSnapshot", [&controller](const ChannelValue&) {
        ChannelValue servers = ChannelValue::array();
        for (const auto& s : controller.dnsServerPair()) servers.push_back(s.toStdString());
        return ChannelAnswer::success(ChannelValue::array(
            {{{"interface", controller.adapterAlias.toStdString()}, {"servers", servers}}}));
    });
}

}  // namespace zavro::testing
