#pragma once

// Loopback fixtures of the diagnostics tests: a fresh preference file, plain and TLS web
// servers, a TCP listener, a closed port and a name lookup that never leaves the process.

#include "app/core/settings_store.h"
#include "app/support/diagnostic_probe_service.h"
#include "tests/api/policy/policy_fixture.h"
#include "tools/dev_backend/loopback_https.h"
#include "tools/dev_backend/loopback_tls.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace zavro::support_test {

using Json = nlohmann::ordered_json;

// The names it knows answer at once; any other fails like a missing name. Every name asked
// is recorded.
struct FakeLookup {
    std::map<QString, QList<QHostAddress>> answers{
        {QStringLiteral("localhost"), {QHostAddress::LocalHost, QHostAddress::LocalHostIPv6}},
        {QStringLiteral("api.zavro.test"), {QHostAddress::LocalHost}},
        {QStringLiteral("127.0.0.1"), {QHostAddress::LocalHost}},
    };
    QStringList asked;
    bool hang = false;

    DiagnosticHostLookup function() {
        return [this](QString host) -> QCoro::Task<QList<QHostAddress>> {
            asked << host;
            if (hang) co_await delay(std::chrono::hours(1));
            auto it = answers.find(host.toLower());
            if (it == answers.end()) throw ProbeSocketError("no such host");
            QList<QHostAddress> found = it->second;  // co_return would move the map's copy
            co_return found;
        };
    }
};

class ProbeFixture : public policy_test::StoreTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreTest::SetUp());
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
        closedPort = closed.serverPort();
        closed.close();
        caFile = caDir.filePath(QStringLiteral("ca.pem"));
        QFile ca(caFile);
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(QByteArray::fromStdString(tls.caPem));
        ca.close();
        web.route("/ok", dev::HttpsAnswer::text(200, "fine"));
        web.route("/down", dev::HttpsAnswer::text(503, "down"));
        echo.route("/", dev::HttpsAnswer::text(200, "203.0.113.7"));
    }

    DiagnosticProbeDependencies dependencies() {
        DiagnosticProbeDependencies deps;
        deps.settings = &SettingsStore::instance();
        deps.loadServerList = [this]() -> QCoro::Task<std::vector<Json>> {
            if (serverListFails) throw std::runtime_error("catalogue down");
            co_return std::vector<Json>(serverMaps);
        };
        deps.vpn.connected = [this] { return vpnConnected; };
        deps.lookup = lookup.function();
        // Loopback, so the default HTTPS target (port 443) never needs the system resolver.
        deps.apiHost = QStringLiteral("127.0.0.1");
        deps.publicIpEchoHost = QString::fromStdString(echo.hostAndPort());
        deps.extraCaFile = caFile;
        return deps;
    }

    QString webUrl(const char* path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(web.port()).arg(QLatin1String(path));
    }

    dev::LoopbackTls tls = dev::makeLoopbackTls("Zavro diagnostics test CA");
    dev::LoopbackHttpsServer web;
    dev::LoopbackHttpsServer echo{tls};
    QTcpServer listener;
    int closedPort = 0;
    QTemporaryDir caDir;
    QString caFile;
    FakeLookup lookup;
    std::vector<Json> serverMaps;
    bool serverListFails = false;
    bool vpnConnected = false;
};

inline usermanager::DiagnosticProbeTarget* addTarget(
    usermanager::GetDiagnosticProbeManifestResponse& manifest, const char* id, const char* kind) {
    auto* target = manifest.add_targets();
    target->set_id(id);
    target->set_kind(kind);
    target->set_diagnostic_capable(true);
    return target;
}

}  // namespace zavro::support_test
