/*
 * Puts the program, its helper, a backend process and an exit server on one machine, with every
 * connection on loopback. SetUp starts the servers first, because the backend needs the exit
 * server's port and user, and the environment variables need the backend's and page's ports. Tests
 * then start the program in-process and drive it through widgets found by object name. They check
 * the outcome from outside it: the simulated machine's routes and resolvers, /proc, and the
 * configuration file of the core. Waits go through spinUntil with a time limit, and TearDown stops
 * the program before the things it depends on.
 */
#include "tests/e2e/road_fixture.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTest>

#include <signal.h>

#include <fstream>
#include <string>

#include "app/core/json_text.h"
#include "app/core/preference_store.h"
#include "app/core/settings_store.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/routing/windows_tun_rewrite.h"
#include "app/screens/connection/home_screen.h"
#include "app/screens/connection/locations_panel.h"
#include "app/shell/qt_window_platform.h"
#include "helper/caller_check.h"
#include "helper/tunnel_adapters.h"
#include "platform/sim/network.h"

namespace zavro::e2e {
namespace {

// The tray keeps its latest menu and the menu's first line (the connection status); no
// notification area exists offscreen.
class RecordingTray : public TrayPlatform {
public:
    // Both references point at fixture members, so a test can read the latest menu while the
    // program owns the tray.
    RecordingTray(QString& status, std::vector<TrayMenuItem>& items)
        : m_status(status), m_items(items) {}
    void createIcon(const QString&, const QString&, const QString&, const QString&) override {}
    void setToolTip(const QString&) override {}
    void setContextMenu(std::vector<TrayMenuItem> items) override {
        // The text is copied before the move below empties the vector. An empty menu leaves the
        // last status in place.
        if (!items.empty()) m_status = items.front().text;
        m_items = std::move(items);
    }
    void popUpContextMenu() override {}
    void setEventHandler(EventHandler) override {}
    void showAppWindow() override {}
    void showMessage(const QString&, const QString&) override {}
    void destroyIcon() override {}

private:
    QString& m_status;
    std::vector<TrayMenuItem>& m_items;
};

// This directory must hold dev_backend and data/xray_deployment.json; an unset variable gives an
// empty string.
QString programDir() { return qEnvironmentVariable("ZV_PROGRAM_DIR"); }

// The command name, state and parent of a process; false once it is gone.
bool readStat(int pid, std::string* name, char* state, int* parent) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto open = line.find('(');
    // The name may itself hold spaces or brackets, so it ends at the last ')'. From "42 (a) b) S 7
    // 1" come the name "a) b", the state 'S' and the parent 7.
    const auto close = line.rfind(')');
    // With close + 4 no larger than the size, the state character exists and the parent's text
    // begins at worst on the terminator, which atoi reads as 0.
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size())
        return false;
    *name = line.substr(open + 1, close - open - 1);
    *state = line[close + 2];
    *parent = std::atoi(line.c_str() + close + 4);
    return true;
}

// A zombie counts as gone: it holds no port and no pipe.
bool processGone(int pid) {
    std::string name;
    char state = 0;
    int parent = 0;
    // The state is looked at only when readStat succeeded; a stat file that can't be read counts
    // as gone too.
    return !readStat(pid, &name, &state, &parent) || state == 'Z';
}

}  // namespace

BackendProcess::~BackendProcess() { stop(); }

