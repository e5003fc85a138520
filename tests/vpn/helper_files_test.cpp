// The helper readiness checks that read files, on a temporary simulated machine whose program
// folder is the build's.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include "app/core/windows_path.h"
#include "app/routing/built_in_xray_config.h"
#include "platform/sim/machine.h"
#include "platform/sim/temp_machine.h"
#include "platform/win/services.h"
#include "runner/helper_service_control.h"
#include "vpn_controller_fixture.h"

namespace zavro {
namespace {

using testing::VpnControllerTest;

// A plain function, like its counterpart below, so that both can be handed to
// installWindowsPathMapping and taken out again with null pointers.
QString hostToWindows(const QString& native) {
    return QString::fromStdU16String(sim::toWindowsPath(native.toStdString()));
}

QString windowsToHost(const QString& windows) {
    const auto host = sim::toHostPath(windows.toStdU16String());
    // A Windows path with no place on this machine becomes a null string, not an empty path that
    // could be taken for the current folder.
    return host.empty() ? QString() : QString::fromStdString(host.string());
}

// Each test gets a temporary machine, and the controller of the base fixture works on its files
// through the path mapping. A test that installs the helper sets m_installed, which makes the
// destructor take the service off again.
class HelperFilesTest : public VpnControllerTest {
protected:
    HelperFilesTest() {
        // What the runner installs at start, so that Windows paths reach this machine's files.
        installWindowsPathMapping(hostToWindows, windowsToHost);
    }
    ~HelperFilesTest() override {
        // The destructor body runs before m_machine is destroyed, so the helper program and the
        // service it removes still exist at this point.
        if (m_installed) runHelper("--uninstall");
        // The mapping does not belong to this object and would stay in force after it, so it is
        // cleared by hand.
        installWindowsPathMapping(nullptr, nullptr);
    }

    QString programDir() const { return QString::fromStdString(m_machine.programDir().string()); }

