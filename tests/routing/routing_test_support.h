#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <QEventLoop>

#include <deque>
#include <exception>
#include <optional>
#include <string>

#include "app/routing/tun_config_preparer.h"
#include "app/routing/xray_deployment_settings.h"
#include "app/routing/xray_json.h"
#include "tests/support/test_tasks.h"

namespace zavro::testing {

// The environment of the test run names the folders; the build's own values stand in when it
// does not.
inline QString sourceDir() {
    return qEnvironmentVariable("ZV_SOURCE_DIR", QStringLiteral(ZV_ROUTING_SOURCE_DIR));
}
inline QString programDir() {
    return qEnvironmentVariable("ZV_PROGRAM_DIR", QStringLiteral(ZV_ROUTING_PROGRAM_DIR));
}

// The deployment settings file exactly as the build ships it beside the program.
inline XrayDeploymentSettings shippedSettings() {
    return XrayDeploymentSettings::loadFile(
        QDir(programDir()).filePath("data/xray_deployment.json"));
}

inline std::string readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Runs a task to its end on the event loop and rethrows its failure (the library's own waitFor
// never returns when the task fails).
template <typename T>
T await(QCoro::Task<T> task) {
    return awaitTask(std::move(task));
}

// Compares the configuration with a golden file, byte for byte in the indented form (the
// compact form has the same tokens). ZV_UPDATE_GOLDEN=1 rewrites the file instead.
inline void expectGolden(const Json& value, const char* name) {
    const QString path = QDir(sourceDir()).filePath(QString("tests/routing/golden/") + name);
    const std::string actual = value.dump(2) + "\n";
    if (qEnvironmentVariableIsSet("ZV_UPDATE_GOLDEN")) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(actual));
        return;
    }
    const std::string expected = readText(path);
    ASSERT_FALSE(expected.empty()) << "missing golden " << path.toStdString();
    EXPECT_EQ(actual, expected) << "golden " << name;
    EXPECT_EQ(xray_json::compact(value), xray_json::compact(Json::parse(expected)));
}

// The controller's alias rules as the VPN controller has them: "Zavro VPN" unless the kill
// switch keeps an own alias; the address from a 16-bit hash of the alias.
class FakeTunAdapterState : public TunAdapterState {
public:
    QString resolveAdapterAlias() override { return QStringLiteral("Zavro VPN"); }
    QString tunAddressesForAlias(const QString& alias) override {
        unsigned h = 0;
        for (QChar c : alias) h = (h * 31 + c.unicode()) % 65536;
        return QString("172.19.%1.%2/30").arg(h >> 8).arg((h & 252) | 1);
    }
    void setAdapterAlias(const QString& alias) override { adapterAlias = alias; }
    void setTunIpv4Cidr(const QString& cidr) override { tunIpv4Cidr = cidr; }
    void setTunIpv6Cidr(const QString& cidr) override { tunIpv6Cidr = cidr; }

    QString adapterAlias = QStringLiteral("old");
    QString tunIpv4Cidr = QStringLiteral("old");
    QString tunIpv6Cidr = QStringLiteral("old");
};

// Hands out the given ports in order, then keeps repeating the last one.
class ScriptedPortBinder : public LocalPortBinder {
public:
    explicit ScriptedPortBinder(std::deque<int> ports) : m_ports(std::move(ports)) {}
    QCoro::Task<int> bindFreePort(bool udp) override {
        udpFlags.push_back(udp);
        const int port = m_ports.front();
        if (m_ports.size() > 1) m_ports.pop_front();
        co_return port;
    }
    std::vector<bool> udpFlags;

private:
    std::deque<int> m_ports;
};

}  // namespace zavro::testing
