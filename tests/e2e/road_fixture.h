#pragma once

// A fresh simulated machine with the helper service installed and this test admitted as its
// runner, a loopback exit server with a page behind it, the demo backend as its own program
// pointing its locations at the exit server, and the program's wiring started in-process.

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "app/shell/tray_platform.h"
#include "runner/helper_service_control.h"
#include "runner/runner_program.h"
#include "tests/helper/net/sim_fixture.h"
#include "tests/support/memory_secure_storage.h"
#include "tests/support/test_tasks.h"
#include "tools/loopback/loopback_servers.h"

namespace zavro::e2e {

// tools/dev_backend as its own process on a free loopback port.
class BackendProcess {
public:
    ~BackendProcess();
    bool start(const QStringList& arguments, QString* error);
    void stop();
    int port() const { return m_port; }
    QString emailCode() const { return m_code; }
    // "host:port" of its public IP echo listener.
    QString echoHost() const { return m_echoHost; }
    // Ends every session of the account with that address, as removing the device elsewhere
    // does; false when the backend did not confirm it.
    bool revokeSessions(const QString& email);
    // The last diagnostic report uploaded; empty when none arrived.
    QByteArray lastReport();

private:
    QProcess m_process;
    int m_port = 0;
    QString m_code;
    QString m_echoHost;
    QByteArray m_output;
};

class RoadTest : public helper::testing::SimMachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the program as main does, with a tray that keeps its menu's status line.
    void startProgram();

    template <typename T>
    T* find(const char* name) const {
        return m_program ? m_program->window().findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // Waits for a widget named `name` that is visible.
    QWidget* waitVisible(const char* name, int limitMs = 30'000) const;

    // Types the address and the demo code into the sign-in form and waits for the home screen.
    void signInByEmailCode(const QString& email);
    // Opens the location picker and picks the row whose title is `name`.
    void pickLocation(const QString& name);
    void clickConnectButton();
    // Chooses the tray menu's item of that text, as the user does.
    void chooseTrayItem(const QString& text);
    // Picks `location`, connects, and waits until the home screen shows the connected state.
    void connectTo(const QString& location);
    // Waits until the home screen is connected and no longer busy.
    bool waitConnected(int limitMs = 60'000) const;
    // Clicks disconnect and waits for the connect button.
    void disconnectFromHome();

    // Stores the two failover preferences before the program starts.
    static void storeFailoverPreferences(bool autoReconnect, bool killSwitch);
    // Stores the failover preferences, starts the program, signs in as `email`, connects to
    // Germany and records the home screen from then on.
    void startConnected(const QString& email, bool autoReconnect = false, bool killSwitch = false);
    // From now on keeps every status line and snack bar text the home screen shows, in order.
    void recordHomeScreen();

    // The helper service's process as the machine recorded it; reading the record does not look
    // at the service, so it restarts no crashed helper.
    static int helperPid();
    // The core: the v2ray child of the helper.
    static int corePid();
    // Kills `pid` outright and waits until it is gone.
    static void killProcess(int pid);

    // Route rows on `alias`, as "prefix/len".
    static QStringList routesOn(const QString& alias);
    // The machine's IPv4 DNS servers on `alias`.
    static QStringList dnsOn(const QString& alias);
    // The core's local SOCKS port from the configuration the connect wrote.
    int coreSocksPort() const;
    // GET through the core to the page; empty when the request fails.
    std::string getThroughCore(const std::string& path, std::string* error = nullptr) const;

    QTemporaryDir m_dir;
    loopback::LocalVpnServer m_exit;
    loopback::LoopbackHttpEchoServer m_page;
    BackendProcess m_backend;
    std::shared_ptr<MemorySecureStorage> m_secure;
    runner::HelperServiceControl m_control{[] { return std::u16string(sim::kProgramFolder); }};
    std::unique_ptr<runner::Program> m_program;
    // The status line of the tray's menu.
    QString m_trayStatus;
    // The tray's latest menu.
    std::vector<TrayMenuItem> m_trayItems;
    // What recordHomeScreen saw.
    QStringList m_statusLines;
    QStringList m_snacks;
};

}  // namespace zavro::e2e
