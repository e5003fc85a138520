// The channel rows that read the machine itself, on a temporary simulated machine.
#include <gtest/gtest.h>

#include <QEvent>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include "app/core/windows_path.h"
#include "app/shell/qt_window_platform.h"
#include "platform/sim/machine.h"
#include "platform/sim/network.h"
#include "platform/sim/temp_machine.h"
#include "platform/win/dwm.h"
#include "platform/win/paths.h"
#include "platform/win/registry.h"
#include "runner/path_seam.h"
#include "runner/runner_window.h"
#include "runner/vpn_channel_dispatcher.h"

namespace zavro::runner {
namespace {

// Leaving out the arguments sends null, as a call without any would. Each call gets its own helper
// side, so nothing carries over through it from one call to the next.
ChannelAnswer callMachine(const std::string& method, const ChannelValue& arguments = nullptr) {
    UnreachableHelperSide helper;
    return HandleVpnChannelCall(helper, method, arguments);
}

// The description differs from the alias, for example "Ethernet adapter" for "Ethernet", so a row
// that reported the wrong one would fail its comparison.
std::uint64_t addInterface(const std::string& alias) {
    sim::InterfaceSpec spec;
    spec.alias = alias;
    spec.description = alias + " adapter";
    return sim::addInterface(spec);
}

TEST(MachineRows, RouteSnapshotListsIpv4FirstWithOnLinkAndUnknownInterfaces) {
    sim::TempMachine machine;
    addInterface("Ethernet");
    // The IPv6 route is added first but expected last, so the order in the answer cannot simply be
    // the order of insertion.
    ASSERT_TRUE(sim::addRoute("::/0", "Ethernet", "fe80::1", 30));
    ASSERT_TRUE(sim::addRoute("0.0.0.0/0", "Ethernet", "192.168.1.1", 25));
    ASSERT_TRUE(sim::addRoute("192.168.1.0/24", "Ethernet", "0.0.0.0", 5));
    ASSERT_TRUE(sim::addRoute("10.9.0.0/16", "Ethernet", "192.168.1.1", 7));
    // A route whose interface has no alias any more.
    sim::updateState([](sim::Json& state) {
        // The state holds the address without its prefix length, hence the match on 10.9.0.0. With
        // its luid replaced, the route must stay in the answer with an empty interface name
        // instead of being dropped.
        for (auto& row : state["routes"])
            if (row.value("dest", "") == "10.9.0.0") row["luid"] = 0xDEAD;
    });

    // This row takes no arguments, and the stray string checks that passing some changes nothing.
    const ChannelAnswer answer = callMachine("getRouteSnapshot", "ignored");
    ASSERT_TRUE(answer.isSuccess());
    const ChannelValue expected = {
        {{"destination", "0.0.0.0/0"},
         {"interface", "Ethernet"},
         {"gateway", "192.168.1.1"},
         {"metric", 25}},
        {{"destination", "192.168.1.0/24"},
         {"interface", "Ethernet"},
         {"gateway", "0.0.0.0"},
         {"metric", 5}},
        {{"destination", "10.9.0.0/16"},
         {"interface", ""},
         {"gateway", "192.168.1.1"},
         {"metric", 7}},
        {{"destination", "::/0"},
         {"interface", "Ethernet"},
         {"gateway", "fe80::1"},
         {"metric", 30}},
    };
    EXPECT_EQ(answer.value, expected);

    // A family whose table cannot be read contributes nothing; the other is still listed.
    sim::setFault("GetIpForwardTable2", 8, 1);
    // The single fault hits the IPv4 read, so its three routes vanish and only ::/0 remains, while
    // the call still counts as a success.
    const ChannelAnswer partial = callMachine("getRouteSnapshot");
    ASSERT_TRUE(partial.isSuccess());
    ASSERT_EQ(partial.value.size(), 1u);
    EXPECT_EQ(partial.value[0]["destination"], "::/0");
}

TEST(MachineRows, DnsSnapshotListsAdaptersWithServersOnce) {
    sim::TempMachine machine;
    addInterface("Ethernet");
    addInterface("Wi-Fi");
    // This adapter gets no DNS servers and must therefore be missing from the answer, not listed
    // with an empty array.
    addInterface("Silent");
    ASSERT_TRUE(sim::setDnsServers("Ethernet", win::kAfInet, {"192.168.1.1"}));
    // The two families are set separately but must be merged into one Ethernet entry, with the
    // IPv4 server first.
    ASSERT_TRUE(sim::setDnsServers("Ethernet", win::kAfInet6, {"2001:db8::53"}));
    ASSERT_TRUE(sim::setDnsServers("Wi-Fi", win::kAfInet, {"1.1.1.1", "8.8.8.8"}));

    const ChannelAnswer answer = callMachine("getDnsSnapshot");
    ASSERT_TRUE(answer.isSuccess());
    const ChannelValue expected = {
        {{"interface", "Ethernet"}, {"servers", {"192.168.1.1", "2001:db8::53"}}},
        {{"interface", "Wi-Fi"}, {"servers", {"1.1.1.1", "8.8.8.8"}}},
    };
    EXPECT_EQ(answer.value, expected);

    sim::setFault("GetAdaptersAddresses", 8, 1);
    // A failed adapter read gives an empty array, not null, so the caller can go through the
    // answer without a special case.
    EXPECT_EQ(callMachine("getDnsSnapshot").value, ChannelValue::array());
}

TEST(MachineRows, AdapterStatsKeepWideCountersAndAnswerTheLookupCode) {
    sim::TempMachine machine;
    addInterface("Zavro VPN");
    // This is 4294967301, just past what 32 bits can hold. A counter cut to 32 bits would read 5.
    const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
    ASSERT_TRUE(sim::addTraffic("Zavro VPN", big, 1234));

    const ChannelAnswer stats = callMachine("getAdapterStats", {{"alias", "Zavro VPN"}});
    ASSERT_TRUE(stats.isSuccess());
    EXPECT_EQ(stats.value, (ChannelValue{{"interface", "Zavro VPN"},
                                         {"receivedBytes", static_cast<std::int64_t>(big)},
                                         {"sentBytes", 1234}}));

    struct Case {
        ChannelValue arguments;
        int code;
    };
    // Missing arguments, a missing alias and an alias that is not a string share one code. The
    // last case differs from the real alias only in its capitals and is not found, so the lookup
    // is case-sensitive.
    const Case failures[] = {
        {nullptr, 87},
        {{{"name", "Zavro VPN"}}, 87},
        {{{"alias", 7}}, 87},
        {{{"alias", "zavro vpn"}}, static_cast<int>(win::ERROR_NOT_FOUND)},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.arguments.dump());
        EXPECT_EQ(callMachine("getAdapterStats", c.arguments).error,
                  (ChannelError{"ADAPTER_STATS_ERROR", "Failed to read adapter counters", c.code}));
    }
}

// The answer changes within one test, so elevation has to be read on each call and not remembered
// from the first.
TEST(MachineRows, IsAdministratorFollowsElevation) {
    sim::TempMachine machine;
    EXPECT_EQ(callMachine("isAdministrator").value, false);
    machine.setElevated(true);
    EXPECT_EQ(callMachine("isAdministrator").value, true);
}

// The stand-in started elevated writes its raw command line and elevation beside the machine.
TEST(MachineRows, RestartAsAdministratorStartsTheProgramElevatedWithQuotedArguments) {
    sim::TempMachine machine;
    // The probe is looked up beside the running test binary, so it must be built into the same
    // folder, and the current directory does not matter.
    const std::filesystem::path probe =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "runner_elevation_probe";
    // The channel call carries a Windows path, so the host path is converted before it is sent.
    const std::string executable = win::WideToUtf8(win::HostPathToWindows(probe));
    const std::filesystem::path out = machine.root() / "probe.txt";

    // Each argument tests one rule: --repair needs no quotes, the path has spaces and does, the
    // number 5 is not a string and is left out, and inner quotes get a backslash.
    const ChannelValue arguments = {
        {"executable", executable},
        {"arguments", {"--repair", "C:\\Program Files\\Zavro VPN\\data", 5, "say \"hi\""}}};
    ASSERT_EQ(callMachine("restartAsAdministrator", arguments).value, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 10000));
    QFile file(QString::fromStdString(out.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(written.startsWith("elevated\n")) << written.toStdString();
    // The expected ending begins with the quote that closes the program path, so it also shows
    // that the path itself was quoted. Nothing stands between the data path and the last argument,
    // where 5 would have been.
    EXPECT_TRUE(written.endsWith(QString::fromStdString(
        "\" --repair \"C:\\Program Files\\Zavro VPN\\data\" \"say \\\"hi\\\"\"")))
        << written.toStdString();

    sim::setFault("ElevationPrompt", 1223, 1);
    // A failure at the elevation prompt is answered with false, not with a channel error.
    EXPECT_EQ(callMachine("restartAsAdministrator", arguments).value, false);
    // Null arguments, a missing executable and an executable that is not a string are each refused
    // with the same false.
    const ChannelValue refused[] = {nullptr, {{"arguments", {"x"}}}, {{"executable", 1}}};
    for (const auto& bad : refused)
        EXPECT_EQ(callMachine("restartAsAdministrator", bad).value, false) << bad.dump();
}

// Writes the value, or deletes it when given nullopt so that a test can cover its absence. It
// needs a live TempMachine, whose registry it changes. A failed ASSERT here leaves only this
// helper, and the calling test carries on.
void setLightTheme(std::optional<win::DWORD> value) {
    win::HKEY key = nullptr;
    ASSERT_EQ(
        win::RegCreateKeyExW(win::HKEY_CURRENT_USER,
                             u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                             0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
        0);
    if (value) {
        win::RegSetValueExW(key, u"AppsUseLightTheme", 0, win::REG_DWORD,
                            reinterpret_cast<const win::BYTE*>(&*value), 4);
    } else {
        win::RegDeleteValueW(key, u"AppsUseLightTheme");
    }
    win::RegCloseKey(key);
}

TEST(RunnerWindowTheme, TitleBarFollowsTheLightThemeValueAtCreationAndThemeChanges) {
    sim::TempMachine machine;
    MainWindowHost host;
    host.setWindowTitle("Zavro VPN");
    QtWindowPlatform platform(&host);

    // The value is written before Create() because the title bar takes its first colour at
    // creation: 0 here means dark mode 1.
    setLightTheme(0);
    RunnerWindow window(&host, platform);
    ASSERT_TRUE(window.Create());
    EXPECT_EQ(win::GetSimWindowState(window.handle()).immersiveDarkMode, 1);

    setLightTheme(1);
    EXPECT_EQ(win::GetSimWindowState(window.handle()).immersiveDarkMode, 1);  // not yet
    QEvent themeChange(QEvent::ThemeChange);
    // sendEvent delivers the event before it returns, so the new state can be checked on the next
    // line without waiting.
    QCoreApplication::sendEvent(&host, &themeChange);
    EXPECT_EQ(win::GetSimWindowState(window.handle()).immersiveDarkMode, 0);

    setLightTheme(std::nullopt);
    QCoreApplication::sendEvent(&host, &themeChange);
    // A missing value counts as light, so the title bar stays out of dark mode.
    EXPECT_EQ(win::GetSimWindowState(window.handle()).immersiveDarkMode, 0);
}

TEST(RunnerWindowRecord, FollowsTheQtWindowAndRegistrationCanFail) {
    sim::TempMachine machine;
    MainWindowHost host;
    host.setWindowTitle("Zavro VPN");
    QtWindowPlatform platform(&host);
    RunnerWindow window(&host, platform);
    ASSERT_TRUE(window.Create());
    // The state is fetched again at each use, since a copy taken once would not show the later
    // changes to the window.
    auto state = [&] { return win::GetSimWindowState(window.handle()); };
    EXPECT_TRUE(state().exists);
    EXPECT_FALSE(state().visible);  // hidden until the application shows it

    host.show();
    EXPECT_TRUE(state().visible);
    // The Cyrillic title checks that a later change reaches the window record and that text
    // outside ASCII survives the conversion.
    host.setWindowTitle("Завро VPN");
    win::WCHAR title[64] = {};
    win::GetWindowTextW(window.handle(), title, 64);
    EXPECT_EQ(std::u16string(title), u"Завро VPN");
    host.showMinimized();
    EXPECT_TRUE(state().minimized);
    host.hide();
    EXPECT_FALSE(state().visible);

    sim::setFault("RegisterTopLevelWindow", 8, 1);
    MainWindowHost other;
    RunnerWindow refused(&other, platform);
    // When registration fails, Create() reports it through its result, so callers have to check
    // that before using the window.
    EXPECT_FALSE(refused.Create());
}

TEST(RunnerPathSeam, ProgramFolderFilesTakeTheirInstalledWindowsPath) {
    sim::TempMachine machine;
    InstallMachinePathMapping();
    // The path is normalised first because the mapping back is compared as text, where a leftover
    // dot segment would count as a difference.
    const QString native =
        QString::fromStdString((machine.programDir() / "libXray.dll").lexically_normal().string());
    EXPECT_EQ(toWindowsPath(native), "C:\\Program Files\\Zavro VPN\\libXray.dll");
    EXPECT_EQ(fromWindowsPath("C:\\Program Files\\Zavro VPN\\libXray.dll"), native);
    // There is no fixture here to undo the mapping, so the test clears it itself before the
    // machine goes away.
    installWindowsPathMapping(nullptr, nullptr);
}

}  // namespace
}  // namespace zavro::runner
