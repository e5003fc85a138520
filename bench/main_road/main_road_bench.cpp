// The main road's figures over the real programs, in one table: the helper service on a simulated
// machine, the v2ray core behind the libXray.dll stand-in, a loopback exit server, the local
// backend as its own program, and the program's wiring driven through its widgets, as the
// end-to-end tests run them. Each figure stands beside a reference measured in the same run:
//   - click to connected (to the controller's connected event, and to the screen's connected
//     state, which keeps its minimum visible connecting time) against its floor: the route
//     configuration round trip, a v2ray start, the readiness probe through the core and one
//     route apply, each measured alone;
//   - a connect to the same location after a disconnect (the warm core's fast path) against the
//     cold connect, with the time its click took on each thread's CPU and waiting for one;
//   - cold start to the first window frame against a bare Qt window started the same way;
//   - idle RSS: the window process at its sign-in screen against the bare Qt window, the growth
//     of the process holding the window across a connect and a disconnect, and the helper
//     service after them against its own RSS just after it started.
//   bench_main_road
#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "app/api/user_manager_api.h"
#include "app/api/xray_connection_service.h"
#include "app/core/async_kit.h"
#include "app/screens/connection/home_screen.h"
#include "app/vpn/home_connection_driver.h"
#include "app/vpn/proxy_probes.h"
#include "app/vpn/route_connection_config.h"
#include "app/vpn/vpn_connect_settings.h"
#include "app/vpn/windows_vpn_controller.h"
#include "helper/pipe_protocol.h"
#include "platform/win/services.h"
#include "runner/runner_helper_side.h"
#include "tests/e2e/road_fixture.h"

namespace zavro::e2e {
namespace {

constexpr int kStartRuns = 5;
constexpr int kFloorRuns = 5;
constexpr int kIdleMs = 3'000;
const QByteArray kFirstFrame = "🪟 First window frame";

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

// VmRSS of `pid` in MiB; 0 when the process is gone.
double rssMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    }
    return 0;
}

double ownRssMiB() { return rssMiB(QCoreApplication::applicationPid()); }

// Time on a CPU and time waiting for one (ms), by thread name, over the threads of some
// processes, from the scheduler's own accounting: what a step cost and what the load added.
struct CpuTimes {
    std::map<QString, std::pair<double, double>> byThread;
};

void addTaskTimes(qint64 pid, const QString& process, CpuTimes& times) {
    if (pid <= 0) return;
    QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pid), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        const bool main = task.section(QLatin1Char('/'), -1).toLongLong() == pid;
        QFile comm(task + QStringLiteral("/comm"));
        QFile schedstat(task + QStringLiteral("/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !schedstat.open(QIODevice::ReadOnly)) continue;
        const QList<QByteArray> fields = schedstat.readAll().trimmed().split(' ');
        if (fields.size() < 2) continue;
        // Threads without a name of their own share the process's; the main one stands apart.
        const QString name =
            main ? QStringLiteral("main") : QString::fromUtf8(comm.readAll().trimmed());
        auto& [cpu, wait] = times.byThread[process + QLatin1Char('/') + name];
        cpu += fields[0].toDouble() / 1e6;
        wait += fields[1].toDouble() / 1e6;
    }
}

CpuTimes operator-(const CpuTimes& after, const CpuTimes& before) {
    CpuTimes spent;
    for (const auto& [name, figures] : after.byThread) {
        const auto was = before.byThread.find(name);
        const auto base = was == before.byThread.end() ? std::pair{0.0, 0.0} : was->second;
        const std::pair delta{figures.first - base.first, figures.second - base.second};
        if (delta.first >= 0.05 || delta.second >= 0.05) spent.byThread[name] = delta;
    }
    return spent;
}

// The helper service's process, as the service manager reports it; 0 when it is not running.
qint64 helperProcessId() {
    const win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
    if (!manager) return 0;
    qint64 pid = 0;
    if (const win::SC_HANDLE service =
            win::OpenServiceW(manager, helper::kHelperServiceName, win::SERVICE_QUERY_STATUS)) {
        win::SERVICE_STATUS_PROCESS status;
        win::DWORD needed = 0;
        if (win::QueryServiceStatusEx(service, win::SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<win::BYTE*>(&status), sizeof status,
                                      &needed))
            pid = status.dwProcessId;
        win::CloseServiceHandle(service);
    }
    win::CloseServiceHandle(manager);
    return pid;
}