bool BackendProcess::start(const QStringList& arguments, QString* error) {
    // Both output streams land in m_output, so the error text below also holds what the backend
    // wrote to stderr.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(programDir() + QStringLiteral("/dev_backend"), arguments);
    if (!m_process.waitForStarted(10'000)) {
        *error = m_process.errorString();
        return false;
    }
    // Output arrives in pieces. Waiting for both markers and a final newline keeps the parsing
    // below from reading half a port or half a code.
    const bool ready = testing::spinUntil(
        [&] {
            m_output += m_process.readAll();
            return m_output.contains("listening on") && m_output.contains("e-mail code:") &&
                   m_output.endsWith('\n');
        },
        30'000);
    for (const QByteArray& line : m_output.split('\n')) {
        if (line.startsWith("dev_backend listening on 127.0.0.1:"))
            m_port = line.mid(line.lastIndexOf(':') + 1).trimmed().toInt();
        if (line.startsWith("dev_backend demo e-mail code: "))
            m_code = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        if (line.startsWith("dev_backend echo host: "))
            m_echoHost = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    }
    if (!ready || m_port == 0) {
        *error = QString::fromUtf8(m_output);
        return false;
    }
    return true;
}

bool BackendProcess::revokeSessions(const QString& email) {
    m_process.write(("revoke " + email + "\n").toUtf8());
    // The address and the newline are part of the match, so the confirmation for another account
    // is not taken for this one.
    const QByteArray reply = "dev_backend revoked " + email.toUtf8() + "\n";
    return testing::spinUntil(
        [&] {
            m_output += m_process.readAll();
            return m_output.contains(reply);
        },
        10'000);
}

QByteArray BackendProcess::lastReport() {
    // Dropping the earlier output keeps the answer to a previous request from being read as the
    // answer to this one.
    m_output.clear();
    m_process.write("report\n");
    const QByteArray prefix = "dev_backend last report: ";
    QByteArray report;
    testing::spinUntil(
        [&] {
            m_output += m_process.readAll();
            for (const QByteArray& line : m_output.split('\n')) {
                if (line == "dev_backend: no report") return true;
                // The last piece of the split may be a line still arriving. Requiring a final
                // newline keeps a report from being returned cut short.
                if (line.startsWith(prefix) && m_output.endsWith('\n')) {
                    report = line.mid(prefix.size());
                    return true;
                }
            }
            return false;
        },
        10'000);
    // "No report" and a timeout both end here with an empty array, so callers can't tell them
    // apart.
    return report;
}

void BackendProcess::stop() {
    // This makes a second call harmless: TearDown stops the process and the destructor calls stop
    // again.
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    // The process gets five seconds to end by itself, then is killed so that it can't outlive the
    // test.
    if (!m_process.waitForFinished(5'000)) {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
}

// A fatal assertion here skips the test body, but GoogleTest still runs TearDown, which therefore
// has to cope with a partly built fixture.
void RoadTest::SetUp() {
    SimMachineTest::SetUp();
    ASSERT_TRUE(m_dir.isValid());
    std::string error;
    ASSERT_TRUE(m_exit.start(&error)) << error;
    ASSERT_TRUE(m_page.start());

    const QString caFile = m_dir.filePath(QStringLiteral("backend-ca.pem"));
    QString backendError;
    // The exit server is already listening, so its real port and user ID can be passed on. The
    // backend writes its CA certificate to caFile, which the program is pointed at below.
    ASSERT_TRUE(m_backend.start(
        {QStringLiteral("--control-stdin"), QStringLiteral("--ca-out"), caFile,
         QStringLiteral("--exit-server"), QStringLiteral("127.0.0.1:%1").arg(m_exit.port()),
         QStringLiteral("--exit-user"), QString::fromStdString(m_exit.userId())},
        &backendError))
        << backendError.toStdString();

    // Every host the program talks to is on loopback, as scripts/run sets it.
    qputenv("ZAVRO_API_HOST", "127.0.0.1");
    // The program runs in this process and sees these values directly, so they must be set before
    // startProgram. The backend was started earlier and does not inherit them.
    qputenv("ZAVRO_API_PORT", QByteArray::number(m_backend.port()));
    qputenv("ZAVRO_API_CA_FILE", caFile.toUtf8());
    qputenv("ZAVRO_ECHO_HOST", "127.0.0.1");
    qputenv("ZAVRO_ECHO_HTTP_PORT", QByteArray::number(m_page.port()));
    qputenv("ZAVRO_ECHO_HTTPS_URL",
            QByteArray("https://127.0.0.1:") + QByteArray::number(m_backend.port()) + "/");
    qputenv("ZAVRO_REFERENCE_HOST", "127.0.0.1");
    ASSERT_FALSE(m_backend.echoHost().isEmpty());
    qputenv("ZAVRO_PUBLIC_IP_ECHO_HOST", m_backend.echoHost().toUtf8());
    QFile shipped(programDir() + QStringLiteral("/data/xray_deployment.json"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // Starting from the shipped file keeps every other setting as delivered; only the server
    // address and the tunnel's resolvers move to loopback.
    Json deployment = parseJsonText(shipped.readAll());
    deployment["builtInXray"]["serverAddress"] = "127.0.0.1";
    deployment["tunDnsServers"] = {"127.0.0.53", "127.0.0.54", "::1", "::1"};
    const QString deploymentFile = m_dir.filePath(QStringLiteral("xray_deployment.json"));
    QFile written(deploymentFile);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(QByteArray::fromStdString(deployment.dump()));
    // Closing flushes the text to disk before the program is given the path.
    written.close();
    qputenv("ZAVRO_XRAY_DEPLOYMENT_FILE", deploymentFile.toUtf8());
    // The core's configuration ends up under this directory, and coreSocksPort searches it there,
    // so the two paths must stay the same.
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());

    PreferenceStore::useFileForTesting(m_dir.filePath(QStringLiteral("preferences.json")));
    // The fixture keeps a share of the storage, so a test can still look into it after the program
    // has used it.
    m_secure = std::make_shared<MemorySecureStorage>();
    SecureStore::setStorage(m_secure);

    // The helper service installed as a first start installs it, and this test admitted as the
    // runner it answers.
    ASSERT_TRUE(m_control.RunHelperElevated(u"--install"));
    ASSERT_EQ(helper::WriteInstalledRunnerPath(helper::GetModulePath()), 0u);
}

void RoadTest::TearDown() {
    // The program goes first, while the helper, the stores and the servers it uses still exist.
    m_program.reset();
    // The result is not asserted, so the rest of the clean-up runs even when set-up failed before
    // the service was installed.
    m_control.RunHelperElevated(u"--uninstall");
    SecureStore::setStorage(nullptr);
    PreferenceStore::resetForTesting();
    m_backend.stop();
    m_page.stop();
    m_exit.stop();
    SimMachineTest::TearDown();
}

void RoadTest::startProgram() {
    runner::ProgramParts parts;
    parts.programDir = programDir();
    QString* status = &m_trayStatus;
    std::vector<TrayMenuItem>* items = &m_trayItems;
    // The factory captures pointers to fixture members instead of locals, so it stays valid after
    // startProgram returns.
    parts.makeTray = [status, items](WindowPlatform&) {
        return std::make_unique<RecordingTray>(*status, *items);
    };
    m_program = std::make_unique<runner::Program>(std::move(parts));
    // The window is used only after this check. Before m_program is set, find returns null for
    // every name.
    ASSERT_TRUE(m_program->created());
    m_program->window().show();
}

// The first item with exactly this text is chosen. A disabled item, or one without an action,
// fails the test instead of being skipped.
void RoadTest::chooseTrayItem(const QString& text) {
    QStringList shown;
    for (const TrayMenuItem& item : m_trayItems) {
        shown << item.text;
        if (item.text != text) continue;
        ASSERT_TRUE(item.enabled && item.onClick) << text.toStdString();
        // A copy: choosing an item may rebuild the menu.
        const std::function<void()> choose = item.onClick;
        choose();
        return;
    }
    FAIL() << "no tray item " << text.toStdString() << " in " << shown.join(", ").toStdString();
}

QWidget* RoadTest::waitVisible(const char* name, int limitMs) const {
    QWidget* found = nullptr;
    testing::spinUntil(
        [&] {
            // The lookup is repeated on each poll, because the widget may be created or replaced
            // while the program's events run.
            found = find<QWidget>(name);
            return found && found->isVisible();
        },
        limitMs);
    // The wait's result is dropped and the condition checked once more, so a widget that exists
    // but is hidden comes back as null. Qt counts a widget as visible only when its ancestors are
    // visible as well.
    return found && found->isVisible() ? found : nullptr;
}

void RoadTest::signInByEmailCode(const QString& email) {
    auto* address = qobject_cast<QLineEdit*>(waitVisible("auth_email_field"));
    ASSERT_NE(address, nullptr) << "no sign-in form";
    QTest::keyClicks(address, email);
    auto* requestCode = find<QAbstractButton>("auth_email_code_button");
    QTest::mouseClick(requestCode, Qt::LeftButton);
    // The backend answered once the button counts down to the next request.
    ASSERT_TRUE(testing::spinUntil([&] { return requestCode->text().startsWith("Retry in"); }))
        << requestCode->text().toStdString();
    auto* code = qobject_cast<QLineEdit*>(waitVisible("auth_email_code_field"));
    ASSERT_NE(code, nullptr);
    // The code comes from the backend's start-up output, so no mail has to be read.
    QTest::keyClicks(code, m_backend.emailCode());
    QTest::mouseClick(find<QAbstractButton>("auth_submit_button"), Qt::LeftButton);
    // The hand-off plays, then the home screen takes over.
    ASSERT_NE(waitVisible("home_screen", 60'000), nullptr) << "the home screen did not open";
}

void RoadTest::pickLocation(const QString& name) {
    QWidget* card = waitVisible("home_location_card");
    ASSERT_NE(card, nullptr) << "no location card";
    QTest::mouseClick(card, Qt::LeftButton);
    QWidget* picker = waitVisible("home_location_picker");
    ASSERT_NE(picker, nullptr) << "the picker did not open";
    QStringList titles;
    for (auto* row : picker->findChildren<QWidget*>(QStringLiteral("home_location_row"))) {
        auto* title =
            row->findChild<ui::LineLimitedLabel*>(QStringLiteral("home_location_row_title"));
        // A row without a title label can't be matched by name and is passed over; the titles seen
        // are gathered for the failure message.
        if (!title) continue;
        titles << title->text();
        if (title->text() != name) continue;
        // Closing the picker may delete it during the wait. The guarded pointer turns null then,
        // where a plain one would dangle; a sheet that is only hidden counts as closed too.
        QPointer<QWidget> sheet(picker);
        QTest::mouseClick(row, Qt::LeftButton);
        ASSERT_TRUE(testing::spinUntil([&] { return !sheet || !sheet->isVisible(); }));
        return;
    }
    FAIL() << "no row named " << name.toStdString() << " in " << titles.join(", ").toStdString();
}

void RoadTest::clickConnectButton() {
    auto* button = find<QAbstractButton>("home_connect_button");
    ASSERT_NE(button, nullptr);
    // A disabled button ignores clicks, so clicking too early would do nothing and the failure
    // would show up only in a later wait.
    ASSERT_TRUE(testing::spinUntil([&] { return button->isEnabled(); }));
    QTest::mouseClick(button, Qt::LeftButton);
}

void RoadTest::connectTo(const QString& location) {
    pickLocation(location);
    clickConnectButton();
    ASSERT_NE(waitVisible("home_disconnect_button", 120'000), nullptr) << "not connected";
    // The disconnect button may show while the state is still busy, so the state itself is awaited
    // as well.
    ASSERT_TRUE(waitConnected())
        << find<HomeScreen>("home_screen")->state().state().statusMessage.toStdString();
}

bool RoadTest::waitConnected(int limitMs) const {
    auto* home = find<HomeScreen>("home_screen");
    if (!home) return false;
    // A reference, not a copy: each poll has to see the current fields of the live state.
    const HomeScreenFields& fields = home->state().state();
    return testing::spinUntil([&] { return fields.connected && !fields.busy; }, limitMs);
}

void RoadTest::disconnectFromHome() {
    auto* button = find<QAbstractButton>("home_disconnect_button");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_NE(waitVisible("home_connect_button", 60'000), nullptr) << "still connected";
}

void RoadTest::storeFailoverPreferences(bool autoReconnect, bool killSwitch) {
    // Both saves run side by side; the handles stay in scope until each reports that it is done.
    auto reconnect = testing::start(SettingsStore::instance().saveAutoReconnect(autoReconnect));
    auto kill = testing::start(SettingsStore::instance().saveKillSwitch(killSwitch));
    ASSERT_TRUE(testing::spinUntil([&] { return reconnect->done && kill->done; }));
}

void RoadTest::startConnected(const QString& email, bool autoReconnect, bool killSwitch) {
    // A fatal assertion leaves only the function it is in. These wrappers end the chain at the
    // step that failed, so later steps don't run on a missing window or form.
    ASSERT_NO_FATAL_FAILURE(storeFailoverPreferences(autoReconnect, killSwitch));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(signInByEmailCode(email));
    ASSERT_NO_FATAL_FAILURE(connectTo(QStringLiteral("Germany")));
    // Recording starts after the first connect, so m_statusLines holds only what follows it.
    recordHomeScreen();
}

void RoadTest::recordHomeScreen() {
    auto* home = find<HomeScreen>("home_screen");
    ASSERT_NE(home, nullptr);
    HomeScreenState* state = &home->state();
    // With the state as context object, Qt drops the connection when the state is destroyed. The
    // slot writes to fixture members, which outlive the program.
    QObject::connect(state, &HomeScreenState::changed, state, [this, state] {
        const QString& line = state->state().statusMessage;
        // The signal may fire without a new status line, so direct repeats are merged: A, A, B, A
        // is kept as A, B, A.
        if (m_statusLines.isEmpty() || m_statusLines.last() != line) m_statusLines << line;
    });
    auto* snacks = find<ui::SnackBarHost>("snack_bar");
    ASSERT_NE(snacks, nullptr);
    QObject::connect(snacks, &ui::SnackBarHost::currentChanged, snacks,
                     [this](const QString& text) {
                         // Empty text is left out; unlike status lines, a repeated message is kept
                         // each time.
                         if (!text.isEmpty()) m_snacks << text;
                     });
}

int RoadTest::helperPid() {
    const Json state = sim::snapshot();
    const Json& services = sim::member(state, "services");
    if (!services.is_object() || !services.contains("zavrovpnhelper")) return 0;
    const int pid = services["zavrovpnhelper"].value("pid", 0);
    // The record can name a process that has since died, so the pid is checked against /proc. All
    // failing cases give 0.
    return pid > 0 && !processGone(pid) ? pid : 0;
}

int RoadTest::corePid() {
    const int helper = helperPid();
    if (helper == 0) return 0;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        // Entries such as "self" convert to 0 and are skipped by the pid check below.
        const int pid = processes.next().section('/', -1).toInt();
        std::string name;
        char state = 0;
        int parent = 0;
        // Matching the parent as well as the name leaves out a v2ray that this helper did not
        // start. A process that ends during the scan just fails readStat.
        if (pid > 0 && readStat(pid, &name, &state, &parent) && parent == helper &&
            name == "v2ray" && state != 'Z')
            return pid;
    }
    return 0;
}

void RoadTest::killProcess(int pid) {
    // helperPid and corePid return 0 when they find nothing, and kill with pid 0 would signal the
    // test's own process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(testing::spinUntil([pid] { return processGone(pid); }, 10'000)) << pid;
}

QStringList RoadTest::routesOn(const QString& alias) {
    QStringList prefixes;
    for (const std::string& row : Routes()) {
        // "prefix alias nexthop metric protocol"; the alias may hold spaces.
        const QStringList fields = QString::fromStdString(row).split(' ');
        if (fields.size() < 5) continue;
        if (fields.mid(1, fields.size() - 4).join(' ') == alias) prefixes << fields[0];
    }
    return prefixes;
}

QStringList RoadTest::dnsOn(const QString& alias) {
    QStringList servers;
    for (const std::string& server : sim::dnsServers(alias.toStdString(), 2))
        servers << QString::fromStdString(server);
    return servers;
}

int RoadTest::coreSocksPort() const {
    QDirIterator files(m_dir.filePath(QStringLiteral("data")), {"windows_xray_config.json"},
                       QDir::Files, QDirIterator::Subdirectories);
    // No file means that no connect has written a configuration yet. That, an unreadable file and
    // a configuration without a SOCKS inbound all give 0.
    if (!files.hasNext()) return 0;
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return socksInboundPort(parseJsonText(file.readAll())).value_or(0);
}

std::string RoadTest::getThroughCore(const std::string& path, std::string* error) const {
    const int port = coreSocksPort();
    if (port == 0) {
        if (error) *error = "no core configuration";
        return {};
    }
    return loopback::httpGetViaSocks5(port, "127.0.0.1", m_page.port(), path, error);
}

}  // namespace zavro::e2e
