// The stand-in netsh, powershell and reg programs started as real children, and zavro_sim.

#include <cstdio>
#include <memory>

#include "platform/sim/registry_state.h"
#include "sim_test_support.h"

namespace zavro::sim::test {
namespace {

using namespace zavro::win;

const std::u16string kNetsh = u"C:\\Windows\\System32\\netsh.exe ";

// Returns what the command writes to standard output; callers add 2>&1 when they need error text
// too. If popen fails, the loop ends at once and the result is empty. The exit status is dropped,
// so tests that need it use ::system.
std::string capture(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
    return out;
}

TEST(SimStubs, NetshSetsTheAddressAndZavroSimShowsIt) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    // Gives the tunnel an older address first, so the check below can tell replacing from adding.
    replaceAddresses("zavro_vpn-tun", kAfInet, "169.254.10.10", 16);
    const std::u16string args =
        u"interface ipv4 set address name=zavro_vpn-tun source=static address=10.66.0.2 "
        u"mask=255.255.255.0 gateway=none";
    ASSERT_EQ(runChild(kNetsh + args).exitCode, 0u);

    const std::string shown = capture((machine.programDir() / "zavro_sim").string() + " show 2>&1");
    EXPECT_NE(shown.find("address 10.66.0.2/24"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("169.254.10.10"), std::string::npos) << shown;
    const Json log = childLog();
    ASSERT_FALSE(log.empty());
    // zavro_sim ran later but was started by popen, not CreateProcessW, so the netsh line is still
    // the last entry.
    EXPECT_EQ(log.back().value("command_line", ""),
              "C:\\Windows\\System32\\netsh.exe " + WideToUtf8(args));
}

TEST(SimStubs, NetshDnsFormsAndFailures) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    InterfaceSpec spaced;
    // The spaces force the quoted name="..." form in the commands below.
    spaced.alias = "Zavro VPN 2";
    addInterface(spaced);
    struct Case {
        std::u16string args;
        DWORD exitCode;
    };
    const std::vector<Case> cases = {
        {u"interface ipv4 set dnsservers name=\"Zavro VPN 2\" static 10.66.0.1 primary validate=no",
         0},
        {u"interface ipv4 add dnsservers name=\"Zavro VPN 2\" 1.1.1.1 index=2 validate=no", 0},
        {u"interface ipv4 add dnsservers name=\"Zavro VPN 2\" 8.8.8.8 index=2 validate=no", 0},
        {u"interface ipv6 set dnsservers name=\"Zavro VPN 2\" static 2606:4700:4700::1111 primary "
         u"validate=no",
         0},
        {u"interface ipv6 set dnsservers name=\"Zavro VPN 2\" dhcp", 0},
        {u"interface ipv6 add address interface=\"Zavro VPN 2\" address=fd00::2/64", 0},
        {u"interface ipv4 set dnsservers name=nowhere static 10.66.0.1 primary validate=no", 1},
        {u"interface ipv4 set address name=nowhere source=static address=10.0.0.2 "
         u"mask=255.255.255.0 gateway=none",
         1},
        {u"interface ipv4 set address name=zavro_vpn-tun source=static address=10.0.0.2 "
         u"mask=255.0.255.0 gateway=none",
         1},
        {u"interface ipv4 show config", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runChild(kNetsh + c.args).exitCode, c.exitCode) << WideToUtf8(c.args);
    }
    EXPECT_EQ(dnsServers("Zavro VPN 2", kAfInet),
              (std::vector<std::string>{"10.66.0.1", "8.8.8.8", "1.1.1.1"}));
    // The IPv6 server set earlier was removed by the "dhcp" form, which left the IPv4 list alone.
    EXPECT_TRUE(dnsServers("Zavro VPN 2", kAfInet6).empty());

    machine.setElevated(false);
    EXPECT_EQ(runChild(kNetsh + u"interface ipv4 set dnsservers name=zavro_vpn-tun dhcp").exitCode,
              1u);
}

TEST(SimStubs, BehaviourSwitches) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    // The same command is used throughout, so differing results come from the behaviour switches
    // alone.
    const std::u16string set =
        kNetsh +
        u"interface ipv4 set dnsservers name=zavro_vpn-tun static 10.66.0.1 primary validate=no";

    setStubBehaviour("netsh", {"fail", 1, 0}, 1);
    EXPECT_EQ(runChild(set).exitCode, 1u);
    EXPECT_TRUE(dnsServers("zavro_vpn-tun", kAfInet).empty());