// A session bus with an unlocked keyring for the started programs, as a desktop session gives
// them (scripts/run does the same). Without one the client cannot read its stored session and
// stays on its progress page, so its idle figure would not be the sign-in screen's.
class SessionKeyring {
public:
    explicit SessionKeyring(const QString& dataHome) {
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(5'000) || !m_bus.waitForReadyRead(5'000)) return;
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        // In the foreground, so that it is ours to end: a daemonized keyring outlives its bus.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        m_keyring.setProcessEnvironment(environment);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                         QStringLiteral("--foreground")});
        if (!m_keyring.waitForStarted(5'000)) return;
        // Written out before the wait below, which runs no event loop to do it.
        m_keyring.write("zavro-bench");
        m_keyring.waitForBytesWritten(5'000);
        m_keyring.closeWriteChannel();
        if (secretsServiceAnswers(address)) m_address = address;
    }
    ~SessionKeyring() {
        for (QProcess* process : {&m_keyring, &m_bus}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(5'000)) process->kill();
        }
    }
    const QString& address() const { return m_address; }

private:
    static bool secretsServiceAnswers(const QString& address) {
        const QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired()) {
            QProcess ask;
            ask.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--bus=") + address, QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.DBus"),
                       QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                       QStringLiteral("string:org.freedesktop.secrets")});
            if (ask.waitForFinished(2'000) && ask.readAllStandardOutput().contains("boolean true"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
};

struct StartFigures {
    std::vector<double> firstFrameMs;
    std::vector<double> idleRssMiB;
};

// Starts `program` the way a user's start does (offscreen here), times it to its first window
// frame, lets it idle, reads its RSS and ends it.
void measureStart(const QString& program, const SessionKeyring& keyring, StartFigures& figures) {
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!keyring.address().isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer clock;
    double firstFrameMs = -1;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        output += process.readAllStandardOutput();
        if (firstFrameMs < 0 && output.contains(kFirstFrame))
            firstFrameMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    process.start(program, {});
    if (!testing::spinUntil([&] { return firstFrameMs >= 0; }, 30'000)) {
        ADD_FAILURE() << program.toStdString() << " showed no window: " << output.toStdString();
    } else {
        figures.firstFrameMs.push_back(firstFrameMs);
        QTest::qWait(kIdleMs);
        figures.idleRssMiB.push_back(rssMiB(process.processId()));
    }
    process.terminate();
    if (!process.waitForFinished(5'000)) {
        process.kill();
        process.waitForFinished(5'000);
    }
}

class MainRoadBench : public RoadTest {
protected:
    // Times the click on the connect button to the controller's connected event and to the
    // screen's connected state; on request also what the click to the event took on the CPUs of
    // this process, the helper service and the core, and how many stand-in programs ran.
    void timeConnect(double& toEventMs, double& toScreenMs, CpuTimes* spent = nullptr,
                     int* children = nullptr) {
        auto* controller = WindowsVpnController::instance();
        ASSERT_NE(controller, nullptr);
        auto* home = find<HomeScreen>("home_screen");
        ASSERT_NE(home, nullptr);
        // Looked up once, before the clock starts: finding the core reads all of /proc.
        const qint64 helper = spent ? helperPid() : 0;
        const qint64 core = spent ? corePid() : 0;
        const auto sample = [helper, core] {
            CpuTimes times;
            addTaskTimes(QCoreApplication::applicationPid(), QStringLiteral("window"), times);
            addTaskTimes(helper, QStringLiteral("helper"), times);
            addTaskTimes(core, QStringLiteral("core"), times);
            return times;
        };
        const auto childRuns = [] { return static_cast<int>(sim::childLog().size()); };
        const CpuTimes before = spent ? sample() : CpuTimes{};
        const int childrenBefore = children ? childRuns() : 0;
        QElapsedTimer clock;
        toEventMs = -1;
        const auto connection =
            QObject::connect(controller, &WindowsVpnController::connectedStream, [&](bool up) {
                if (!up || toEventMs >= 0) return;
                toEventMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
                if (spent) *spent = sample() - before;
                if (children) *children = childRuns() - childrenBefore;
            });
        auto* button = find<QAbstractButton>("home_connect_button");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(testing::spinUntil([&] { return button->isEnabled(); }));
        clock.start();
        QTest::mouseClick(button, Qt::LeftButton);
        const HomeScreenFields& fields = home->state().state();
        ASSERT_TRUE(testing::spinUntil([&] { return fields.connected && !fields.busy; }, 120'000))
            << fields.statusMessage.toStdString();
        toScreenMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        QObject::disconnect(connection);
        ASSERT_GE(toEventMs, 0) << "no connected event";
    }

    double timeDisconnect() {
        auto* home = find<HomeScreen>("home_screen");
        QWidget* button = waitVisible("home_disconnect_button");
        if (!home || !button) {
            ADD_FAILURE() << "no disconnect button";
            return 0;
        }
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(button, Qt::LeftButton);
        const HomeScreenFields& fields = home->state().state();
        EXPECT_TRUE(testing::spinUntil([&] { return !fields.connected && !fields.busy; }, 60'000));
        return static_cast<double>(clock.nsecsElapsed()) / 1e6;
    }

    RouteConfigQuery selectedQuery() {
        const HomeScreenFields& fields = find<HomeScreen>("home_screen")->state().state();
        RouteConfigQuery query;
        if (!fields.selectedServer) return query;
        const ServerEntry& server = *fields.selectedServer;
        query.city = server.city;
        query.countryCode = server.code;
        query.displayName = server.displayLabel.isEmpty() ? server.name : server.displayLabel;
        query.modeText = server.mode;
        query.reliabilityTags = server.reliabilityTags;
        return query;
    }

    template <typename Step>
    static std::vector<double> timeRuns(int runs, Step step) {
        std::vector<double> figures;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            if (!step()) break;
            figures.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        }
        return figures;
    }
};

TEST_F(MainRoadBench, Table) {
    // Start-up, each program in its own process, taking turns.
    StartFigures client;
    StartFigures bare;
    const QString runner =
        qEnvironmentVariable("ZV_PROGRAM_DIR") + QStringLiteral("/zavro_vpn.exe");
    {
        QTemporaryDir keyringHome;
        const SessionKeyring keyring(keyringHome.path());
        if (keyring.address().isEmpty())
            std::printf("no session keyring (dbus-daemon, gnome-keyring-daemon): the client's idle "
                        "figure is its progress page's\n");
        for (int run = 0; run < kStartRuns; ++run) {
            measureStart(runner, keyring, client);
            measureStart(QStringLiteral(ZV_BARE_WINDOW), keyring, bare);
        }
    }

    startProgram();
    signInByEmailCode(QStringLiteral("bench@example.org"));
    QTest::qWait(kIdleMs);
    const double signedInRss = ownRssMiB();
    qint64 helperPid = 0;
    testing::spinUntil([&] { return (helperPid = helperProcessId()) != 0; }, 10'000);
    QTest::qWait(1'000);
    const double helperStartRss = rssMiB(helperPid);

    // The home prewarms the selected location at its start, so the first connect takes the fast
    // path; the disconnect stops the core, so the second is a full start.
    auto* controller = WindowsVpnController::instance();
    ASSERT_NE(controller, nullptr);
    pickLocation(QStringLiteral("Germany"));
    double warmEventMs = 0;
    double warmScreenMs = 0;
    CpuTimes warmSpent;
    int warmChildren = 0;
    timeConnect(warmEventMs, warmScreenMs, &warmSpent, &warmChildren);
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_EQ(getThroughCore("/bench", &error), "echo /bench") << error;
    if (helperPid == 0) helperPid = helperProcessId();

    // The floor's parts, each alone, while connected.
    XrayConnectionService routes(UserManagerApi::instance());
    const RouteConfigQuery query = selectedQuery();
    const auto roundTrip = timeRuns(kFloorRuns, [&] {
        return testing::awaitTask(generateRouteConnectionConfig(routes, query))
            .contains("outbounds");
    });
    const auto coreStart = timeRuns(kFloorRuns, [&] {
        loopback::LocalVpnServer core;
        std::string coreError;
        const bool started = core.start(&coreError);
        core.stop();
        return started;
    });
    // The connect's own readiness probes: the SOCKS greeting and a GET of the echo host.
    const VpnConnectSettings settings =
        VpnConnectSettings::fromEnvironment(QProcessEnvironment::systemEnvironment());
    ProxyProbes probes(systemTimers(), systemClock(), controller->timings().connect,
                       settings.endpoints);
    const int socksPort = coreSocksPort();
    const auto probe = timeRuns(kFloorRuns, [&] {
        return testing::awaitTask(probes.probeSocksGreeting(socksPort)) &&
               testing::awaitTask(probes.probeHttpThroughSocks(socksPort));
    });
    runner::RunnerHelperSide side;
    const ChannelValue arguments = {
        {"alias", WindowsVpnController::kDefaultAdapterAlias},
        {"bypassPrefixes", {"127.0.0.1/32"}},
        {"dnsServers", {"127.0.0.53", "127.0.0.54"}},
        {"tunIpv4Cidr", WindowsVpnController::kDefaultTunIpv4Cidr},
    };
    const auto routeApply = timeRuns(
        kFloorRuns, [&] { return side.ApplyTunRoutes(arguments).map.value("error", -1) == 0; });
    EXPECT_EQ(roundTrip.size(), static_cast<size_t>(kFloorRuns));
    EXPECT_EQ(coreStart.size(), static_cast<size_t>(kFloorRuns));
    EXPECT_EQ(probe.size(), static_cast<size_t>(kFloorRuns));
    EXPECT_EQ(routeApply.size(), static_cast<size_t>(kFloorRuns));

    const double firstDisconnectMs = timeDisconnect();
    double coldEventMs = 0;
    double coldScreenMs = 0;
    timeConnect(coldEventMs, coldScreenMs);
    if (HasFatalFailure()) return;
    ASSERT_EQ(getThroughCore("/bench", &error), "echo /bench") << error;
    const double secondDisconnectMs = timeDisconnect();
    QTest::qWait(kIdleMs);
    const double idleRss = ownRssMiB();
    // A full start after a disconnect may restart the service (the core runs once per process).
    const qint64 helperIdlePid = helperProcessId();
    const double helperIdleRss = rssMiB(helperIdlePid);

    const double floorMs = mean(roundTrip) + mean(coreStart) + mean(probe) + mean(routeApply);
    const double visibleMs =
        static_cast<double>(HomeConnectionTimings{}.connectMinimumVisible.count());
    const auto ratio = [](double value, double reference) {
        return reference > 0 ? value / reference : 0.0;
    };
    std::printf("\n%-58s %10s %12s\n", "main road", "figure", "ratio");
    std::printf("%-58s %7.1f ms\n", "floor: route configuration round trip (mean)",
                mean(roundTrip));
    std::printf("%-58s %7.1f ms\n", "floor: v2ray start to its port answering (mean)",
                mean(coreStart));
    std::printf("%-58s %7.1f ms\n", "floor: readiness probes, greeting and GET (mean)",
                mean(probe));
    std::printf("%-58s %7.1f ms\n", "floor: one route apply through the helper (mean)",
                mean(routeApply));
    std::printf("%-58s %7.1f ms\n", "floor: sum", floorMs);
    std::printf("%-58s %7.1f ms %9.2f x floor\n",
                "cold: click to connected event (after a disconnect)", coldEventMs,
                ratio(coldEventMs, floorMs));
    std::printf("%-58s %7.1f ms %9.2f x floor\n", "cold: click to connected on screen",
                coldScreenMs, ratio(coldScreenMs, floorMs));
    std::printf("%-58s %7.1f ms\n", "  of which at most the minimum visible connecting state",
                visibleMs);
    std::printf("%-58s %7.1f ms %9.2f x cold\n", "prewarmed location: click to connected event",
                warmEventMs, ratio(warmEventMs, coldEventMs));
    std::printf("%-58s %7.1f ms %9.2f x cold\n", "prewarmed location: click to connected on screen",
                warmScreenMs, ratio(warmScreenMs, coldScreenMs));
    std::printf("%-58s %7d\n", "  stand-in programs the machine ran meanwhile", warmChildren);
    for (const auto& [thread, figures] : warmSpent.byThread)
        std::printf("  on CPU %-49s %7.1f ms (waited for a CPU %.1f ms)\n",
                    thread.toUtf8().constData(), figures.first, figures.second);
    std::printf("%-58s %7.1f ms\n", "disconnect (click to disconnected on screen), first",
                firstDisconnectMs);
    std::printf("%-58s %7.1f ms\n", "disconnect, second", secondDisconnectMs);
    std::printf("%-58s %7.1f ms\n", "bare Qt window: start to first frame (median)",
                median(bare.firstFrameMs));
    std::printf("%-58s %7.1f ms %9.2f x bare\n", "client: start to first frame (median)",
                median(client.firstFrameMs),
                ratio(median(client.firstFrameMs), median(bare.firstFrameMs)));
    std::printf("%-58s %7.1f MiB\n", "bare Qt window: idle RSS (median)", median(bare.idleRssMiB));
    std::printf("%-58s %7.1f MiB %8.2f x bare\n", "client window process: idle RSS at sign-in",
                median(client.idleRssMiB),
                ratio(median(client.idleRssMiB), median(bare.idleRssMiB)));
    std::printf("%-58s %+7.1f MiB\n", "window's process: RSS growth, signed in to after 2 cycles",
                idleRss - signedInRss);
    std::printf("%-58s %7.1f MiB\n", "helper service: RSS just after it started", helperStartRss);
    std::printf("%-58s %7.1f MiB %8.2f x start%s\n", "helper service: idle RSS after the cycles",
                helperIdleRss, ratio(helperIdleRss, helperStartRss),
                helperIdlePid != helperPid ? " (restarted by the full start)" : "");

    // The same figures against their targets. The connect's floor adds the pause the road
    // takes after the adapter clean-up, which no connect after a disconnect can avoid.
    const double pauseMs = static_cast<double>(controller->timings().adapterCleanupSettle.count());
    const double connectFloorMs = floorMs + pauseMs;
    const double clientFrame = median(client.firstFrameMs);
    const double bareFrame = median(bare.firstFrameMs);
    const double clientRss = median(client.idleRssMiB);
    const double bareRss = median(bare.idleRssMiB);
    std::printf("\n| Figure | Now | Target |\n|---|---|---|\n");
    std::printf("| Floor of a connect after a disconnect | %.0f ms = four steps %.0f ms + pause %.0f "
                "ms | |\n",
                connectFloorMs, floorMs, pauseMs);
    std::printf("| Connect after a disconnect, click → connected event | %.0f ms = %.2f× floor "
                "(%.1f× the four steps) | ≤ 1.3× floor |\n",
                coldEventMs, ratio(coldEventMs, connectFloorMs), ratio(coldEventMs, floorMs));
    std::printf("| Prewarmed click → connected event | %.0f ms = %.2f× the four steps | ≤ 1× the "
                "four steps |\n",
                warmEventMs, ratio(warmEventMs, floorMs));
    std::printf("| Start to first frame vs a bare Qt window | %.0f vs %.0f ms = %.2f× | ≤ 1.5× |\n",
                clientFrame, bareFrame, ratio(clientFrame, bareFrame));
    std::printf("| Idle memory at the sign-in screen vs a bare Qt window | %.1f vs %.1f MiB = "
                "%.2f× | ≤ 2× |\n",
                clientRss, bareRss, ratio(clientRss, bareRss));
    std::printf("| Helper memory | %.1f MiB, %.2f× over cycles | keep |\n", helperIdleRss,
                ratio(helperIdleRss, helperStartRss));
}

}  // namespace
}  // namespace zavro::e2e
