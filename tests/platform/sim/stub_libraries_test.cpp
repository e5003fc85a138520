// The stand-in libraries as the helper loads them: by path from the program folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/sim/machine.h"
#include "platform/win/files.h"
#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"
#include "platform/win/security.h"
#include "platform/win/setupapi.h"
#include "tests/platform/sim/sim_env.h"

using namespace zavro::win;
using zavro::testsupport::SimRoot;

namespace {

using OpenFn = void* (*)(const WCHAR*);
using CreateFn = void* (*)(const WCHAR*, const WCHAR*, const GUID*);
using CloseFn = void (*)(void*);

class SimStubLibrariesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("ZV_PROGRAM_DIR");
        zavro::sim::prepareFolders(dir && *dir ? dir : ZV_TEST_PROGRAM_DIR);
        setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    }
    void TearDown() override { unsetenv("ZAVRO_SIM_ELEVATED"); }
    SimRoot root;
};

std::vector<std::string> deviceDescriptions() {
    std::vector<std::string> out;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    SP_DEVINFO_DATA data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        BYTE buffer[1024] = {};
        if (SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, nullptr, buffer,
                                              sizeof buffer, nullptr))
            out.push_back(WideToUtf8(reinterpret_cast<const WCHAR*>(buffer)));
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

TEST_F(SimStubLibrariesTest, WintunAdapterBecomesAnInterfaceAndADevice) {
    HMODULE wintun = LoadLibraryW(u"C:\\Program Files\\Zavro VPN\\wintun.dll");
    ASSERT_NE(wintun, nullptr) << GetLastError();
    auto open = reinterpret_cast<OpenFn>(GetProcAddress(wintun, "WintunOpenAdapter"));
    auto create = reinterpret_cast<CreateFn>(GetProcAddress(wintun, "WintunCreateAdapter"));
    auto close = reinterpret_cast<CloseFn>(GetProcAddress(wintun, "WintunCloseAdapter"));
    ASSERT_TRUE(open && create && close);

    EXPECT_EQ(open(u"Zavro VPN"), nullptr);
    void* adapter = create(u"Zavro VPN", u"Zavro VPN", nullptr);
    ASSERT_NE(adapter, nullptr);
    close(adapter);
    // It stays after the close, and the machine shows it.
    adapter = open(u"Zavro VPN");
    EXPECT_NE(adapter, nullptr);
    close(adapter);
    NET_LUID luid;
    EXPECT_EQ(ConvertInterfaceAliasToLuid(u"Zavro VPN", &luid), 0u);
    const auto devices = deviceDescriptions();
    EXPECT_NE(std::find(devices.begin(), devices.end(), "Zavro VPN Tunnel"), devices.end());

    // Installing a device needs an elevated process; the code reaches the caller's last error.
    unsetenv("ZAVRO_SIM_ELEVATED");
    SetLastError(0);
    EXPECT_EQ(create(u"Zavro VPN 2", u"Zavro VPN", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    FreeLibrary(wintun);
}

// The libraries lie where the build puts them, owned as the helper's trust check wants; a
// user's copy is not.
TEST_F(SimStubLibrariesTest, ProgramFolderLibrariesAreOwnedByAdministrators) {
    auto owner = [](const char16_t* path) {
        PSID sid = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        std::string text;
        if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid, nullptr,
                                  nullptr, nullptr, &sd) == 0 &&
            sid)
            text = sid->text;
        if (sd) LocalFree(sd);
        return text;
    };
    const std::string installed = owner(u"C:\\Program Files\\Zavro VPN\\libXray.dll");
    EXPECT_TRUE(installed == kSidTrustedInstaller || installed == kSidAdministrators ||
                installed == kSidLocalSystem)
        << installed;
    // A copy in a folder of the user's own (outside the machine's drive C) belongs to the user.
    const std::filesystem::path folder = std::filesystem::path(root.path()) / "user";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(zavro::sim::toHostPath(u"C:\\Program Files\\Zavro VPN\\libXray.dll"),
                               folder / "libXray.dll");
    const WString copy = zavro::sim::toWindowsPath(folder / "libXray.dll");
    EXPECT_EQ(owner(copy.c_str()), kSidMachineUser) << WideToUtf8(copy);
}

}  // namespace
