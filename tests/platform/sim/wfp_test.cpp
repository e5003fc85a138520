// Filtering platform objects of the simulated machine and who owns them.
#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/win/wfp.h"
#include "tests/platform/sim/sim_env.h"

using namespace zavro::win;
using zavro::testsupport::ChildProcess;
using zavro::testsupport::SimRoot;

namespace {

// The SimRoot member is built before SetUp runs and clears ZAVRO_SIM_ELEVATED, so elevation has to
// be switched on in SetUp and not earlier.
class SimWfpTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("ZAVRO_SIM_ELEVATED", "1", 1); }
    void TearDown() override { unsetenv("ZAVRO_SIM_ELEVATED"); }
    // Opens a dynamic session in the test's own process. A failure is recorded without ending the
    // test, and the caller then gets a null handle.
    static HANDLE open() {
        FWPM_SESSION0 session;
        session.flags = FWPM_SESSION_FLAG_DYNAMIC;
        HANDLE engine = nullptr;
        EXPECT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &engine), 0u);
        return engine;
    }
    static GUID guid(const char* text) {
        GUID g;
        GuidFromString(text, g);
        return g;
    }
    SimRoot root;
    // The same keys as in the peer's wfp-session mode, so a provider left behind by the peer would
    // collide with the one added here.
    const GUID provider = guid("{ae31e8a9-fbdf-4684-9dd9-3664dbc46fa0}");
    const GUID subLayer = guid("{5918268f-46c8-482a-83bf-bf72682c9410}");
};

TEST_F(SimWfpTest, FiltersOfASessionVanishWhenItsProcessIsKilled) {
    // The child inherits the environment, and with it this test's machine folder and elevation.
    // Two programs on two layers make the four filters expected below.
    ChildProcess peer({SIM2_PEER, "wfp-session", "2",
                       zavro::win::WideToUtf8(zavro::sim::toWindowsPath(SIM2_PEER))});
    // Blocks until the peer has added its filters, so the listing cannot run too early.
    ASSERT_EQ(peer.readLine(), "ready 4");
    std::vector<SimWfpFilter> filters = SimListWfpFilters();
    ASSERT_EQ(filters.size(), 4u);
    for (const auto& f : filters) {
        EXPECT_EQ(f.ownerPid, peer.pid());
        EXPECT_EQ(f.action, UINT32(FWP_ACTION_PERMIT));
        EXPECT_EQ(f.weight, 15u);
        // rfind with position 0 matches only at the start, so this is a prefix check.
        EXPECT_EQ(f.appId.rfind("\\device\\harddiskvolume", 0), 0u) << f.appId;
        EXPECT_NE(f.appId.find("sim2_peer"), std::string::npos) << f.appId;
    }
    // The peer adds the V4 filter before the V6 one for each program, and the list is expected to
    // keep that order.
    EXPECT_EQ(filters[0].layer, GuidToString(FWPM_LAYER_ALE_AUTH_CONNECT_V4));
    EXPECT_EQ(filters[1].layer, GuidToString(FWPM_LAYER_ALE_AUTH_CONNECT_V6));
    // Kills with SIGKILL and waits for the process to be gone, so the peer never closes its engine
    // and the cleanup cannot depend on it.
    peer.kill();
    EXPECT_TRUE(SimListWfpFilters().empty());
    // Its provider went too: another session adds it anew.
    HANDLE engine = open();
    FWPM_PROVIDER0 p;
    p.providerKey = provider;
    EXPECT_EQ(FwpmProviderAdd0(engine, &p, nullptr), 0u);
    FwpmEngineClose0(engine);
}

TEST_F(SimWfpTest, ObjectsFollowTheirSessionAndReportWfpCodes) {
    HANDLE first = open();
    HANDLE second = open();
    FWPM_PROVIDER0 p;
    p.providerKey = provider;
    ASSERT_EQ(FwpmProviderAdd0(first, &p, nullptr), 0u);
    // The key is taken across sessions, not just within the one that added it.
    EXPECT_EQ(FwpmProviderAdd0(second, &p, nullptr), FWP_E_ALREADY_EXISTS);

    FWPM_SUBLAYER0 s;
    s.subLayerKey = subLayer;
    GUID unknown = guid("{00000000-0000-0000-0000-000000000001}");
    s.providerKey = &unknown;
    // The refused call must leave nothing behind, because the same sub-layer key is added
    // successfully just below.
    EXPECT_EQ(FwpmSubLayerAdd0(first, &s, nullptr), FWP_E_PROVIDER_NOT_FOUND);
    s.providerKey = const_cast<GUID*>(&provider);
    ASSERT_EQ(FwpmSubLayerAdd0(first, &s, nullptr), 0u);
    EXPECT_EQ(FwpmSubLayerAdd0(first, &s, nullptr), FWP_E_ALREADY_EXISTS);

    FWP_BYTE_BLOB* appId = nullptr;
    EXPECT_EQ(FwpmGetAppIdFromFileName0(u"C:\\Program Files\\Nowhere\\app.exe", &appId),
              DWORD(ERROR_PATH_NOT_FOUND));
    const WString peer = zavro::sim::toWindowsPath(SIM2_PEER);
    ASSERT_EQ(FwpmGetAppIdFromFileName0(peer.c_str(), &appId), 0u);
    FWPM_FILTER_CONDITION0 condition;
    condition.fieldKey = FWPM_CONDITION_ALE_APP_ID;
    condition.conditionValue.type = FWP_BYTE_BLOB_TYPE;
    condition.conditionValue.byteBlob = appId;
    FWPM_FILTER0 f;
    f.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    // Only the sub-layer is wrong here. The same filter is accepted once this key is replaced,
    // which ties the error to it.
    f.subLayerKey = unknown;
    f.weight.type = FWP_UINT8;
    f.weight.uint8 = 15;
    f.numFilterConditions = 1;
    f.filterCondition = &condition;
    f.action.type = FWP_ACTION_PERMIT;
    EXPECT_EQ(FwpmFilterAdd0(first, &f, nullptr, nullptr), FWP_E_SUBLAYER_NOT_FOUND);
    f.subLayerKey = subLayer;
    UINT64 id = 0;
    EXPECT_EQ(FwpmFilterAdd0(first, &f, nullptr, &id), 0u);
    EXPECT_NE(id, 0u);
    // A count of one also shows that the refused filter was not stored.
    EXPECT_EQ(SimListWfpFilters().size(), 1u);

    // Unelevated processes may not add filters.
    unsetenv("ZAVRO_SIM_ELEVATED");
    // The second session was opened while elevated, so this shows that the right is checked at the
    // add itself.
    EXPECT_EQ(FwpmFilterAdd0(second, &f, nullptr, nullptr), DWORD(ERROR_ACCESS_DENIED));
    setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    // Freed only now because the condition used by each add above points to this blob. The call
    // also resets the pointer.
    FwpmFreeMemory0(reinterpret_cast<void**>(&appId));
    EXPECT_EQ(appId, nullptr);

    // Closing the session takes its provider, sub-layer and filter with it.
    EXPECT_EQ(FwpmEngineClose0(first), 0u);
    EXPECT_TRUE(SimListWfpFilters().empty());
    // The same call on the same session was refused while the first one held the provider.
    EXPECT_EQ(FwpmProviderAdd0(second, &p, nullptr), 0u);
    EXPECT_EQ(FwpmEngineClose0(second), 0u);
}

}  // namespace
