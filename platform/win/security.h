#pragma once

// Security identifiers, access lists, security descriptors and their SDDL texts, and the
// process token's group membership.
//
// Records are plain: a SID holds its text form ("S-1-5-32-544"), an ACL a list of ACEs with
// type, flags, access mask and SID. The simulated machine keeps the owner and access list of
// files and folders it was told about (CreateDirectoryW with a descriptor,
// SetNamedSecurityInfoW, files it created) and gives every other path the defaults of its
// place: C:\Windows and C:\Program Files (with the program folder) owned by TrustedInstaller
// and writable by administrators only; C:\ProgramData owned by SYSTEM, where users may add
// folders; everything else owned by the user.
//
// Who the calling process is: LocalSystem when ZAVRO_SIM_ACCOUNT=SYSTEM (the service host sets
// it), else the machine's one user, a member of Administrators only when elevated (see
// platform/sim/machine.h isElevated).

#include <string>
#include <vector>

#include "platform/win/win_types.h"

namespace zavro::win {

struct SID {
    std::string text;  // "S-1-5-18"
};
using PSID = SID*;

inline constexpr char kSidLocalSystem[] = "S-1-5-18";
inline constexpr char kSidAdministrators[] = "S-1-5-32-544";
inline constexpr char kSidUsers[] = "S-1-5-32-545";
inline constexpr char kSidInteractive[] = "S-1-5-4";
inline constexpr char kSidAuthenticatedUsers[] = "S-1-5-11";
inline constexpr char kSidEveryone[] = "S-1-1-0";
inline constexpr char kSidCreatorOwner[] = "S-1-3-0";
inline constexpr char kSidTrustedInstaller[] =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// The simulated machine's one interactive user.
inline constexpr char kSidMachineUser[] = "S-1-5-21-2810463381-2392914170-3911384524-1001";

inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr BYTE ACCESS_DENIED_ACE_TYPE = 1;

inline constexpr BYTE OBJECT_INHERIT_ACE = 0x01;
inline constexpr BYTE CONTAINER_INHERIT_ACE = 0x02;
inline constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x04;
inline constexpr BYTE INHERIT_ONLY_ACE = 0x08;
inline constexpr BYTE INHERITED_ACE = 0x10;

// Access rights (file, standard and generic).
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;  // also FILE_ADD_FILE
inline constexpr DWORD FILE_ADD_FILE = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;  // also FILE_ADD_SUBDIRECTORY
inline constexpr DWORD FILE_ADD_SUBDIRECTORY = 0x0004;
inline constexpr DWORD FILE_READ_EA = 0x0008;
inline constexpr DWORD FILE_WRITE_EA = 0x0010;
inline constexpr DWORD FILE_EXECUTE = 0x0020;
inline constexpr DWORD FILE_DELETE_CHILD = 0x0040;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD WRITE_DAC = 0x00040000;
inline constexpr DWORD WRITE_OWNER = 0x00080000;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD FILE_ALL_ACCESS = 0x001F01FF;
inline constexpr DWORD FILE_GENERIC_READ = 0x00120089;
inline constexpr DWORD FILE_GENERIC_WRITE = 0x00120116;
inline constexpr DWORD FILE_GENERIC_EXECUTE = 0x001200A0;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_READ = 0x80000000;

struct ACE {
    BYTE AceType = ACCESS_ALLOWED_ACE_TYPE;
    BYTE AceFlags = 0;
    DWORD Mask = 0;
    std::string Sid;  // text form
};

struct ACL {
    std::vector<ACE> Aces;
    WORD AceCount() const { return static_cast<WORD>(Aces.size()); }
};
using PACL = ACL*;

using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x00000001;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x00000002;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x00000004;
inline constexpr SECURITY_INFORMATION PROTECTED_DACL_SECURITY_INFORMATION = 0x80000000;
inline constexpr SECURITY_INFORMATION UNPROTECTED_DACL_SECURITY_INFORMATION = 0x20000000;

struct SECURITY_DESCRIPTOR {
    SID Owner;  // empty text: none
    SID Group;
    bool DaclPresent = false;
    bool DaclProtected = false;
    ACL Dacl;
};
using PSECURITY_DESCRIPTOR = SECURITY_DESCRIPTOR*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength = sizeof(SECURITY_ATTRIBUTES);
    PSECURITY_DESCRIPTOR lpSecurityDescriptor = nullptr;
    BOOL bInheritHandle = 0;
};

inline constexpr DWORD SDDL_REVISION_1 = 1;

// SDDL text <-> descriptor. Knows the SID aliases SY, BA, BU, IU, AU, WD, CO, LS, NS, the file,
// generic, standard and service rights (FA FR FW FX GA GR GW GX SD RC WD WO CC DC LC SW RP WP DT
// LO CR) and hexadecimal masks; ACE types A and D; flags OI CI NP IO ID; DACL flags P AI AR.
// Malformed text: FALSE with ERROR_INVALID_PARAMETER. Free the result with LocalFree.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          ULONG* size);
BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor,
                                                          DWORD revision,
                                                          SECURITY_INFORMATION information,
                                                          LPWSTR* sddl, ULONG* length);
void LocalFree(PSECURITY_DESCRIPTOR descriptor);
void LocalFree(LPWSTR text);

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE = 0, SE_FILE_OBJECT = 1, SE_SERVICE = 2 };

// Owner and access list of a file or folder (Windows path). The returned owner and DACL point
// into *descriptor; release it with LocalFree. A missing path: ERROR_FILE_NOT_FOUND (or
// ERROR_PATH_NOT_FOUND when its folder is missing too).
DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                            SECURITY_INFORMATION information, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// Setting the owner to someone else needs an elevated process (or LocalSystem); setting the
// DACL needs ownership, WRITE_DAC or elevation. ERROR_ACCESS_DENIED otherwise.
DWORD SetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                            SECURITY_INFORMATION information, PSID owner, PSID group, PACL dacl,
                            PACL sacl);

BOOL GetAce(PACL acl, DWORD index, ACE** ace);

// SIDs. AllocateAndInitializeSid takes the identifier authority's last byte (5 = NT authority)
// and up to eight sub-authorities; free with FreeSid.
BOOL AllocateAndInitializeSid(BYTE authority, BYTE subAuthorityCount, DWORD sub0, DWORD sub1,
                              DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6,
                              DWORD sub7, PSID* sid);
void FreeSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);   // free with LocalFree
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);  // free with FreeSid

// Membership of the calling thread's effective token (token must be nullptr).
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);

}  // namespace zavro::win