    // The dangerous combination for a caller: exit code 0 although nothing changed. Only reading
    // the DNS servers back reveals it.
    setStubBehaviour("netsh", {"noop", 1, 0}, 1);
    EXPECT_EQ(runChild(set).exitCode, 0u);
    EXPECT_TRUE(dnsServers("zavro_vpn-tun", kAfInet).empty());

    setStubBehaviour("netsh", {"hang", 0, 3000}, 1);
    // The child hangs for 3000 ms against a wait of 50 ms. runChild does not end it on a timeout;
    // it only closes its handles.
    EXPECT_EQ(runChild(set, 50).wait, WAIT_TIMEOUT);

    // The three switches were set for one run apiece, so this fourth run behaves normally and the
    // server finally appears.
    EXPECT_EQ(runChild(set).exitCode, 0u) << "switches run out";
    EXPECT_EQ(dnsServers("zavro_vpn-tun", kAfInet), std::vector<std::string>{"10.66.0.1"});
}

TEST(SimStubs, PowerShellSetsDnsServersWithQuotedAliases) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    InterfaceSpec quoted;
    quoted.alias = "Zavro VPN o'brien";
    addInterface(quoted);
    // The prefix leaves the double quote after -Command open; the text appended to it has to close
    // it.
    const std::u16string prefix =
        u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe -NoProfile "
        u"-NonInteractive -ExecutionPolicy Bypass "
        u"-Command \"Set-DnsClientServerAddress -InterfaceAlias ";
    // Inside a single-quoted PowerShell string two apostrophes stand for one, so 'Zavro VPN
    // o''brien' names the adapter "Zavro VPN o'brien".
    EXPECT_EQ(runChild(prefix + u"'Zavro VPN o''brien' -AddressFamily IPv6 -ServerAddresses "
                                u"@('2606:4700:4700::1111','2606:4700:4700::1001')\"")
                  .exitCode,
              0u);
    EXPECT_EQ(dnsServers("Zavro VPN o'brien", kAfInet6),
              (std::vector<std::string>{"2606:4700:4700::1111", "2606:4700:4700::1001"}));
    InterfaceSpec typographic;
    // The bytes are U+2019 in UTF-8. The literal is split because the "b" of "brien" would
    // otherwise be read as another hex digit of the last escape.
    typographic.alias =
        "Zavro VPN o\xE2\x80\x99"
        "brien";
    addInterface(typographic);
    // PowerShell also accepts curly quotes as string delimiters. The doubled U+2019 yields one
    // such character, which matches the alias, and the single one ends the string.
    EXPECT_EQ(runChild(prefix + u"\u2018Zavro VPN o\u2019\u2019brien\u2019 -AddressFamily IPv4 "
                                u"-ServerAddresses @('1.1.1.1')\"")
                  .exitCode,
              0u)
        << "typographic quotes are quotes";
    EXPECT_EQ(dnsServers(typographic.alias, kAfInet), std::vector<std::string>{"1.1.1.1"});
    EXPECT_EQ(runChild(prefix + u"'nowhere' -AddressFamily IPv4 -ServerAddresses @('1.1.1.1')\"")
                  .exitCode,
              1u);
}

