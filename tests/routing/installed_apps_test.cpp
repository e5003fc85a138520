#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/windows_path.h"
#include "app/routing/installed_apps_discovery.h"
#include "app/routing/routing_errors.h"
#include "platform/sim/apps.h"
#include "platform/sim/temp_machine.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

using testing::awaitTask;
using namespace std::chrono_literals;

QString hostToWindows(const QString& native) {
    return QString::fromStdU16String(sim::toWindowsPath(native.toStdString()));
}

// A path with no counterpart on the host comes back as a null string.
QString windowsToHost(const QString& windows) {
    const auto host = sim::toHostPath(windows.toStdU16String());
    return host.empty() ? QString() : QString::fromStdString(host.string());
}

// Encoded in memory, so the same bytes can be registered with a program and compared with what
// discovery returns.
QByteArray pngIcon() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Discovery through the stand-in powershell.exe of a fresh simulated machine.
class WindowsDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { installWindowsPathMapping(hostToWindows, windowsToHost); }
    // The mapping is shared by the whole process, so it has to be taken out again before other
    // tests run.
    void TearDown() override { installWindowsPathMapping(nullptr, nullptr); }

    std::vector<InstalledApp> list() {
        return awaitTask(discovery.listInstalledApps(AppBypassPlatform::windows));
    }
    static QStringList ids(const std::vector<InstalledApp>& apps) {
        QStringList out;
        for (const auto& a : apps) out << a.id;
        return out;
    }
    // Counts runs since the machine was set up, across all listings, not just the last one.
    static int powershellRuns() {
        int runs = 0;
        for (const auto& entry : sim::childLog())
            if (entry.value("program", "") == "powershell") ++runs;
        return runs;
    }

    // Declared ahead of discovery so that it is constructed first and destroyed last.
    sim::TempMachine machine;
    static InstalledAppsSources shortLimit() {
        InstalledAppsSources sources;
        // Keeps the hanging-script test short.
        sources.scriptLimit = 1500ms;
        return sources;
    }

    InstalledAppsDiscovery discovery{shortLimit()};
};

TEST_F(WindowsDiscoveryTest, ZeroOneAndManyProgramsFromBothScripts) {
    EXPECT_EQ(discovery.powershellPath(),
              R"(C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe)");
    EXPECT_TRUE(list().empty());
    // Even a listing that finds nothing takes two runs, one for each script.
    EXPECT_EQ(powershellRuns(), 2) << "both scripts ran through the system folder's stand-in";

    sim::addProgram({R"(C:\Tools\Zeta\zeta.exe)", "Zeta Tool", "", "", true});
    auto one = list();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].name, "Zeta Tool");
    EXPECT_EQ(one[0].detail, QString(R"(C:\Tools\Zeta\zeta.exe)"));
    EXPECT_FALSE(one[0].iconBytes);

    const QByteArray icon = pngIcon();
    // The same executable is registered as a program and as a shortcut below. The two must merge
    // into one entry that takes the shortcut's name.
    sim::addProgram({R"(C:\Apps\Editor\editor.exe)", "Editor (process name)", "",
                     icon.toBase64().toStdString(), true});
    sim::addShortcut("user", "My Editor", R"(C:\Apps\Editor\editor.exe)");
    // Points to a document, not an executable, and must not show up in the list.
    sim::addShortcut("common", "Manual", R"(C:\Apps\Editor\manual.pdf)");
    sim::addProgram({R"(C:\Windows\System32\notepad.exe)", "Notepad", "", "", true});
    // No name is given, so it is derived from the path: the folder below steamapps\common, "Space
    // Game", and not the nearer "bin".
    sim::addProgram({R"(D:\Games\steamapps\common\Space Game\bin\game.exe)", "", "", "", true});
    sim::addProgram({R"(C:\Tools\Beta\beta.exe)", "", "Beta Suite", "", true});
    // Same file as the Zeta program in other letter case. It merges with it, and the entry then
    // carries the shortcut's name and its spelling of the path.
    sim::addShortcut("common", "zeta again", R"(c:\tools\zeta\ZETA.EXE)");

    const auto many = list();
    // Five programs and three shortcuts come down to five entries, sorted by name without regard
    // to case, so "zeta again" follows "Space Game".
    EXPECT_EQ(ids(many),
              (QStringList{R"(C:\Tools\Beta\beta.exe)", R"(C:\Apps\Editor\editor.exe)",
                           R"(D:\Games\steamapps\common\Space Game\bin\game.exe)",
                           R"(c:\tools\zeta\ZETA.EXE)", R"(C:\Windows\System32\notepad.exe)"}));
    EXPECT_EQ(many[0].name, "Beta Suite");
    // Found both ways: the shortcut's name and icon.
    EXPECT_EQ(many[1].name, "My Editor");
    EXPECT_EQ(many[1].iconBytes, icon);
    EXPECT_EQ(many[2].name, "Space Game");
    EXPECT_EQ(many[3].name, "zeta again");
    // The system program comes last although its name sorts first.
    EXPECT_EQ(many[4].name, "Notepad");
    EXPECT_TRUE(many[4].systemApp);

    // Page 0 is raised to 1. The search text is trimmed, ignores case and also looks in the path:
    // "\bin" occurs in no name.
    const InstalledAppsPage byPath =
        awaitTask(discovery.page(AppBypassPlatform::windows, 0, "  SPACE game\\bin "));
    EXPECT_EQ(byPath.page, 1);
    ASSERT_EQ(byPath.items.size(), 1u);
    EXPECT_EQ(byPath.total, 1);
    // A blank search matches everything. A page past the end is empty but still reports the full
    // total.
    const InstalledAppsPage past = awaitTask(discovery.page(AppBypassPlatform::windows, 2, " "));
    EXPECT_TRUE(past.items.empty());
    EXPECT_EQ(past.total, 5);
}

