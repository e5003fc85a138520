/*
 * Translates owners, groups and access lists between the layer's plain records and the system's
 * binary security descriptors, and builds the descriptor and SID calls on that. On the way out,
 * ToSddl writes a record as text and OsDescriptor has the system parse it and owns the result; on
 * the way back, ToLayer copies the system's descriptor into a new record. Records and texts handed
 * to callers come from new, so they go back through the layer's LocalFree or FreeSid, while the
 * system's blocks go to ::LocalFree.
 */
#include "platform/native/native_handles.h"

#include <aclapi.h>

#include <cstdio>
#include <cstring>

// The layer's descriptors, access lists and SIDs are plain records with SID texts. The system's
// are built from their SDDL text and read back ACE by ACE; the system parses and checks every
// text, so the layer accepts what Windows accepts.
namespace zavro::win {

namespace native {

namespace {

// The caller owns the array and releases it with the LocalFree overload for LPWSTR, which uses
// delete[]; ::LocalFree would not match the new[] here.
LPWSTR NewText(std::u16string_view text) {
    auto* copy = new WCHAR[text.size() + 1];
    std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    copy[text.size()] = u'\0';
    return copy;
}

std::string SidText(::PSID sid) {
    ::LPWSTR text = nullptr;
    // A null or unconvertible SID gives an empty text, which ToSddl takes as no owner or group.
    if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
    std::string result = WideToUtf8(reinterpret_cast<const char16_t*>(text));
    ::LocalFree(text);
    return result;
}

// One ACE in SDDL; types other than allow and deny have no text here.
bool AppendAce(const ACE& ace, std::string& out) {
    // Returning false makes ToSddl fail as a whole, so an ACE is not silently dropped from a list
    // that is about to be applied.
    if (ace.AceType != ACCESS_ALLOWED_ACE_TYPE && ace.AceType != ACCESS_DENIED_ACE_TYPE) {
        return false;
    }
    // An allow ACE with object and container inheritance, mask 0x1200a9 and SID S-1-5-18 becomes
    // (A;OICI;0x1200a9;;;S-1-5-18).
    out += ace.AceType == ACCESS_ALLOWED_ACE_TYPE ? "(A;" : "(D;";
    static constexpr struct {
        BYTE flag;
        const char* text;
    } kFlags[] = {{OBJECT_INHERIT_ACE, "OI"},
                  {CONTAINER_INHERIT_ACE, "CI"},
                  {NO_PROPAGATE_INHERIT_ACE, "NP"},
                  {INHERIT_ONLY_ACE, "IO"},
                  {INHERITED_ACE, "ID"}};
    for (const auto& flag : kFlags) {
        if ((ace.AceFlags & flag.flag) != 0) out += flag.text;
    }
    // The longest result is ;0xffffffff;;; with 14 characters, and the terminator makes 15.
    char mask[16];
    // The two empty fields are the object GUIDs, which plain allow and deny ACEs do not have.
    std::snprintf(mask, sizeof mask, ";0x%x;;;", static_cast<unsigned>(ace.Mask));
    out += mask;
    out += ace.Sid;
    out += ')';
    return true;
}

}  // namespace

bool ToSddl(const SECURITY_DESCRIPTOR& descriptor, SECURITY_INFORMATION information,
            std::string& sddl) {
    sddl.clear();
    // An owner enters the text only when asked for and known; an empty one would leave a bare O:
    // without a SID.
    if ((information & OWNER_SECURITY_INFORMATION) != 0 && !descriptor.Owner.text.empty()) {
        sddl += "O:" + descriptor.Owner.text;
    }
    if ((information & GROUP_SECURITY_INFORMATION) != 0 && !descriptor.Group.text.empty()) {
        sddl += "G:" + descriptor.Group.text;
    }
    if ((information & DACL_SECURITY_INFORMATION) != 0 && descriptor.DaclPresent) {
        // P shields the list from inherited ACEs. A present list without ACEs still writes D:,
        // which grants nobody access, whereas an absent list writes nothing.
        sddl += descriptor.DaclProtected ? "D:P" : "D:";
        for (const ACE& ace : descriptor.Dacl.Aces) {
            if (!AppendAce(ace, sddl)) return false;
        }
    }
    return true;
}

// A null os is the sign of failure, with the reason in the last error, so users test it before
// passing it on.
OsDescriptor::OsDescriptor(const SECURITY_DESCRIPTOR& descriptor,
                           SECURITY_INFORMATION information) {
    std::string sddl;
    if (!ToSddl(descriptor, information, sddl)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    const WString wide = Utf8ToWide(sddl);
    // The system allocates the block that os points to, and the destructor returns it with
    // ::LocalFree.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(W(wide.c_str()), SDDL_REVISION_1,
                                                                &os, nullptr)) {
        os = nullptr;
    }
}

OsDescriptor::~OsDescriptor() {
    if (os != nullptr) ::LocalFree(os);
}

// The new record shares no memory with os, so callers free the system's block right after this
// call.
SECURITY_DESCRIPTOR* ToLayer(::PSECURITY_DESCRIPTOR os) {
    auto* descriptor = new SECURITY_DESCRIPTOR;
    ::PSID sid = nullptr;
    ::BOOL defaulted = FALSE;
    // The SID pointers lie inside os and need no release. A descriptor without an owner yields
    // success and a null SID, which leaves the text empty.
    if (::GetSecurityDescriptorOwner(os, &sid, &defaulted)) descriptor->Owner.text = SidText(sid);
    if (::GetSecurityDescriptorGroup(os, &sid, &defaulted)) descriptor->Group.text = SidText(sid);
    ::SECURITY_DESCRIPTOR_CONTROL control = 0;
    ::DWORD revision = 0;
    // Protection is a control flag of the descriptor, not part of the list, so it is read
    // separately.
    if (::GetSecurityDescriptorControl(os, &control, &revision)) {
        descriptor->DaclProtected = (control & SE_DACL_PROTECTED) != 0;
    }
    ::BOOL present = FALSE;
    ::PACL dacl = nullptr;
    if (::GetSecurityDescriptorDacl(os, &present, &dacl, &defaulted) && present) {
        descriptor->DaclPresent = true;
        for (::DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
            void* raw = nullptr;
            if (!::GetAce(dacl, i, &raw)) continue;
            const auto* header = static_cast<const ::ACE_HEADER*>(raw);
            ACE ace;
            ace.AceType = header->AceType;
            ace.AceFlags = header->AceFlags;
            // Allow and deny ACEs share this shape; other types keep their type and flags, so a
            // check that meets one refuses rather than overlooks it.
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                header->AceType == ACCESS_DENIED_ACE_TYPE) {
                const auto* allowed = static_cast<const ::ACCESS_ALLOWED_ACE*>(raw);
                ace.Mask = allowed->Mask;
                // The SID begins in place at SidStart and runs on past the struct, so the field's
                // address is the SID's address.
                ace.Sid = SidText(const_cast<::DWORD*>(&allowed->SidStart));
            }
            descriptor->Dacl.Aces.push_back(std::move(ace));
        }
    }
    return descriptor;
}

}  // namespace native

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          ULONG* size) {
    if (descriptor == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::PSECURITY_DESCRIPTOR os = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(native::W(sddl), revision, &os,
                                                                nullptr)) {
        return FALSE;
    }
    *descriptor = native::ToLayer(os);
    ::LocalFree(os);
    // This is the size of the layer's record, not of the system's block, and leaves out the memory
    // behind its texts and list.
    if (size != nullptr) *size = sizeof(SECURITY_DESCRIPTOR);
    return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR descriptor,
                                                          DWORD revision,
                                                          SECURITY_INFORMATION information,
                                                          LPWSTR* sddl, ULONG* length) {
    if (descriptor == nullptr || sddl == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Through the system's descriptor, so the text is the system's own spelling.
    native::OsDescriptor os(*descriptor, information);
    if (os.os == nullptr) return FALSE;
    ::LPWSTR text = nullptr;
    ::ULONG osLength = 0;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(os.os, revision, information,
                                                                &text, &osLength)) {
        return FALSE;
    }
    *sddl = native::NewText(reinterpret_cast<const char16_t*>(text));
    ::LocalFree(text);
    // The length counts the terminator: for the text D:P it is 4.
    if (length != nullptr) *length = static_cast<ULONG>(WideLength(*sddl) + 1);
    return TRUE;
}

