/*
 * Models Windows file security on top of a JSON state that stores just the owner, explicit DACL
 * and protection flag set for a path. effectiveSecurity rebuilds a full descriptor from built-in
 * defaults, that stored note and the entries inherited from the parent, and accessAllowed checks
 * it against the SIDs of the simulated caller. The functions in zavro::win wrap this in the shape
 * of the Win32 calls: reads go through a snapshot, changes through an update that ends in
 * noteSecurity. SIDs are handled as text throughout, and SDDL is both the exchange format and the
 * storage format of DACLs.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/sim/access_check.h"
#include "platform/sim/security_state.h"

namespace zavro::sim {

using namespace zavro::win;

namespace {

// Pairs a two-letter SDDL code with the full SID text. The table is searched in both directions,
// by sddlSidText and sidFromAlias, so both columns must stay unique.
struct Alias {
    const char* code;
    const char* sid;
};
constexpr Alias kAliases[] = {
    {"SY", kSidLocalSystem},
    {"BA", kSidAdministrators},
    {"BU", kSidUsers},
    {"IU", kSidInteractive},
    {"AU", kSidAuthenticatedUsers},
    {"WD", kSidEveryone},
    {"CO", kSidCreatorOwner},
    {"LS", "S-1-5-19"},
    {"NS", "S-1-5-20"},
    {"OW", "S-1-3-4"},
};

// Pairs a two-letter SDDL code with its access bits, for formatting and for parsing.
struct Right {
    const char* code;
    DWORD mask;
};
// Whole-word rights first; then the single bits, in the order SDDL writes them.
constexpr Right kWholeRights[] = {
    {"FA", FILE_ALL_ACCESS},      {"FR", FILE_GENERIC_READ}, {"FW", FILE_GENERIC_WRITE},
    {"FX", FILE_GENERIC_EXECUTE}, {"GA", GENERIC_ALL},       {"GR", GENERIC_READ},
    {"GW", GENERIC_WRITE},        {"GX", GENERIC_EXECUTE},
};
constexpr Right kBitRights[] = {
    {"CC", 0x1},          {"DC", 0x2},       {"LC", 0x4},         {"SW", 0x8},   {"RP", 0x10},
    {"WP", 0x20},         {"DT", 0x40},      {"LO", 0x80},        {"CR", 0x100}, {"SD", DELETE},
    {"RC", READ_CONTROL}, {"WD", WRITE_DAC}, {"WO", WRITE_OWNER},
};

// Picks the shortest form that loses nothing: one whole-word code on an exact match, else
// single-bit codes, else hex. For 0x1200A9 the bit codes cover only 0x200A9, because 0x100000 has
// no code, so the result is "0x1200a9".
std::string formatRights(DWORD mask) {
    for (const Right& r : kWholeRights) {
        if (mask == r.mask) return r.code;
    }
    std::string out;
    DWORD covered = 0;
    for (const Right& r : kBitRights) {
        if (mask & r.mask) {
            out += r.code;
            covered |= r.mask;
        }
    }
    // A mask of 0 also falls through to hex and is written as "0x0", which parseRights reads back
    // as 0.
    if (covered == mask && !out.empty()) return out;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", mask);
    return hex;
}

// Strict counterpart of formatRights: an odd length, an unknown code or trailing characters after
// the hex digits make the whole text invalid. An empty text is valid and means no rights. On
// failure mask may hold a partial value.
bool parseRights(const std::string& text, DWORD& mask) {
    mask = 0;
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) {
        char* end = nullptr;
        mask = static_cast<DWORD>(std::strtoul(text.c_str() + 2, &end, 16));
        return end != nullptr && *end == 0 && text.size() > 2;
    }
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::string code = text.substr(i, 2);
        bool found = false;
        // Whole-word codes and bit codes share one name space here, so they can be mixed, as in
        // "FRSD".
        for (const Right& r : kWholeRights) {
            if (code == r.code) {
                mask |= r.mask;
                found = true;
            }
        }
        for (const Right& r : kBitRights) {
            if (!found && code == r.code) {
                mask |= r.mask;
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Generic rights of a file or folder: read, write, execute, all.
constexpr DWORD kFileMapping[4] = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                   FILE_ALL_ACCESS};

// Turns generic bits into file rights, so masks written as GENERIC_READ and as FILE_GENERIC_READ
// compare alike.
DWORD mapGeneric(DWORD mask) { return mapGenericRights(mask, kFileMapping); }

// Builds an allow entry; the default tables below contain no deny entries.
ACE ace(const char* sid, DWORD mask, BYTE flags) {
    return ACE{ACCESS_ALLOWED_ACE_TYPE, flags, mask, sid};
}

constexpr BYTE kOICI = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr DWORD kReadExecute = 0x001200A9;

// Defaults of the places that have their own; false for any other path.
bool placeDefaults(const std::u16string& lowerPath, SECURITY_DESCRIPTOR& sd) {
    // Resets the output even when the path turns out to have no defaults, so nothing from an
    // earlier use of sd survives.
    sd = SECURITY_DESCRIPTOR{};
    sd.DaclPresent = true;
    // Has to come before the test for other drive roots, which this path would match too. The
    // entry without inheritance flags applies to the root alone, while the inherit-only one
    // applies to what lies below it and not to the root.
    if (lowerPath == u"c:\\") {
        sd.Owner.text = kSidLocalSystem;
        sd.Dacl.Aces = {ace(kSidLocalSystem, FILE_ALL_ACCESS, kOICI),
                        ace(kSidAdministrators, FILE_ALL_ACCESS, kOICI),
                        ace(kSidUsers, kReadExecute, kOICI),
                        ace(kSidAuthenticatedUsers, FILE_ADD_SUBDIRECTORY, 0),
                        ace(kSidAuthenticatedUsers, 0x001301BF, kOICI | INHERIT_ONLY_ACE)};
        return true;
    }
    if (lowerPath == u"c:\\windows" || lowerPath == u"c:\\program files" ||
        lowerPath == u"c:\\program files (x86)") {
        sd.Owner.text = kSidTrustedInstaller;
        // Protection stops effectiveSecurity from adding the entries of the drive root, so the
        // list here is complete for this folder.
        sd.DaclProtected = true;
        sd.Dacl.Aces = {ace(kSidTrustedInstaller, FILE_ALL_ACCESS, CONTAINER_INHERIT_ACE),
                        ace(kSidLocalSystem, FILE_ALL_ACCESS, kOICI),
                        ace(kSidAdministrators, FILE_ALL_ACCESS, kOICI),
                        ace(kSidUsers, kReadExecute, kOICI)};
        return true;
    }
    if (lowerPath == u"c:\\programdata") {
        sd.Owner.text = kSidLocalSystem;
        sd.DaclProtected = true;
        sd.Dacl.Aces = {ace(kSidLocalSystem, FILE_ALL_ACCESS, kOICI),
                        ace(kSidAdministrators, FILE_ALL_ACCESS, kOICI),
                        ace(kSidCreatorOwner, FILE_ALL_ACCESS, kOICI | INHERIT_ONLY_ACE),
                        ace(kSidUsers, kReadExecute, kOICI),
                        ace(kSidUsers, 0x116, CONTAINER_INHERIT_ACE)};
        return true;
    }
    // lowerPath is normalised, so a drive root is exactly three characters long, as in "d:\".
    if (lowerPath.size() == 3 && lowerPath[1] == u':') {  // any other drive root
        sd.Owner.text = kSidMachineUser;
        sd.DaclProtected = true;
        sd.Dacl.Aces = {ace(kSidMachineUser, FILE_ALL_ACCESS, kOICI),
                        ace(kSidLocalSystem, FILE_ALL_ACCESS, kOICI),
                        ace(kSidAdministrators, FILE_ALL_ACCESS, kOICI)};
        return true;
    }
    return false;
}

bool isFolder(const WString& path) {
    std::error_code ec;
    // The error_code overload reports failure as false instead of throwing, so a path that does
    // not exist is handled as a file.
    return std::filesystem::is_directory(toHostPath(path), ec);
}

// ACEs of the parent that reach a child (folder or file), flagged as inherited.
std::vector<ACE> inheritedFrom(const SECURITY_DESCRIPTOR& parent, bool childIsFolder,
                               const std::string& childOwner) {
    // The parent's own inherited entries are included, which is how an entry set at a drive root
    // travels down several levels.
    std::vector<ACE> out;
    for (const ACE& a : parent.Dacl.Aces) {
        const bool oi = a.AceFlags & OBJECT_INHERIT_ACE;
        const bool ci = a.AceFlags & CONTAINER_INHERIT_ACE;
        const bool np = a.AceFlags & NO_PROPAGATE_INHERIT_ACE;
        ACE child = a;
        // CREATOR OWNER is a placeholder, and no caller holds it; it takes effect only after being
        // replaced by a real owner.
        if (child.Sid == kSidCreatorOwner) child.Sid = childOwner;
        if (childIsFolder) {
            if (ci) {
                // Masking with kOICI drops the inherit-only flag, so an entry that was idle on the
                // parent starts to apply here. A flag set of OI, CI and IO on the parent becomes
                // OI, CI and ID on the folder. With no-propagate, the entry applies to this folder
                // and goes no deeper.
                child.AceFlags =
                    np ? INHERITED_ACE : static_cast<BYTE>((a.AceFlags & kOICI) | INHERITED_ACE);
            } else if (oi && !np) {
                // An entry meant for files only must not apply to the folder itself, but the
                // folder still has to carry it down to the files inside.
                child.AceFlags = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE | INHERITED_ACE;
            } else {
                continue;
            }
            if (a.Sid == kSidCreatorOwner && !(child.AceFlags & INHERIT_ONLY_ACE)) {
                // CREATOR OWNER becomes the owner on the child and stays inheritable as itself.
                out.push_back(ACE{a.AceType, INHERITED_ACE, a.Mask, childOwner});
                child = a;
                child.AceFlags =
                    static_cast<BYTE>((a.AceFlags & kOICI) | INHERIT_ONLY_ACE | INHERITED_ACE);
            }
        } else {
            if (!oi) continue;
            // Files have no children, so all propagation flags are dropped and only the inherited
            // mark remains.
            child.AceFlags = INHERITED_ACE;
        }
        out.push_back(child);
    }
    return out;
}

}  // namespace

// Brings the spellings of a path to one form, which the notes depend on as they are found by exact
// key. "c:/Temp//a/" becomes "C:\Temp\a", and "c:" becomes "C:\". Only the drive letter changes
// case; callers lower-case the result when they need a key.
WString normalisePath(std::u16string_view path) {
    WString out;
    for (char16_t c : path) {
        if (c == u'/') c = u'\\';
        if (c == u'\\' && !out.empty() && out.back() == u'\\') continue;
        out.push_back(c);
    }
    while (out.size() > 3 && out.back() == u'\\') out.pop_back();
    if (out.size() == 2 && out[1] == u':') out += u'\\';
    if (!out.empty() && out[0] >= u'a' && out[0] <= u'z' && out.size() > 1 && out[1] == u':') {
        out[0] = static_cast<char16_t>(out[0] - u'a' + u'A');
    }
    return out;
}

// Gives an empty string for a root, which ends the recursion in effectiveSecurity. For "C:\a" the
// last backslash is at index 2, so three characters are kept and the result is "C:\" rather than
// "C:"; "C:\a\b" gives "C:\a".
WString parentPath(const WString& path) {
    if (path.size() <= 3) return {};
    const std::size_t slash = path.find_last_of(u'\\');
    if (slash == WString::npos) return {};
    return path.substr(0, slash < 3 ? 3 : slash);
}

std::string sddlSidText(const std::string& sid) {
    for (const Alias& a : kAliases) {
        if (sid == a.sid) return a.code;
    }
    return sid;
}

// Accepts a known code or a text starting with "S-", which is passed on without checking the rest.
// An empty result means the text is not a SID, and callers treat it as an error.
std::string sidFromAlias(const std::string& text) {
    for (const Alias& a : kAliases) {
        if (text == a.code) return a.sid;
    }
    return text.rfind("S-", 0) == 0 ? text : std::string();
}

// Reads the parts one after another, each introduced by a letter and a colon, and fails on the
// first thing it does not know. sd is cleared at the start and filled as parts are read, so after
// a failure it may hold some of them. An empty text succeeds with a cleared descriptor.
bool parseSddl(const std::string& text, SECURITY_DESCRIPTOR& sd) {
    sd = SECURITY_DESCRIPTOR{};
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 1 >= text.size() || text[i + 1] != ':') return false;
        const char part = text[i];
        i += 2;
        if (part == 'O' || part == 'G') {
            // A SID has no end mark, so the scan runs until a letter that opens another part is
            // followed by a colon. In "O:BAG:SYD:" the owner therefore stops before "G:" and reads
            // as "BA".
            std::size_t end = i;
            while (end < text.size() && !(end + 1 < text.size() && text[end + 1] == ':' &&
                                          (text[end] == 'G' || text[end] == 'D' ||
                                           text[end] == 'S' || text[end] == 'O') &&
                                          end > i)) {
                ++end;
            }
            const std::string sid = sidFromAlias(text.substr(i, end - i));
            if (sid.empty()) return false;
            (part == 'O' ? sd.Owner : sd.Group).text = sid;
            i = end;
        } else if (part == 'D' || part == 'S') {
            ACL acl;
            bool prot = false;
            while (i < text.size() && text[i] != '(') {
                // The auto-inherit flags are accepted but not kept, since inheritance is worked
                // out anew whenever security is read.
                if (text.compare(i, 2, "AI") == 0 || text.compare(i, 2, "AR") == 0) {
                    i += 2;
                } else if (text[i] == 'P') {
                    prot = true;
                    ++i;
                } else if (i + 1 < text.size() && text[i + 1] == ':') {
                    // The next part starts here, so this list simply has no entries, as in "D:S:".
                    break;
                } else {
                    return false;
                }
            }
            while (i < text.size() && text[i] == '(') {
                const std::size_t close = text.find(')', i);
                if (close == std::string::npos) return false;
                std::vector<std::string> fields;
                std::size_t start = i + 1;
                while (true) {
                    const std::size_t semi = text.find(';', start);
                    // Stops at the closing bracket, so a short entry cannot borrow fields from the
                    // one after it.
                    if (semi == std::string::npos || semi > close) {
                        fields.push_back(text.substr(start, close - start));
                        break;
                    }
                    fields.push_back(text.substr(start, semi - start));
                    start = semi + 1;
                }
                // Six fields are required even when some are empty, as in "A;;FA;;;BA". The fourth
                // and fifth, which name object types, are not looked at.
                if (fields.size() != 6) return false;
                ACE a;
                if (fields[0] == "A") {
                    a.AceType = ACCESS_ALLOWED_ACE_TYPE;
                } else if (fields[0] == "D") {
                    a.AceType = ACCESS_DENIED_ACE_TYPE;
                } else {
                    return false;
                }
                const std::string& flags = fields[1];
                if (flags.size() % 2 != 0) return false;
                for (std::size_t f = 0; f < flags.size(); f += 2) {
                    const std::string code = flags.substr(f, 2);
                    if (code == "OI")
                        a.AceFlags |= OBJECT_INHERIT_ACE;
                    else if (code == "CI")
                        a.AceFlags |= CONTAINER_INHERIT_ACE;
                    else if (code == "NP")
                        a.AceFlags |= NO_PROPAGATE_INHERIT_ACE;
                    else if (code == "IO")
                        a.AceFlags |= INHERIT_ONLY_ACE;
                    else if (code == "ID")
                        a.AceFlags |= INHERITED_ACE;
                    else
                        return false;
                }
                if (!parseRights(fields[2], a.Mask)) return false;
                a.Sid = sidFromAlias(fields[5]);
                if (a.Sid.empty()) return false;
                acl.Aces.push_back(a);
                i = close + 1;
            }
            // An "S" part has to be well formed like a "D" part, but its contents are then
            // dropped. If "D" appears twice, the later one replaces the earlier.
            if (part == 'D') {
                sd.DaclPresent = true;
                sd.DaclProtected = prot;
                sd.Dacl = acl;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Writes the form parseSddl accepts, so a DACL of allow and deny entries survives a round trip. A
// DACL without entries comes out as "D:" or "D:P".
std::string formatDaclSddl(const ACL& dacl, bool isProtected) {
    std::string out = "D:";
    if (isProtected) out += "P";
    for (const ACE& a : dacl.Aces) {
        out += "(";
        out += a.AceType == ACCESS_DENIED_ACE_TYPE ? "D" : "A";
        out += ";";
        if (a.AceFlags & OBJECT_INHERIT_ACE) out += "OI";
        if (a.AceFlags & CONTAINER_INHERIT_ACE) out += "CI";
        if (a.AceFlags & NO_PROPAGATE_INHERIT_ACE) out += "NP";
        if (a.AceFlags & INHERIT_ONLY_ACE) out += "IO";
        if (a.AceFlags & INHERITED_ACE) out += "ID";
        out += ";" + formatRights(a.Mask) + ";;;" + sddlSidText(a.Sid) + ")";
    }
    return out;
}

// Lists the SIDs that the access checks and CheckTokenMembership match against. The environment is
// read on each call, so a change of account takes effect at once. The SYSTEM account gets its own
// list, without the Users and Interactive SIDs.
std::vector<std::string> callerSids() {
    const char* account = std::getenv("ZAVRO_SIM_ACCOUNT");
    if (account != nullptr && std::string_view(account) == "SYSTEM") {
        return {kSidLocalSystem, kSidAdministrators, kSidEveryone, kSidAuthenticatedUsers};
    }
    std::vector<std::string> sids = {kSidMachineUser, kSidUsers, kSidInteractive,
                                     kSidAuthenticatedUsers, kSidEveryone};
    if (isElevated()) sids.push_back(kSidAdministrators);
    return sids;
}

std::string callerOwnerSid() {
    const char* account = std::getenv("ZAVRO_SIM_ACCOUNT");
    if (account != nullptr && std::string_view(account) == "SYSTEM") return kSidLocalSystem;
    return isElevated() ? kSidAdministrators : kSidMachineUser;
}

bool callerIsPrivileged() {
    const char* account = std::getenv("ZAVRO_SIM_ACCOUNT");
    return (account != nullptr && std::string_view(account) == "SYSTEM") || isElevated();
}

// Works from the root down by calling itself for the parent first; each parent path is shorter, so
// this ends. Later sources override earlier ones: defaults, then the note, then inherited entries
// appended behind the explicit ones. The descriptor is computed on every call and is not cached,
// so a change to a folder shows at once in everything that inherits from it.
SECURITY_DESCRIPTOR effectiveSecurity(const Json& state, const WString& rawPath) {
    const WString path = normalisePath(rawPath);
    const std::u16string key = lowerWide(path);
    SECURITY_DESCRIPTOR sd;
    const bool hasDefaults = placeDefaults(key, sd);
    const Json& files = member(state, "files");
    const auto note = files.is_object() ? files.find(WideToUtf8(key)) : files.end();
    const bool noted = files.is_object() && note != files.end();

    const WString parent = parentPath(path);
    SECURITY_DESCRIPTOR parentSd;
    if (!parent.empty()) parentSd = effectiveSecurity(state, parent);

    if (!hasDefaults) {
        sd = SECURITY_DESCRIPTOR{};
        sd.DaclPresent = true;
        // Without defaults or a note, the owner comes from the nearest ancestor that has one.
        sd.Owner = parentSd.Owner;
    }
    if (noted) {
        if (note->contains("owner")) sd.Owner.text = (*note)["owner"].get<std::string>();
        if (note->contains("dacl")) {
            SECURITY_DESCRIPTOR explicitSd;
            parseSddl((*note)["dacl"].get<std::string>(), explicitSd);
            // A noted DACL replaces the default entries of the place instead of adding to them.
            sd.Dacl = explicitSd.Dacl;
            // Inherited entries are recomputed from the parent, never stored.
            std::erase_if(sd.Dacl.Aces, [](const ACE& a) { return a.AceFlags & INHERITED_ACE; });
        }
        if (note->contains("protected")) sd.DaclProtected = (*note)["protected"].get<bool>();
    }
    // Must come after the note is applied, because the note can change both the protection flag
    // and the owner that stands in for CREATOR OWNER.
    if (!sd.DaclProtected && !parent.empty()) {
        for (const ACE& a : inheritedFrom(parentSd, isFolder(path), sd.Owner.text)) {
            sd.Dacl.Aces.push_back(a);
        }
    }
    return sd;
}

// True when the caller holds every wanted right. Entries are collected into two masks before they
// are compared, so unlike sddlGrantedRights the result does not depend on their order. Elevation
// gives no shortcut here; it only adds a SID for entries to match.
bool accessAllowed(const Json& state, const WString& path, DWORD wanted) {
    const SECURITY_DESCRIPTOR sd = effectiveSecurity(state, path);
    const std::vector<std::string> sids = callerSids();
    auto holds = [&](const std::string& sid) {
        return std::find(sids.begin(), sids.end(), sid) != sids.end();
    };
    DWORD allowed = 0, denied = 0;
    // An owner can read and change the DACL even if no entry names it.
    if (holds(sd.Owner.text)) allowed |= READ_CONTROL | WRITE_DAC;
    for (const ACE& a : sd.Dacl.Aces) {
        // Inherit-only entries exist for children and say nothing about this object.
        if ((a.AceFlags & INHERIT_ONLY_ACE) || !holds(a.Sid)) continue;
        (a.AceType == ACCESS_DENIED_ACE_TYPE ? denied : allowed) |= mapGeneric(a.Mask);
    }
    const DWORD granted = allowed & ~denied;
    // Both sides are mapped, so a request for GENERIC_READ is met by an entry granting
    // FILE_GENERIC_READ.
    return (mapGeneric(wanted) & granted) == mapGeneric(wanted);
}

// Writes only the parts whose pointer is not null and leaves the others as stored, so setting an
// owner does not touch a noted DACL. It makes no access check; SetNamedSecurityInfoW does that
// before calling.
void noteSecurity(Json& state, const WString& rawPath, const std::string* owner, const ACL* dacl,
                  const bool* isProtected) {
    const WString path = normalisePath(rawPath);
    Json& files = section(state, "files", false);
    Json& note = files[WideToUtf8(lowerWide(path))];
    if (!note.is_object()) note = Json::object();
    note["path"] = WideToUtf8(path);
    if (owner) note["owner"] = *owner;
    if (dacl) {
        ACL explicitOnly = *dacl;
        // Storing inherited entries would freeze them and hide later changes to the parent.
        std::erase_if(explicitOnly.Aces, [](const ACE& a) { return a.AceFlags & INHERITED_ACE; });
        // Protection goes into its own field, which effectiveSecurity reads, so the text is
        // written without "P".
        note["dacl"] = formatDaclSddl(explicitOnly, false);
    }
    if (isProtected) note["protected"] = *isProtected;
}

void forgetSecurity(Json& state, const WString& rawPath) {
    const std::string key = WideToUtf8(lowerWide(normalisePath(rawPath)));
    Json& files = section(state, "files", false);
    for (auto it = files.begin(); it != files.end();) {
        // The added backslash limits the match to real descendants: forgetting "c:\a" removes
        // "c:\a\b" but keeps "c:\ab".
        if (it.key() == key || it.key().rfind(key + "\\", 0) == 0) {
            it = files.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace zavro::sim

namespace zavro::win {

// On success the caller owns the new descriptor and releases it with LocalFree. On failure the
// output pointer is left as it was.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          ULONG* size) {
    if (sddl == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* sd = new SECURITY_DESCRIPTOR;
    if (!sim::parseSddl(WideToUtf8({sddl, WideLength(sddl)}), *sd)) {
        delete sd;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *descriptor = sd;
    // The size is nominal, one structure plus 16 bytes per entry; the entries live in separate
    // memory, so it must not be used to copy the descriptor.
    if (size) *size = static_cast<ULONG>(sizeof(SECURITY_DESCRIPTOR) + sd->Dacl.Aces.size() * 16);
    return 1;
}

// Writes just the owner and the DACL, and each only if requested and present. Asking for anything
// else adds nothing, so the result can be an empty string with a length of 1.
BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR sd, DWORD revision,
                                                          SECURITY_INFORMATION information,
                                                          LPWSTR* sddl, ULONG* length) {
    if (sd == nullptr || sddl == nullptr || revision != SDDL_REVISION_1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    if ((information & OWNER_SECURITY_INFORMATION) && !sd->Owner.text.empty()) {
        text += "O:" + sim::sddlSidText(sd->Owner.text);
    }
    if ((information & DACL_SECURITY_INFORMATION) && sd->DaclPresent) {
        text += sim::formatDaclSddl(sd->Dacl, sd->DaclProtected);
    }
    const WString wide = Utf8ToWide(text);
    auto* out = new WCHAR[wide.size() + 1];
    CopyToBuffer(wide, out, wide.size() + 1);
    *sddl = out;
    // The length includes the terminating null.
    if (length) *length = static_cast<ULONG>(wide.size() + 1);
    return 1;
}

// Two overloads, because a descriptor comes from new and a text from new[]; the pointer type
// selects the matching delete.
void LocalFree(PSECURITY_DESCRIPTOR descriptor) { delete descriptor; }
void LocalFree(LPWSTR text) { delete[] text; }

// Returns its error code directly instead of through SetLastError. The information argument is
// unused: each output pointer that is not null gets filled.
DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* descriptor) {
    if (objectName == nullptr || objectType != SE_FILE_OBJECT || descriptor == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // Comes before the path checks, so a simulated fault wins over a missing file.
    if (const DWORD fault = sim::takeFault("GetNamedSecurityInfoW")) return fault;
    const WString path = sim::normalisePath({objectName, WideLength(objectName)});
    const std::filesystem::path host = sim::toHostPath(path);
    std::error_code ec;
    if (host.empty() ||
        std::filesystem::symlink_status(host, ec).type() == std::filesystem::file_type::not_found) {
        // Tells a missing name in an existing folder from a missing folder, as the two have
        // different error codes.
        return std::filesystem::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND
                                                                     : ERROR_PATH_NOT_FOUND;
    }
    auto* sd = new SECURITY_DESCRIPTOR(sim::effectiveSecurity(sim::snapshot(), path));
    *descriptor = sd;
    // These outputs point into the descriptor, so they become invalid when it is released and must
    // not be freed on their own.
    if (owner) *owner = &sd->Owner;
    if (group) *group = &sd->Group;
    if (dacl) *dacl = &sd->Dacl;
    if (sacl) *sacl = nullptr;
    return NO_ERROR;
}

DWORD SetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                            SECURITY_INFORMATION information, PSID owner, PSID, PACL dacl, PACL) {
    if (objectName == nullptr || objectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
    // The update below reads owner->text when this flag is set, so a null owner has to be turned
    // away here.
    if ((information & OWNER_SECURITY_INFORMATION) && owner == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const WString path = sim::normalisePath({objectName, WideLength(objectName)});
    std::error_code ec;
    const std::filesystem::path host = sim::toHostPath(path);
    if (host.empty() || !std::filesystem::exists(host, ec)) return ERROR_FILE_NOT_FOUND;
    // The checks and the change run inside one update, so the permission is judged on the same
    // state that is then modified.
    return sim::update([&](sim::Json& state) -> DWORD {
        if (const DWORD fault = sim::takeFault(state, "SetNamedSecurityInfoW")) return fault;
        const bool privileged = sim::callerIsPrivileged();
        const std::vector<std::string> sids = sim::callerSids();
        const SECURITY_DESCRIPTOR current = sim::effectiveSecurity(state, path);
        const bool isOwner = std::find(sids.begin(), sids.end(), current.Owner.text) != sids.end();
        if (information & OWNER_SECURITY_INFORMATION) {
            const bool ownSid = std::find(sids.begin(), sids.end(), owner->text) != sids.end();
            // A caller without privileges can only make one of its own SIDs the owner, and needs
            // WRITE_OWNER on the path for it.
            if (!privileged && !(ownSid && sim::accessAllowed(state, path, WRITE_OWNER))) {
                return ERROR_ACCESS_DENIED;  // not the "take ownership" right
            }
        }
        if ((information & DACL_SECURITY_INFORMATION) && !privileged && !isOwner &&
            !sim::accessAllowed(state, path, WRITE_DAC)) {
            return ERROR_ACCESS_DENIED;
        }
        const std::string newOwner = owner ? owner->text : std::string();
        // Starts from the current value because the flag is noted on every successful call; a
        // change of owner alone must not alter it.
        bool prot = current.DaclProtected;
        if (information & PROTECTED_DACL_SECURITY_INFORMATION) prot = true;
        if (information & UNPROTECTED_DACL_SECURITY_INFORMATION) prot = false;
        const ACL empty;
        sim::noteSecurity(
            state, path, (information & OWNER_SECURITY_INFORMATION) ? &newOwner : nullptr,
            (information & DACL_SECURITY_INFORMATION) ? (dacl ? dacl : &empty) : nullptr, &prot);
        return NO_ERROR;
    });
}

// The returned pointer refers to an element of the ACL's own list, so adding or removing entries
// can invalidate it.
BOOL GetAce(PACL acl, DWORD index, ACE** ace) {
    if (acl == nullptr || ace == nullptr || index >= acl->Aces.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *ace = &acl->Aces[index];
    return 1;
}

// Builds the text form directly: authority 5 with count 2 and the values 32 and 544 gives
// "S-1-5-32-544". Values beyond count are ignored, and count is capped at 8 by the number of
// parameters.
BOOL AllocateAndInitializeSid(BYTE authority, BYTE count, DWORD s0, DWORD s1, DWORD s2, DWORD s3,
                              DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
    if (sid == nullptr || count == 0 || count > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    std::string text = "S-1-" + std::to_string(authority);
    for (BYTE i = 0; i < count; ++i) text += "-" + std::to_string(subs[i]);
    *sid = new SID{text};
    return 1;
}

// Releases SIDs made by AllocateAndInitializeSid or ConvertStringSidToSidW. An owner pointer from
// GetNamedSecurityInfoW belongs to its descriptor and must not be passed here.
void FreeSid(PSID sid) { delete sid; }

// Compares the text, so case and spelling count. A null is equal to nothing, not even to another
// null.
BOOL EqualSid(PSID a, PSID b) { return a != nullptr && b != nullptr && a->text == b->text; }

// The text comes from new[], so the caller releases it with the LPWSTR overload of LocalFree.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text) {
    if (sid == nullptr || text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WString wide = Utf8ToWide(sid->text);
    *text = new WCHAR[wide.size() + 1];
    CopyToBuffer(wide, *text, wide.size() + 1);
    return 1;
}

// Takes two-letter codes as well as full SIDs, so "BA" works. A null text becomes an empty value
// and shares the error path of an unknown one.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid) {
    const std::string value = text ? sim::sidFromAlias(WideToUtf8({text, WideLength(text)})) : "";
    if (value.empty() || sid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *sid = new SID{value};
    return 1;
}

// The return value says whether the check ran, and the answer itself is in isMember. Only a null
// token is supported, which stands for the caller.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember) {
    if (token != nullptr || sid == nullptr || isMember == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (const DWORD fault = sim::takeFault("CheckTokenMembership")) {
        SetLastError(fault);
        return 0;
    }
    const std::vector<std::string> sids = sim::callerSids();
    *isMember = std::find(sids.begin(), sids.end(), sid->text) != sids.end() ? 1 : 0;
    return 1;
}

}  // namespace zavro::win