TEST(SimStubs, RegPrintsAndChangesValuesAsRegExeDoes) {
    TempMachine machine;
    const std::string reg = (machine.programDir() / "system32/reg.exe").string();
    const std::string run = "\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\"";
    EXPECT_NE(
        capture(reg + " query " + run + " /v \"Zavro VPN\" 2>&1")
            .find("ERROR: The system was unable to find the specified registry key or value."),
        std::string::npos);
    // The value passes through C++ escapes and then shell quoting. The shell turns \" into a plain
    // quote, so the quotes around the path become part of the stored data, as the query below
    // shows.
    EXPECT_EQ(capture(reg + " add " + run +
                      " /v \"Zavro VPN\" /t REG_SZ /d \"\\\"C:\\Program Files\\Zavro "
                      "VPN\\zavro_vpn.exe\\\"\" /f"),
              "The operation completed successfully.\r\n");
    // The short root HKCU is printed in its long form, and lines end in CRLF.
    EXPECT_EQ(capture(reg + " query " + run + " /v \"Zavro VPN\""),
              "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\r\n"
              "    Zavro VPN    REG_SZ    \"C:\\Program Files\\Zavro VPN\\zavro_vpn.exe\"\r\n\r\n");
    const std::string approved =
        "\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run\"";
    capture(reg + " add " + approved +
            " /v \"Zavro VPN\" /t REG_BINARY /d 020000000000000000000000 /f");
    EXPECT_NE(capture(reg + " query " + approved + " /v \"Zavro VPN\"")
                  .find("    Zavro VPN    REG_BINARY    020000000000000000000000\r\n"),
              std::string::npos);
    // ::system returns 0 only when the command succeeded. Deleting the same value again must fail,
    // which proves that the first delete removed it.
    EXPECT_EQ(::system((reg + " delete " + run + " /v \"Zavro VPN\" /f >/dev/null").c_str()), 0);
    EXPECT_NE(::system((reg + " delete " + run + " /v \"Zavro VPN\" /f 2>/dev/null").c_str()), 0);

    setStubBehaviour("reg", {"fail", 1, 0}, 1);
    EXPECT_EQ(capture(reg + " add " + run + " /v X /d y /f 2>&1"), "ERROR: Access is denied.\r\n");
    // The switch was used up by the previous command, so this refusal is the tool's own answer for
    // HKLM.
    EXPECT_EQ(capture(reg + " add \"HKLM\\SOFTWARE\\Zavro\" /v X /d y /f 2>&1"),
              "ERROR: Access is denied.\r\n");
}

TEST(SimProcess, CommandLineSplitsAsWindowsDoes) {
    struct Case {
        std::u16string line;
        std::vector<std::u16string> args;
    };
    // Backslashes are special only in front of a quote: c\\d keeps both, while the two before the
    // closing quote in "e\\" become one. Quotes in the middle of an argument are dropped but keep
    // its spaces together, and "" remains as an empty argument.
    const std::vector<Case> cases = {
        {u"netsh.exe interface ipv4", {u"netsh.exe", u"interface", u"ipv4"}},
        {u"\"C:\\Program Files\\a.exe\" x", {u"C:\\Program Files\\a.exe", u"x"}},
        {u"p name=\"zavro vpn 2\" static", {u"p", u"name=zavro vpn 2", u"static"}},
        {u"p \"a\\\"b\" c\\\\d \"e\\\\\"", {u"p", u"a\"b", u"c\\\\d", u"e\\"}},
        {u"p \"\" x", {u"p", u"", u"x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.args) << WideToUtf8(c.line);
}

TEST(SimProcess, MissingProgramAnswersFileNotFound) {
    TempMachine machine;
    std::u16string line = u"C:\\Windows\\System32\\nothing.exe x";
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    // The application name is null, so the program is taken from the start of the command line.
    EXPECT_FALSE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace zavro::sim::test

namespace zavro::sim::test {
namespace {

TEST(SimTool, PreparesPhysicalAndForeignAdapters) {
    TempMachine machine;
    const std::string tool = (machine.programDir() / "zavro_sim").string();
    ASSERT_EQ(::system((tool + " add-physical >/dev/null").c_str()), 0);
    ASSERT_EQ(::system((tool + " add-foreign-vpn --metric 3 >/dev/null").c_str()), 0);
    ASSERT_EQ(::system((tool + " add-route 203.0.113.0/24 Ethernet 192.168.1.1 1 3").c_str()), 0);
    const Json state = snapshot();
    std::vector<std::string> routes;
    // Reads the stored JSON directly instead of the forward table, so the expected texts carry no
    // adapter alias.
    for (const Json& r : member(state, "routes")) {
        routes.push_back(r.value("dest", "") + "/" + std::to_string(r.value("prefix", 0)) + " " +
                         r.value("next_hop", "") + " " + std::to_string(r.value("metric", 0)));
    }
    // Routes stay in the order they were added: the metric 25 route comes before the foreign one
    // with metric 3.
    EXPECT_EQ(routes, (std::vector<std::string>{"0.0.0.0/0 192.168.1.1 25", "0.0.0.0/0 10.8.0.1 3",
                                                "203.0.113.0/24 192.168.1.1 1"}));
    EXPECT_EQ(dnsServers("Ethernet", win::kAfInet), std::vector<std::string>{"192.168.1.1"});
    ASSERT_EQ(::system((tool + " clear").c_str()), 0);
    EXPECT_TRUE(member(snapshot(), "interfaces").empty());
    EXPECT_FALSE(member(snapshot(), "mounts").empty()) << "mounts survive clear";
}

}  // namespace
}  // namespace zavro::sim::test