// Inside the namespace these two hide the system's function of the same name, hence the explicit
// ::LocalFree wherever a system block is released.
void LocalFree(PSECURITY_DESCRIPTOR descriptor) { delete descriptor; }
void LocalFree(LPWSTR text) { delete[] text; }

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                            SECURITY_INFORMATION information, PSID* owner, PSID* group, PACL* dacl,
                            PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
    // The parts point into the descriptor, so without it nothing could be released.
    if (descriptor == nullptr || sacl != nullptr) return ERROR_INVALID_PARAMETER;
    ::PSECURITY_DESCRIPTOR os = nullptr;
    const ::DWORD status = ::GetNamedSecurityInfoW(
        native::W(objectName), static_cast<::SE_OBJECT_TYPE>(objectType), information, nullptr,
        nullptr, nullptr, nullptr, &os);
    // On failure the output pointers are left as they were.
    if (status != ERROR_SUCCESS) return status;
    *descriptor = native::ToLayer(os);
    ::LocalFree(os);
    // These point into *descriptor and die with it, so the caller releases the descriptor alone.
    if (owner != nullptr) *owner = &(*descriptor)->Owner;
    if (group != nullptr) *group = &(*descriptor)->Group;
    if (dacl != nullptr) *dacl = (*descriptor)->DaclPresent ? &(*descriptor)->Dacl : nullptr;
    return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                            SECURITY_INFORMATION information, PSID owner, PSID group, PACL dacl,
                            PACL sacl) {
    if (sacl != nullptr) return ERROR_INVALID_PARAMETER;
    SECURITY_DESCRIPTOR parts;
    if (owner != nullptr) parts.Owner = *owner;
    if (group != nullptr) parts.Group = *group;
    if (dacl != nullptr) {
        parts.DaclPresent = true;
        parts.Dacl = *dacl;
    }
    // The separate parts take the same route through SDDL as a full descriptor, so an ACE without
    // a text form fails here before the object is touched.
    native::OsDescriptor os(parts, information);
    if (os.os == nullptr) return ::GetLastError();
    ::PSID osOwner = nullptr;
    ::PSID osGroup = nullptr;
    ::PACL osDacl = nullptr;
    ::BOOL defaulted = FALSE;
    ::BOOL present = FALSE;
    ::GetSecurityDescriptorOwner(os.os, &osOwner, &defaulted);
    ::GetSecurityDescriptorGroup(os.os, &osGroup, &defaulted);
    ::GetSecurityDescriptorDacl(os.os, &present, &osDacl, &defaulted);
    // The system's function takes a writable name, so it gets a copy.
    WString name(objectName != nullptr ? objectName : u"");
    // osOwner, osGroup and osDacl point into os, which lives until this call has returned.
    // information decides which of them the system applies.
    return ::SetNamedSecurityInfoW(native::W(name.data()),
                                   static_cast<::SE_OBJECT_TYPE>(objectType), information,
                                   osOwner, osGroup, osDacl, nullptr);
}