TEST_F(WindowsDiscoveryTest, FailedHungOrGarbledScriptsGiveNoApps) {
    // One program is present throughout, so an empty list below can be put down to the scripts.
    sim::addProgram({R"(C:\Tools\Zeta\zeta.exe)", "Zeta Tool", "", "", true});
    // The final 2 covers both script runs of one listing.
    sim::setStubBehaviour("powershell", {"fail", 1, 0}, 2);
    EXPECT_TRUE(list().empty());
    sim::setStubBehaviour("powershell", {"badjson", 0, 0}, 2);
    EXPECT_TRUE(list().empty());
    // The first script hangs past the limit and is ended; the second still answers.
    sim::setStubBehaviour("powershell", {"hang", 0, 20000}, 1);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(list().size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(ScriptOutput, ObjectsListsAndWhatFailsTheCall) {
    // A lone object counts as a list of one, next to the usual array form.
    EXPECT_EQ(InstalledAppsDiscovery::parseScriptOutput(0, R"({"id":"C:\\a.exe"})").size(), 1u);
    // Entries with a blank or missing id are left out without failing the rest.
    EXPECT_EQ(InstalledAppsDiscovery::parseScriptOutput(0, R"([{"id":" "},{"name":"x"}])").size(),
              0u);
    // A non-zero exit code discards the output even though it is well formed.
    EXPECT_TRUE(InstalledAppsDiscovery::parseScriptOutput(1, R"({"id":"C:\\a.exe"})").empty());
    EXPECT_TRUE(InstalledAppsDiscovery::parseScriptOutput(0, " \r\n").empty());
    EXPECT_TRUE(InstalledAppsDiscovery::parseScriptOutput(0, "[{").empty());
    // Broken JSON gives an empty list, but valid JSON holding something other than an object
    // throws.
    EXPECT_THROW(InstalledAppsDiscovery::parseScriptOutput(0, R"([{"id":"a"}, 3])"),
                 RoutingFormatError);

    const InstalledApp app = InstalledApp::fromMap(Json::parse(
        R"({"id":" ","packageName":"p","appName":"Name","detail":" ","iconBase64":"!!",
            "isSystemApp":true})"));
    EXPECT_EQ(app.id, "") << "a present blank id is not replaced";
    EXPECT_EQ(app.name, "Name");
    EXPECT_FALSE(app.detail);
    EXPECT_FALSE(app.iconBytes);
    EXPECT_TRUE(app.systemApp);
}

// Desktop entries of a fixture tree standing in for the file system's root and HOME.
TEST(LinuxDiscovery, DesktopEntriesOfAFixtureTree) {
    QTemporaryDir root;
    const QString home = root.filePath("home/user");
    // Creates the folders on the way. The assertion inside leaves just the lambda, not the test,
    // when a file cannot be opened.
    auto write = [&](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const QString apps = root.filePath("usr/share/applications/");
    // To reach "xterm" the reader has to pass over env, its assignments and its option, then cut
    // the folder off. The Exec of the later action section must not replace the main one.
    write(apps + "term.desktop",
          "[Desktop Entry]\nType=Application\nName=Terminal\n"
          "Exec=env GDK_BACKEND=x11 LANG=C --verbose /usr/bin/xterm -e %U\nIcon=xterm\n"
          "[Desktop Action new]\nExec=ignored\n");
    // Found in a subfolder. The name given with --command wins over the application id at the end.
    write(apps + "sub/flat.desktop",
          "[Desktop Entry]\nName=Flat\nExec=flatpak run --branch=stable "
          "--command=flat-bin org.example.Flat\n");
    // The quoted path is reduced to its last part and then shortened to "chrome".
    write(apps + "chrome.desktop",
          "[Desktop Entry]\nName=Chrome\nExec=\"/opt/google/google-chrome-stable\" %U\n");
    write(apps + "hidden.desktop", "[Desktop Entry]\nName=Hidden\nExec=secret\nNoDisplay=true\n");
    write(apps + "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nExec=site\n");
    // For snap, options are skipped and the part after the dot is used: "my.tool" becomes "tool".
    write(home + "/.local/share/applications/mine.desktop",
          "[Desktop Entry]\nName=Mine\nExec=snap run --experimental my.tool\n");
    write(root.filePath("usr/share/pixmaps/xterm.png"), pngIcon());

    InstalledAppsSources sources;
    // Both paths point into the fixture, so the entries of the real machine do not get into the
    // result.
    sources.fileSystemRoot = root.path();
    sources.home = home;
    InstalledAppsDiscovery discovery(sources);
    const auto found = awaitTask(discovery.listInstalledApps(AppBypassPlatform::linux));
    QStringList ids;
    // A star marks system apps: entries from usr/share have it, the one from the home folder does
    // not and comes first.
    for (const auto& a : found) ids << a.id + (a.systemApp ? "*" : "");
    EXPECT_EQ(ids, (QStringList{"tool", "chrome*", "flat-bin*", "xterm*"}));
    EXPECT_EQ(found[3].name, "Terminal");
    // The entry says just "xterm"; the picture is found by that name in the pixmaps folder.
    EXPECT_EQ(found[3].iconBytes, pngIcon());

    EXPECT_EQ(InstalledAppsDiscovery::execCommandName("flatpak run org.example.App"), "App");
    // Quotes group words, a backslash keeps a blank inside a word, and, unlike in a POSIX shell,
    // it also escapes a quote within single quotes.
    EXPECT_EQ(InstalledAppsDiscovery::splitExecLine(R"(a "b c" 'd\'e' f\ g)"),
              (QStringList{"a", "b c", "d'e", "f g"}));
}

}  // namespace
}  // namespace zavro
