// Paths, files and their security, registry, network devices and the process token.

#include <sys/stat.h>

#include <fstream>

#include "platform/win/files.h"
#include "platform/win/modules.h"
#include "platform/win/registry.h"
#include "platform/win/security.h"
#include "platform/win/setupapi.h"
#include "sim_test_support.h"

namespace zavro::sim::test {
namespace {

using namespace zavro::win;
namespace fs = std::filesystem;

// Takes a disk path and writes straight to it, past the simulated Windows calls and their access
// checks, so a test can place files whatever the elevation.
void writeFile(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the file exists and is complete
    // before its permissions change.
    std::ofstream(path) << text;
    if (executable) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

TEST(SimPaths, RoundTripBetweenWindowsFormAndDisk) {
    TempMachine machine;
    // The folder has to exist on disk, because the lower-case spelling in the second case gets its
    // proper case from the real name.
    fs::create_directories(machine.root() / "drive_c/ProgramData/Zavro VPN");
    // The way back has its own field because it need not equal the input: "c:/programdata/zavro
    // vpn" returns as "C:\ProgramData\Zavro VPN", with the slashes, drive letter and case
    // corrected.
    struct Case {
        std::u16string windows;
        fs::path host;
        std::u16string back;
    };
    // The cases cover the different roots: C: and D: lie under the machine's root, Z: is the
    // host's own root, and System32 programs and the program folder come from programDir().
    // Neither x.json nor drive_d is created here, so a path need not exist to be mapped.
    const std::vector<Case> cases = {
        {u"C:\\ProgramData\\Zavro VPN\\x.json",
         machine.root() / "drive_c/ProgramData/Zavro VPN/x.json",
         u"C:\\ProgramData\\Zavro VPN\\x.json"},
        {u"c:/programdata/zavro vpn", machine.root() / "drive_c/ProgramData/Zavro VPN",
         u"C:\\ProgramData\\Zavro VPN"},
        {u"Z:\\tmp\\a b\\c.txt", "/tmp/a b/c.txt", u"Z:\\tmp\\a b\\c.txt"},
        {u"D:\\data", machine.root() / "drive_d/data", u"D:\\data"},
        {u"C:\\Windows\\System32\\netsh.exe", machine.programDir() / "system32/netsh.exe",
         u"C:\\Windows\\System32\\netsh.exe"},
        {u"C:\\Program Files\\Zavro VPN\\data", machine.programDir() / "data",
         u"C:\\Program Files\\Zavro VPN\\data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toHostPath(c.windows), c.host) << WideToUtf8(c.windows);
        EXPECT_EQ(toWindowsPath(c.host), c.back) << c.host;
    }
    // A network share has no place on the simulated disk, and the empty path is how callers learn
    // that.
    EXPECT_TRUE(toHostPath(std::u16string(u"\\\\server\\share\\x")).empty());
}

TEST(SimPaths, ModuleFileNameOfAProgramInTheProgramFolder) {
    TempMachine machine;
    // The mount puts the folder of the test binaries in place of the program folder, so both the
    // child and this process have a path under Program Files.
    mount(kProgramFolder, testBinDir());
    // The child prints its own path; the exit code tells it was found.
    EXPECT_EQ(runChild(u"\"C:\\Program Files\\Zavro VPN\\zv_sim_child.exe\" module-path").exitCode,
              0u);

    WCHAR buffer[512];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 512);
    EXPECT_EQ(std::u16string(buffer, n), u"C:\\Program Files\\Zavro VPN\\platform_sim_test.exe");
    WCHAR tiny[8];
    // A buffer that is too small returns its own size, not the length needed. The 8 units hold 7
    // characters and the terminator, so callers have to compare the result with the size they
    // passed.
    EXPECT_EQ(GetModuleFileNameW(nullptr, tiny, 8), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tiny[7], 0);
}

TEST(SimFiles, AttributesCopyAndTheirFailures) {
    // Elevated, so that the failures below come from the state of the files and not from missing
    // rights.
    TempMachine machine(/*elevated=*/true);
    const fs::path c = machine.root() / "drive_c";
    writeFile(c / "src/tool.exe", "binary", /*executable=*/true);
    fs::create_directories(c / "real");
    fs::create_directory_symlink(c / "real", c / "link");

    // The link is reported as itself, with the reparse flag beside the directory flag, which lets
    // a caller tell it from the real folder it leads to.
    EXPECT_EQ(GetFileAttributesW(u"C:\\link"),
              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(GetFileAttributesW(u"C:\\real"), FILE_ATTRIBUTE_DIRECTORY);
    // When only the last part is missing the error is "file not found"; when the folder above it
    // is missing too, it is "path not found". The error is read right after each call, before
    // another call can change it.
    EXPECT_EQ(GetFileAttributesW(u"C:\\nothing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"C:\\nothing\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    ASSERT_TRUE(CopyFileW(u"C:\\src\\tool.exe", u"C:\\real\\tool.exe", 0));
    // The copy keeps the permission bits, so a copied program can still be executed.
    EXPECT_TRUE(fs::status(c / "real/tool.exe").permissions() ==
                fs::status(c / "src/tool.exe").permissions());
    // The last argument forbids overwriting, and the copy above has already created the target.
    EXPECT_FALSE(CopyFileW(u"C:\\src\\tool.exe", u"C:\\real\\tool.exe", 1));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // Names are compared without regard to case, so source and target are the same file here and
    // the copy must not truncate it.
    EXPECT_FALSE(CopyFileW(u"C:\\src\\tool.exe", u"C:\\SRC\\Tool.exe", 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(CopyFileW(u"C:\\src\\missing.exe", u"C:\\real\\m.exe", 0));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Over a program that runs: this test binary itself.
    mount(u"C:\\Running", testBinDir());
    EXPECT_FALSE(CopyFileW(u"C:\\src\\tool.exe", u"C:\\Running\\platform_sim_test", 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

// Turns an entry into text such as "A 1f01ff 16 SID": allow or deny, the mask in hex, the flags in
// decimal and the account. A whole list can then be compared in order with one check.
std::vector<std::string> aceTexts(PACL acl) {
    std::vector<std::string> out;
    for (DWORD i = 0; i < acl->AceCount(); ++i) {
        ACE* ace = nullptr;
        EXPECT_TRUE(GetAce(acl, i, &ace));
        char mask[16];
        std::snprintf(mask, sizeof mask, "%x", ace->Mask);
        out.push_back(std::string(ace->AceType == ACCESS_ALLOWED_ACE_TYPE ? "A " : "D ") + mask +
                      " " + std::to_string(ace->AceFlags) + " " + ace->Sid);
    }
    return out;
}

TEST(SimSecurity, ProtectedFolderOwnersAndInheritance) {
    TempMachine machine;
    const std::u16string folder = u"C:\\ProgramData\\Zavro VPN";

    // An ordinary user may add a folder under ProgramData and owns it.
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(folder.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // owner and dacl point into the descriptor returned in sd, so they may be read only until
    // LocalFree(sd).
    ASSERT_EQ(GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &sd),
              NO_ERROR);
    EXPECT_EQ(owner->text, kSidMachineUser);
    LocalFree(sd);

    // Taking it over needs elevation.
    PSECURITY_DESCRIPTOR wanted = nullptr;
    // The text names Administrators as owner and, through P, blocks entries inherited from above.
    // SYSTEM and Administrators get full access and Users read and execute, with OICI passing the
    // entries on to files and subfolders.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &wanted,
        nullptr));
    const SECURITY_INFORMATION info = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION;
    std::u16string path = folder;
    // The same call is made twice with only the elevation changed, so the different results come
    // from that alone. The descriptor has to stay allocated until the second call is done.
    EXPECT_EQ(SetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, info, &wanted->Owner, nullptr,
                                    &wanted->Dacl, nullptr),
              ERROR_ACCESS_DENIED);
    machine.setElevated(true);
    ASSERT_EQ(SetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, info, &wanted->Owner, nullptr,
                                    &wanted->Dacl, nullptr),
              NO_ERROR);
    LocalFree(wanted);

    // A file copied in inherits the folder's entries; the user can no longer write there.
    writeFile(machine.root() / "drive_c/src/helper.exe", "x", true);
    ASSERT_TRUE(CopyFileW(u"C:\\src\\helper.exe", u"C:\\ProgramData\\Zavro VPN\\helper.exe", 0));
    ASSERT_EQ(GetNamedSecurityInfoW(u"C:\\ProgramData\\Zavro VPN\\helper.exe", SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &sd),
              NO_ERROR);
    // The elevated process made this copy, so the file belongs to Administrators and not to the
    // user who first created the folder.
    EXPECT_EQ(owner->text, kSidAdministrators);
    // FA reads back as 1f01ff. The folder's OICI flags, 1 and 2, are gone because a file has
    // nothing to pass on, and 16 marks the entries as inherited.
    EXPECT_EQ(aceTexts(dacl),
              (std::vector<std::string>{"A 1f01ff 16 " + std::string(kSidLocalSystem),
                                        "A 1f01ff 16 " + std::string(kSidAdministrators),
                                        "A 1200a9 16 " + std::string(kSidUsers)}));
    LocalFree(sd);
    machine.setElevated(false);
    // Without elevation only the Users entry helps, and 1200a9 holds no right to add a file.
    EXPECT_FALSE(CopyFileW(u"C:\\src\\helper.exe", u"C:\\ProgramData\\Zavro VPN\\other.exe", 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(SimSecurity, PlacesHaveTheirDefaultOwners) {
    TempMachine machine;
    writeFile(machine.programDir() / "zv_owner_probe.dll", "x");
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(
        GetNamedSecurityInfoW(u"C:\\Program Files\\Zavro VPN\\zv_owner_probe.dll", SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr, &sd),
        NO_ERROR);
    EXPECT_EQ(owner->text, kSidTrustedInstaller);
    for (DWORD i = 0; i < dacl->AceCount(); ++i) {
        const ACE& ace = dacl->Aces[i];
        // These three accounts may hold write access to the program folder. An entry for another
        // account may still grant reading, but not writing, appending, deleting or changing the
        // access list.
        if (ace.Sid != kSidLocalSystem && ace.Sid != kSidAdministrators &&
            ace.Sid != kSidTrustedInstaller) {
            EXPECT_EQ(ace.Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC), 0u)
                << ace.Sid;
        }
    }
    LocalFree(sd);
    fs::remove(machine.programDir() / "zv_owner_probe.dll");

    ASSERT_EQ(GetNamedSecurityInfoW(u"Z:\\tmp", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                    nullptr, &dacl, nullptr, &sd),
              NO_ERROR);
    EXPECT_EQ(owner->text, kSidMachineUser);
    LocalFree(sd);
    // The folder above is missing as well, so the code is "path not found", as with the file
    // attributes.
    EXPECT_EQ(GetNamedSecurityInfoW(u"C:\\missing\\x", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &sd),
              ERROR_PATH_NOT_FOUND);
}

TEST(SimSecurity, SddlRoundTrip) {
    const std::u16string service =
        u"D:(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
        u"(A;;CCLCSWRPWPLOCRRC;;;IU)(A;;CCLCSWRPWPLOCRRC;;;BU)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        service.c_str(), SDDL_REVISION_1, &sd, nullptr));
    EXPECT_EQ(sd->Dacl.AceCount(), 4);
    // The rights of the third entry add up bit by bit: CC 1, LC 4, SW 8, RP 10, WP 20, LO 80, CR
    // 100 and RC 20000 in hex, together 201BD.
    EXPECT_EQ(sd->Dacl.Aces[2].Mask, 0x201BDu);
    EXPECT_EQ(sd->Dacl.Aces[2].Sid, kSidInteractive);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    // The comparison is exact, so the order of the entries and of the letters inside them has to
    // survive the round trip.
    EXPECT_EQ(std::u16string(text), service);
    LocalFree(text);
    LocalFree(sd);
    // In turn: an unknown right, an entry with five fields where six are needed, an unknown
    // section letter and an unknown entry type.
    for (const char16_t* bad : {u"D:(A;;XX;;;SY)", u"D:(A;;FA;;SY)", u"Q:BA", u"D:(Z;;FA;;;SY)"}) {
        EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1, &sd,
                                                                          nullptr))
            << WideToUtf8(bad);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(SimToken, ElevationIsAPropertyOfTheProcess) {
    TempMachine machine;
    // The child exits with 1 when its token does not hold Administrators, so this is the starting
    // point for the elevated cases below.
    EXPECT_EQ(runChild(childCommand("is-admin")).exitCode, 1u);
    machine.setElevated(true);
    EXPECT_EQ(runChild(childCommand("is-admin")).exitCode, 0u) << "inherited by children";
    machine.setElevated(false);
    // Granted by the machine to this process: its children are elevated too.
    grantElevation(::getpid());
    EXPECT_TRUE(isElevated());
    EXPECT_EQ(runChild(childCommand("is-admin")).exitCode, 0u);
}

TEST(SimRegistry, ValuesInWindowsLayout) {
    TempMachine machine;
    HKEY key = nullptr;
    // The user's own hive can be written without elevation, while the same call on the machine
    // hive at the end of this test is denied.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD light = 0;
    ASSERT_EQ(RegSetValueExW(key, u"AppsUseLightTheme", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&light), 4),
              ERROR_SUCCESS);
    const std::u16string name = u"Zavro VPN";
    // Registry sizes are in bytes and include the terminator: 9 characters and the zero make 10
    // units, or 20 bytes. The size checks below rest on that number.
    ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // The value starts at 7 so that reading back 0 shows it was really written by the call.
    DWORD value = 7, size = 4, type = 0;
    // Key and value names are spelled in another case than when they were created, and must still
    // be found.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER,
                           u"SOFTWARE\\microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                           u"appsuselighttheme", RRF_RT_REG_DWORD, &type, &value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                            u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    size = 4;
    BYTE small[4];
    // The 4-byte buffer is too small, so the call fails and puts the needed 20 bytes into size.
    // The next call then passes that as the capacity of the 10-unit string.
    EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 20u);
    std::u16string read(10, u'?');
    EXPECT_EQ(
        RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(read.data()), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // The stored terminator is part of the data, so the string read back has a zero as its tenth
    // unit.
    EXPECT_EQ(read, std::u16string(u"Zavro VPN") + u'\0');
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nothing", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zavro", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
}

// The device walk of the adapter clean-up: remove own devices by index, re-reading the index.
TEST(SimDevices, RemovingOwnDevicesTakesTheirInterfaces) {
    TempMachine machine(/*elevated=*/true);
    addStandardAdapters();
    InterfaceSpec second;
    // A second adapter of the application's own checks that the walk goes on after a removal.
    // "Office" is also a WireGuard tunnel and must stay, so the choice cannot rest on the word
    // WireGuard.
    second.alias = "Zavro VPN 2";
    second.deviceDescription = "WireGuard Tunnel: Zavro VPN 2";
    addInterface(second);
    // A route through the tunnel adapter, so that the end of the test can check that removing the
    // device takes its routes along.
    addRoute("0.0.0.0/1", "zavro_vpn-tun", "0.0.0.0", 1);
    InterfaceSpec office;
    office.alias = "Office";
    office.deviceDescription = "WireGuard Tunnel: Office";
    addInterface(office);

    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    std::vector<std::string> kept;
    int removed = 0;
    SP_DEVINFO_DATA data;
    // The index moves on only when a device is kept. A pass either shortens the set or advances,
    // so the loop ends once the index is past the last device.
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &data);) {
        BYTE buffer[1024] = {};
        std::string description;
        if (SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_DEVICEDESC, nullptr, buffer,
                                              sizeof buffer, nullptr)) {
            // The text is copied out now because the same buffer is reused for the registry value
            // below.
            description = WideToUtf8(reinterpret_cast<WCHAR*>(buffer));
        }
        HKEY driver = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        // Failure is reported as INVALID_HKEY, so a test for null would miss it.
        ASSERT_NE(driver, INVALID_HKEY);
        // The size is both input and output, so it is set back to the full buffer for each device.
        DWORD size = sizeof buffer;
        EXPECT_EQ(RegQueryValueExW(driver, u"NetCfgInstanceId", nullptr, nullptr, buffer, &size),
                  ERROR_SUCCESS);
        RegCloseKey(driver);
        if (description.find("Zavro VPN") != std::string::npos ||
            description.find("zavro_vpn-tun") != std::string::npos) {
            SP_REMOVEDEVICE_PARAMS params;
            params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
            params.Scope = DI_REMOVEDEVICE_GLOBAL;
            // The removal parameters have to be attached to this device before the installer is
            // called, because the call itself names only the function, the set and the device.
            ASSERT_TRUE(SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader,
                                                      sizeof params));
            ASSERT_TRUE(SetupDiCallClassInstaller(DIF_REMOVE, set, &data));
            ++removed;
            continue;  // the next device moved up to this index
        }
        kept.push_back(description);
        ++index;
    }
    // The enumeration that ended the loop was the last call to set the error, so it is read before
    // the set is destroyed. This code tells a normal end from a failed enumeration.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(kept, (std::vector<std::string>{"Intel(R) Ethernet Connection",
                                              "WireGuard Tunnel: Office"}));

    NET_LUID luid;
    EXPECT_EQ(ConvertInterfaceAliasToLuid(u"zavro_vpn-tun", &luid), ERROR_NOT_FOUND);
    const Json state = snapshot();
    for (const Json& r : member(state, "routes")) {
        EXPECT_FALSE(r.value("dest", "") == "0.0.0.0" && r.value("prefix", 0) == 1) << r.dump();
    }
}

}  // namespace
}  // namespace zavro::sim::test