    int runHelper(const QString& argument) {
        QProcess helper;
        helper.start(QDir(programDir()).filePath("zavro_vpn_helper.exe"), {argument});
        // A helper that could not be started also ends here, because waitForFinished returns false
        // when no process is running. Callers expect 0, so -1 counts as a failure.
        if (!helper.waitForFinished(60'000)) return -1;
        return helper.exitCode();
    }

    void installHelper() {
        // ASSERT_EQ leaves just this function. On a failed install the flag below stays false and
        // the destructor does not try to uninstall.
        ASSERT_EQ(runHelper("--install"), 0);
        m_installed = true;
    }

    static QString installedHelper() {
        return windowsToHost(QString::fromLatin1(WindowsVpnController::kInstalledHelperPath));
    }

    // A copy of the shipped helper at a Windows path of the machine, changed by `edit`.
    static QString shippedCopy(const QString& windowsPath,
                               const std::function<void(QByteArray&)>& edit) {
        QFile shipped(
            QDir(qEnvironmentVariable("ZV_PROGRAM_DIR")).filePath("zavro_vpn_helper.exe"));
        // EXPECT and not ASSERT, as the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(shipped.open(QIODevice::ReadOnly));
        QByteArray content = shipped.readAll();
        edit(content);
        const QString host = windowsToHost(windowsPath);
        // The folder must be there first: opening a file for writing creates the file but not its
        // parents.
        QDir().mkpath(QFileInfo(host).path());
        QFile copy(host);
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The content is flushed when the QFile is destroyed at the return, so a caller can read
        // or rename the file at once.
        copy.write(content);
        return windowsPath;
    }

    bool needsUpdate(const Json& status) {
        auto outcome = testing::start(controller.helperNeedsUpdate(status));
        EXPECT_TRUE(testing::spinUntil([&] { return outcome->done; }));
        // A task that ended without a value reads as "outdated", so a row that expects false
        // cannot pass by accident.
        return outcome->value.value_or(true);
    }

    sim::TempMachine m_machine{true};
    bool m_installed = false;
};

// Compares file contents by way of the status "path", first over a table and then with the
// installed file changed between checks. A copy differing in one byte or in length is outdated.
// Without a shipped file to compare with, the answer is false, so a missing path does not ask for
// an update.
TEST_F(HelperFilesTest, InstalledCopyIsComparedWithTheShippedOne) {
    installHelper();
    const QString shipped = hostToWindows(QDir(programDir()).filePath("zavro_vpn_helper.exe"));
    EXPECT_EQ(shipped, R"(C:\Program Files\Zavro VPN\zavro_vpn_helper.exe)");

    struct Case {
        const char* name;
        QString shippedPath;
        bool outdated;
    } cases[] = {
        {"same build", shipped, false},
        {"one byte changed",
         shippedCopy(R"(C:\Users\Public\a\zavro_vpn_helper.exe)",
                     [](QByteArray& bytes) { bytes[bytes.size() / 2] = ~bytes[bytes.size() / 2]; }),
         true},
        {"longer file",
         shippedCopy(R"(C:\Users\Public\b\zavro_vpn_helper.exe)",
                     [](QByteArray& bytes) { bytes.append('\0'); }),
         true},
        {"no shipped path", QString(), false},
        {"shipped file missing", R"(C:\Users\Public\c\zavro_vpn_helper.exe)", false},
    };
    for (const auto& c : cases) {
        Json status{{"installed", true}};
        // A null path leaves the key out of the status altogether, which is a different case from
        // a path that leads to no file.
        if (!c.shippedPath.isNull()) status["path"] = c.shippedPath.toStdString();
        EXPECT_EQ(needsUpdate(status), c.outdated) << c.name;
    }

    // Digests are kept between checks: a changed installed file must still be seen, whether
    // it was rewritten in place or replaced by another file with the old modification time.
    const Json current{{"path", shipped.toStdString()}};
    // Fills the kept digests with an equal pair. The steps below mean something only from this
    // state, hence ASSERT.
    ASSERT_FALSE(needsUpdate(current));
    // Flipping all bits of one byte is its own inverse: the first use makes the file differ, the
    // second restores the shipped content. The length stays the same both times.
    const auto changed = [](QByteArray& bytes) { bytes[10] = ~bytes[10]; };
    {
        // Taken before the replacement, so that the new file can be given the same time.
        const QDateTime modified = QFileInfo(installedHelper()).lastModified();
        const QString host = windowsToHost(shippedCopy(R"(C:\Users\Public\d\h.exe)", changed));
        QFile replacement(host);
        // setFileTime needs an open file, and ReadWrite opens it without cutting off the content.
        ASSERT_TRUE(replacement.open(QIODevice::ReadWrite));
        ASSERT_TRUE(replacement.setFileTime(modified, QFileDevice::FileModificationTime));
        replacement.close();
        // The rename puts another file at the installed path with the same length and modification
        // time. A check that went by path, size and time alone would still answer with the kept
        // digest.
        ASSERT_EQ(::rename(host.toLocal8Bit().constData(),
                           installedHelper().toLocal8Bit().constData()),
                  0);
        EXPECT_TRUE(needsUpdate(current)) << "replaced by another file, same time";
    }
    {
        QFile installed(installedHelper());
        ASSERT_TRUE(installed.open(QIODevice::ReadWrite));
        QByteArray bytes = installed.readAll();
        changed(bytes);  // back to the shipped content
        // readAll left the position at the end; without going back, the write would append and
        // double the file.
        installed.seek(0);
        installed.write(bytes);
        // Closed before the check, so that the controller reads the finished content and not a
        // part still in the buffer.
        installed.close();
        EXPECT_FALSE(needsUpdate(current)) << "rewritten in place";
    }

    ASSERT_TRUE(QFile::remove(installedHelper()));
    // The status names the copy with the changed byte, which would be outdated against an
    // installed file. With nothing installed there is nothing to compare, and the answer is false.
    EXPECT_FALSE(needsUpdate(Json{{"path", cases[1].shippedPath.toStdString()}}))
        << "installed file gone";
}

TEST_F(HelperFilesTest, LibXrayIsFoundOnlyUnderTheProgramFolder) {
    const QString found = controller.locateLibXray();
    EXPECT_EQ(hostToWindows(found), R"(C:\Program Files\Zavro VPN\libXray.dll)");

    // The asset folder comes first; a library under the working folder is never taken.
    QTemporaryDir program;
    // Becomes the current folder further down, with a library at a path that would match if the
    // search were relative to it.
    QTemporaryDir working;
    for (const QString& path :
         {program.filePath("libXray.dll"), program.filePath("data/assets/xray/windows/libXray.dll"),
          working.filePath("assets/xray/windows/libXray.dll")}) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // Opening for writing creates an empty file. That is enough, as the library is located
        // here and not loaded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString previous = QDir::currentPath();
    // The current folder belongs to the whole process. Up to the line that puts it back, the
    // checks are EXPECT, so that a failing one does not skip the restore.
    QDir::setCurrent(working.path());
    WindowsVpnSettings settings = testSettings();
    settings.programDir = program.path();
    // The settings go in at construction, so a changed program folder needs another controller.
    WindowsVpnController withAssets(channel, clock, clock, {}, settings);
    EXPECT_EQ(
        withAssets.locateLibXray(),
        QFileInfo(program.filePath("data/assets/xray/windows/libXray.dll")).absoluteFilePath());

    // The current folder still holds a library while the program folder is empty. The error below
    // therefore proves that the working folder is not searched as a last resort.
    QTemporaryDir empty;
    settings.programDir = empty.path();
    WindowsVpnController bare(channel, clock, clock, {}, settings);
    const QString error = thrownText([&] { bare.locateLibXray(); });
    // Restored before the result is judged.
    QDir::setCurrent(previous);
    EXPECT_EQ(error,
              "Не удалось загрузить libXray.dll: unknown error.\n\nПроверьте, что библиотека "
              "включена в сборку и доступна в assets/xray.\n\nДля работы TUN на Windows также "
              "требуется установленный WinTun драйвер:\nhttps://wintun.test/");
}

TEST_F(HelperFilesTest, WintunMustLieBesideTheProgram) {
    LogCapture log;
    controller.requireWintunDll();
    const QString path = QDir(programDir()).filePath("wintun.dll");
    // Comparing the whole list also shows that finding the file logs this one line and nothing
    // else.
    EXPECT_EQ(log.lines(), QStringList{"✅ wintun.dll found at " + path});

    QTemporaryDir empty;
    WindowsVpnSettings settings = testSettings();
    settings.programDir = empty.path();
    WindowsVpnController bare(channel, clock, clock, {}, settings);
    // The message carries the full path that was tried, here inside the empty folder, so the
    // expected text is put together from it.
    EXPECT_EQ(thrownText([&] { bare.requireWintunDll(); }),
              "wintun.dll не найдена по пути " + empty.filePath("wintun.dll") +
                  ".\n\nДля работы TUN-интерфейса на Windows файл wintun.dll должен "
                  "находиться в одной директории с zavro_vpn.exe.\nЗапустите "
                  "tool\\fetch_wintun.ps1 и пересоберите приложение, или скачайте "
                  "wintun.dll с https://wintun.test/");
}

TEST_F(HelperFilesTest, TunPreparationWritesTheControllersAdapterFields) {
    // Values as an earlier connection could have left them. The preparation has to overwrite the
    // alias and also empty the IPv6 range, which a leftover "fd00::1/64" would reveal.
    controller.tunIpv6Cidr = QStringLiteral("fd00::1/64");
    controller.adapterAlias = QStringLiteral("old");
    XrayConfig config = builtInXrayConfig(XrayDeploymentSettings{});
    auto prepared = testing::start(controller.prepareTunConfig(config));
    ASSERT_TRUE(testing::spinUntil([&] { return prepared->done; }));
    // Checked before the fields, so that a failed preparation reports its own error text and not
    // three puzzling differences.
    ASSERT_FALSE(prepared->error) << errorText(prepared->error);
    EXPECT_EQ(controller.adapterAlias, "Zavro VPN");
    EXPECT_EQ(controller.tunIpv4Cidr, "172.19.215.65/30");
    EXPECT_EQ(controller.tunIpv6Cidr, "");
}

// The runner's service control behind the three service methods, answered at once.
class ServiceControlChannel : public MethodChannel {
public:
    // The call is noted before it is carried out, and the answer is given inside the call itself.
    // A method not listed here, such as a health check, is answered as not implemented but still
    // appears in calls.
    void invokeMethod(const std::string& method, ChannelValue, AnswerHandler onAnswer) override {
        calls.push_back(method);
        if (method == "getHelperStatus") {
            onAnswer(ChannelAnswer::success(control.QueryHelperStatus()));
        } else if (method == "startHelperService") {
            onAnswer(ChannelAnswer::success(control.StartHelperServiceIfStopped()));
        } else if (method == "installHelperService") {
            onAnswer(ChannelAnswer::success(control.RunHelperElevated(u"--install")));
        } else if (method == "restartHelperService") {
            onAnswer(ChannelAnswer::success(control.RestartHelperServiceAndWait()));
        } else {
            onAnswer(ChannelAnswer::notImplemented());
        }
    }

    runner::HelperServiceControl control{[] { return win::WString(sim::kProgramFolder); }};
    std::vector<std::string> calls;
};

// Asks the service manager to stop the helper and tells whether the request was accepted. False
// also covers a service that could not be opened.
bool stopHelperService() {
    win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
    win::SC_HANDLE service = win::OpenServiceW(manager, u"ZavroVpnHelper", win::SERVICE_ALL_ACCESS);
    win::SERVICE_STATUS status;
    // ControlService returns once the stop is requested, not when the service has ended, so the
    // caller has to wait for the status to change.
    const bool stopped =
        service && win::ControlService(service, win::SERVICE_CONTROL_STOP, &status);
    if (service) win::CloseServiceHandle(service);
    if (manager) win::CloseServiceHandle(manager);
    return stopped;
}

// Takes one service through its life in order: absent, installed, running, stopped, started again,
// restarted. Every stage builds on the one before it.
TEST_F(HelperFilesTest, ReadinessFollowsTheRealHelperService) {
    ServiceControlChannel service;
    // Real time is used because the helper is a separate process that does not follow a manual
    // clock.
    WindowsVpnController real(service, systemClock(), systemTimers(), {}, testSettings());
    auto ready = [&](QCoro::Task<bool> task) {
        auto outcome = testing::start(std::move(task));
        EXPECT_TRUE(testing::spinUntil([&] { return outcome->done; }, 60'000));
        // A task that failed or ran out of time counts as not ready.
        return outcome->value.value_or(false);
    };

    EXPECT_FALSE(ready(real.isHelperReady())) << "not installed";

    // The elevated installer the runner starts puts the service in place.
    LogCapture installLog;
    // Set before the install starts, so that the destructor cleans up even if the installer fails
    // halfway.
    m_installed = true;
    EXPECT_TRUE(ready(real.installHelperService()));
    EXPECT_TRUE(installLog.contains("🪟 Windows helper installer finished: ok=true, status="));
    EXPECT_TRUE(ready(real.waitForHelperReady(Millis(20'000))));
    // Running where it belongs and the same build: no health request, no start.
    service.calls.clear();
    EXPECT_TRUE(ready(real.isHelperReady()));
    EXPECT_EQ(service.calls, std::vector<std::string>{"getHelperStatus"});

    ASSERT_TRUE(stopHelperService());
    // The stop takes time to complete. A status without the key reads as running, so an incomplete
    // answer does not end the wait early.
    ASSERT_TRUE(testing::spinUntil(
        [&] { return !service.control.QueryHelperStatus().value("running", true); }));
    service.calls.clear();
    EXPECT_TRUE(ready(real.isHelperReady())) << "a stopped helper in place is started";
    EXPECT_EQ(service.calls, (std::vector<std::string>{"getHelperStatus", "startHelperService"}));

    LogCapture log;
    auto restart = testing::start(real.restartHelperService());
    ASSERT_TRUE(testing::spinUntil([&] { return restart->done; }, 60'000));
    EXPECT_FALSE(restart->error) << errorText(restart->error);
    EXPECT_TRUE(log.contains("✅ Windows helper service restarted; libXray runtime reset"));
}

}  // namespace
}  // namespace zavro
