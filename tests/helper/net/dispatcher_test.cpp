/*
 * Pins down the helper's text protocol and its rule for admitting callers. Each Dispatcher test
 * sends requests of the form "name|field|field" through DispatchPipeCommand and compares the whole
 * reply, "OK|count" or "ERR|code" with an optional detail. The core and the app policy are fakes
 * whose counters the tests read, while routes act on the simulated machine. Requests within a test
 * build on each other, so their order matters. The CallerCheck test writes real files and asks the
 * installed policy about several paths to them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_helper_services.h"
#include "helper/caller_check.h"
#include "helper/command_dispatcher.h"
#include "helper/helper_timings.h"
#include "helper/tunnel_adapters.h"
#include "sim_fixture.h"

using namespace zavro;
using namespace zavro::helper;
using zavro::helper::testing::FakeAppPolicy;
using zavro::helper::testing::FakeXrayHost;
using zavro::helper::testing::SimMachineTest;

namespace {

class Dispatcher : public SimMachineTest {
protected:
    std::string Send(const WString& request) {
        // The clock moves by one per request, so a tick equal to m_now can only come from the
        // latest one.
        ++m_now;
        return WideToUtf8(DispatchPipeCommand(request, m_context));
    }

    FakeXrayHost m_xray;
    FakeAppPolicy m_policy;
    uint64_t m_now = 1000;
    // Declared last because members are initialised in order of declaration, and the context is
    // built from the ones above.
    DispatcherContext m_context{m_xray, m_policy, [this] { return m_now; }};
};

// Names must match exactly, with no trimming and no change of case, and surplus fields are
// ignored. An unknown name and a missing required field both give 87, the Windows code for an
// invalid parameter. The country list may be left out and counts as empty, but the tunnel commands
// need an adapter name.
TEST_F(Dispatcher, NamesFieldCountsAndEmptyRequests) {
    struct Case {
        const char16_t* request;
        const char* reply;
    } cases[] = {
        {u"health", "OK|0"},
        {u"health|extra|fields", "OK|0"},
        {u"Health", "ERR|87"},
        {u"|health", "ERR|87"},
        {u" health", "ERR|87"},
        {u"unknown", "ERR|87"},
        {u"ensureWintunAdapter", "ERR|87"},
        {u"startXray|C:\\x\\libXray.dll|C:\\x\\config.json", "ERR|87"},
        {u"applyTunRoutes", "ERR|87"},
        {u"removeTunRoutes", "ERR|87"},
        {u"applyAppBypassPolicy", "ERR|87"},
        {u"stopXray", "OK|0"},
        {u"applyCountryBypassRoutes", "OK|0"},
        {u"removeCountryBypassRoutes", "OK|0"},
        {u"removeAppBypassPolicy", "OK|0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Send(c.request), c.reply) << WideToUtf8(c.request);
    // The startXray row was one field short, so it must not have reached the core.
    EXPECT_TRUE(m_xray.starts.empty());

    // An empty message is answered without touching the last-command tick.
    const uint64_t tick = m_xray.tick;
    EXPECT_EQ(Send(u""), "ERR|87|empty command");
    EXPECT_EQ(m_xray.tick, tick);
    EXPECT_EQ(Send(u"|"), "ERR|87");  // one empty field: a request with an unknown name
    EXPECT_EQ(m_xray.tick, m_now);
}

TEST_F(Dispatcher, XrayErrorTextRidesOnLaterFailuresUntilTheNextStart) {
    EXPECT_EQ(Send(u"startXray|C:\\fail\\libXray.dll|C:\\c.json|C:\\data"),
              "ERR|31|{\"success\":false,\"error\":\"listen/failed again\"}");
    // The stored text is added to a failure that has nothing to do with the core. The successful
    // health reply that follows neither shows it nor clears it.
    EXPECT_EQ(Send(u"nothing"), "ERR|87|{\"success\":false,\"error\":\"listen/failed again\"}");
    EXPECT_EQ(Send(u"health"), "OK|0");
    EXPECT_EQ(Send(u"startXray|C:\\ok\\libXray.dll|C:\\c.json|C:\\data"), "OK|0");
    EXPECT_EQ(Send(u"nothing"), "ERR|87");
    // The failed start is recorded as well, so the good one is at index 1.
    ASSERT_EQ(m_xray.starts.size(), 2u);
    EXPECT_EQ(m_xray.starts[1].data, u"C:\\data");
}

TEST_F(Dispatcher, RouteCommandsReplyWithCountsAndDetails) {
    EXPECT_EQ(Send(u"applyTunRoutes|Zavro VPN||10.66.0.1|10.66.0.2/24|"),
              "OK|2|tun-ipv4=10.66.0.2/24;tun-ipv6=disabled;dns=verified");
    // Without an address field the command still succeeds, and the detail reports an empty
    // tun-ipv4.
    EXPECT_EQ(Send(u"applyTunRoutes|Zavro VPN"), "OK|2|tun-ipv4=;tun-ipv6=disabled;dns=verified");
    // An IPv4 prefix ends at 32, so /33 is rejected; the blank entry in the bypass list is not
    // what fails.
    EXPECT_EQ(
        Send(u"applyTunRoutes|Zavro VPN|203.0.113.0/24,,198.51.100.0/24|10.66.0.1|10.66.0.2/33"),
        "ERR|87|tun-ipv4-failed:87");
    // An adapter other than the tunnel's is refused with 5, the Windows code for access denied.
    EXPECT_EQ(Send(u"applyTunRoutes|Ethernet"), "ERR|5");
    EXPECT_EQ(Send(u"applyCountryBypassRoutes|203.0.113.0/24,,bogus,198.51.100.0/24"), "OK|2");
    // Blank and malformed entries are skipped, leaving two. Repeating the command gives the same
    // count, so routes already present are no error.
    EXPECT_EQ(Send(u"applyCountryBypassRoutes|203.0.113.0/24,,bogus,198.51.100.0/24"), "OK|2");
    // Removal is stricter than applying: one malformed entry fails the request.
    EXPECT_EQ(Send(u"removeCountryBypassRoutes|203.0.113.0/24,bogus,198.51.100.0/24"), "ERR|87");
    EXPECT_EQ(Send(u"removeTunRoutes|Zavro VPN|"), "OK|2");
    EXPECT_EQ(m_xray.stops, 1);  // removing the tunnel routes ends the core
    // Nothing is left to remove, and that counts as success with a count of 0.
    EXPECT_EQ(Send(u"removeTunRoutes|Zavro VPN"), "OK|0");
}

TEST_F(Dispatcher, AppPolicyCommands) {
    EXPECT_EQ(Send(u"applyAppBypassPolicy|{\"enabled\":true,\"invalid\":1}"),
              "ERR|87|apps must be an array of full executable paths");
    EXPECT_EQ(Send(u"applyAppBypassPolicy|{\"enabled\":true}"),
              "OK|2|wfp-app-identity-filters;mode=bypassSelected;identity-validated");
    EXPECT_EQ(Send(u"removeAppBypassPolicy"), "OK|2");
    EXPECT_EQ(Send(u"removeAppBypassPolicy"), "OK|0");
    m_policy.sessionOpen = true;
    m_policy.closeCode = 0x80320001;
    // The code is printed as an unsigned decimal: 0x80320001 is 2150760449, where a signed value
    // would come out negative.
    EXPECT_EQ(Send(u"removeAppBypassPolicy"), "ERR|2150760449");
    EXPECT_EQ(Send(u"cleanup"), "OK|0");
    // Three removal commands and the cleanup make four; cleanup therefore removes the policy too.
    EXPECT_EQ(m_policy.removals, 4);
}

TEST_F(Dispatcher, LongDetailsAreCut) {
    m_xray.lastError = WString(5000, u'e');
    const std::string reply = Send(u"unknown");
    // The limit applies to the detail alone: 5000 characters are cut to 4000, and the seven of
    // "ERR|87|" come on top.
    EXPECT_EQ(reply.size(), std::string("ERR|87|").size() + 4000);
}

using CallerCheck = SimMachineTest;

TEST_F(CallerCheck, AdmitsTheRecordedRunnerAndTheHelperByFileIdentity) {
    EXPECT_TRUE(ReadInstalledRunnerPath().empty());
    // With no runner recorded, the policy holds just the helper's own executable.
    EXPECT_EQ(InstalledCallerPolicy().allowedExecutables, std::vector<WString>{GetModulePath()});
    // The runner, a hard link to it, and a copy of it at a look-alike path, all in the test's
    // machine (the program folder is the build's).
    const WString runner = u"C:\\Apps\\Zavro VPN\\zavro_vpn.exe";
    const std::filesystem::path host = sim::toHostPath(runner);
    const std::filesystem::path lookAlike = sim::toHostPath(u"C:\\Users\\me\\zavro_vpn.exe");
    std::filesystem::create_directories(host.parent_path());
    std::filesystem::create_directories(lookAlike.parent_path());
    std::ofstream(host) << "runner";
    std::filesystem::copy_file(host, lookAlike);
    // The link shares the runner's file identity under another name, while the copy has the same
    // content and file name but its own identity. Only the link may be admitted.
    std::filesystem::create_hard_link(host, host.parent_path() / "linked.exe");
    ASSERT_EQ(WriteInstalledRunnerPath(runner), 0u);

    const CallerPolicy policy = InstalledCallerPolicy();
    const struct {
        const char16_t* executable;
        bool admitted;
    } cases[] = {
        {u"c:\\apps\\zavro vpn\\ZAVRO_VPN.EXE", true},
        {u"\\\\?\\C:\\Apps\\Zavro VPN\\zavro_vpn.exe", true},
        {u"C:\\Apps\\Zavro VPN\\linked.exe", true},
        {u"C:\\Users\\me\\zavro_vpn.exe", false},
        {u"C:\\Apps\\Zavro VPN\\zavro_vpn.exe.bak", false},
        {u"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.Admits(c.executable), c.admitted) << WideToUtf8(c.executable);
    }
    // Recording a runner adds to the policy and does not displace the helper itself.
    EXPECT_TRUE(policy.Admits(GetModulePath()));
    EXPECT_EQ(RunnerPathBesideProgram(), GetModuleDirectory() + u"\\zavro_vpn.exe");
}

}  // namespace