// ACEs are handed out in place: the pointer lasts until the list changes or is freed, and writing
// through it alters the list.
BOOL GetAce(PACL acl, DWORD index, ACE** ace) {
    if (acl == nullptr || ace == nullptr || index >= acl->Aces.size()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *ace = &acl->Aces[index];
    return TRUE;
}

BOOL AllocateAndInitializeSid(BYTE authority, BYTE subAuthorityCount, DWORD sub0, DWORD sub1,
                              DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6,
                              DWORD sub7, PSID* sid) {
    if (sid == nullptr || subAuthorityCount > 8) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the first subAuthorityCount values enter the text: authority 5 with count 2 and the
    // values 32 and 544 gives S-1-5-32-544.
    const DWORD subs[] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    std::string text = "S-1-" + std::to_string(authority);
    for (BYTE i = 0; i < subAuthorityCount; ++i) {
        text += '-';
        text += std::to_string(subs[i]);
    }
    *sid = new SID{std::move(text)};
    return TRUE;
}

void FreeSid(PSID sid) { delete sid; }

// Texts are compared, so both must use the same spelling: SY and S-1-5-18 name one account yet
// differ here. Two null SIDs do not count as equal.
BOOL EqualSid(PSID a, PSID b) { return a != nullptr && b != nullptr && a->text == b->text; }

BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
    if (sid == nullptr || text == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *text = native::NewText(Utf8ToWide(sid->text));
    return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
    ::PSID os = nullptr;
    if (sid == nullptr || !::ConvertStringSidToSidW(native::W(text), &os)) {
        // With a non-null sid the failed conversion has already set the last error, so it is not
        // overwritten.
        if (sid == nullptr) ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The system's spelling: aliases such as "SY" become their SID text.
    *sid = new SID{native::SidText(os)};
    ::LocalFree(os);
    return TRUE;
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
    // Only a null token is accepted, which makes the system check the calling thread's own
    // identity.
    if (token != nullptr || sid == nullptr || isMember == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::PSID os = nullptr;
    const WString text = Utf8ToWide(sid->text);
    if (!::ConvertStringSidToSidW(native::W(text.c_str()), &os)) return FALSE;
    ::BOOL member = FALSE;
    const ::BOOL ok = ::CheckTokenMembership(nullptr, os, &member);
    // Freeing the SID could change the last error, so the check's own value is kept and put back.
    const ::DWORD error = ::GetLastError();
    ::LocalFree(os);
    ::SetLastError(error);
    *isMember = member;
    return ok;
}

namespace native {

OsSecurityAttributes::OsSecurityAttributes(const SECURITY_ATTRIBUTES* layer) {
    if (layer == nullptr || layer->lpSecurityDescriptor == nullptr) return;
    // Only the access list is passed on, not the owner or group. The member descriptor owns the
    // block that attributes points to, so it is built first and must live as long as attributes is
    // in use.
    descriptor.emplace(*layer->lpSecurityDescriptor, DACL_SECURITY_INFORMATION);
    attributes.lpSecurityDescriptor = descriptor->os;
    attributes.bInheritHandle = layer->bInheritHandle;
}

}  // namespace native

}  // namespace zavro::win
