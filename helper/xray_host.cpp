/*
 * Loads the xray library into this process and starts or stops its core. A start checks the
 * configuration, compares it with the running one, stops a differing core, loads the library if
 * needed, places the files and sends a base64 request whose decoded answer decides the result.
 * m_lock guards the library handle, the entry points and the running state, while the command tick
 * is atomic. StartXrayCore has to release that lock before it calls StopXrayCore, which takes it
 * again.
 */
#include "helper/xray_host.h"

#include <vector>

#include "helper/pipe_protocol.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/security.h"

namespace zavro::helper {

namespace {

// Any one of these rights lets its holder alter content, attributes, permissions or ownership, or
// remove the object. On a folder the write and append bits mean creating files and subfolders.
// Read and execute are absent, so ordinary users may hold them.
constexpr win::DWORD kUntrustedRights = win::FILE_WRITE_DATA | win::FILE_APPEND_DATA |
                                        win::FILE_WRITE_EA | win::FILE_WRITE_ATTRIBUTES |
                                        win::DELETE | win::FILE_DELETE_CHILD | win::WRITE_DAC |
                                        win::WRITE_OWNER | win::GENERIC_WRITE | win::GENERIC_ALL;

bool TrustedSid(const std::string& sid) {
    return sid == win::kSidLocalSystem || sid == win::kSidAdministrators ||
           sid == win::kSidTrustedInstaller;
}

// Owner trusted, and no one else may change the object.
bool ObjectTrusted(const WString& path) {
    // Owner and list point into the descriptor, so it alone is freed, and only after the last use
    // of both.
    win::PSID owner = nullptr;
    win::PACL dacl = nullptr;
    win::PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (win::GetNamedSecurityInfoW(path.c_str(), win::SE_FILE_OBJECT,
                                   win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION,
                                   &owner, nullptr, &dacl, nullptr, &descriptor) != 0) {
        return false;
    }
    // The owner matters even with a strict list, because Windows lets an owner rewrite the
    // permissions.
    bool trusted = owner != nullptr && TrustedSid(owner->text);
    if (trusted && dacl != nullptr) {
        for (const win::ACE& ace : dacl->Aces) {
            // Deny entries only take rights away, and inherit-only entries apply to children, so
            // neither gives anyone access to this object.
            if (ace.AceType != win::ACCESS_ALLOWED_ACE_TYPE) continue;
            if (ace.AceFlags & win::INHERIT_ONLY_ACE) continue;
            if (!TrustedSid(ace.Sid) && (ace.Mask & kUntrustedRights)) {
                trusted = false;
                break;
            }
        }
    }
    win::LocalFree(descriptor);
    return trusted;
}

}  // namespace

bool IsTrustedXrayLibraryPath(const WString& path) {
    // Guarantees that the three characters read next exist. Network paths fail the letter test,
    // since they begin with a backslash.
    if (path.size() < 4) return false;
    const char16_t drive = path[0];
    const bool letter = (drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z');
    if (!letter || path[1] != u':' || path[2] != u'\\') return false;
    const std::size_t separator = path.find_last_of(u"\\/");
    if (ToLowerWide(path.substr(separator + 1)) != u"libxray.dll") return false;
    if (path.find(u"\\..") != WString::npos || path.find(u'/') != WString::npos) return false;
    const win::DWORD attributes = win::GetFileAttributesW(path.c_str());
    // A reparse point is refused because the file that loads could be another than the one whose
    // permissions are checked.
    if (attributes == win::INVALID_FILE_ATTRIBUTES ||
        (attributes & (win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT))) {
        return false;
    }
    if (!ObjectTrusted(path)) return false;
    // Every folder above it, up to but not including the drive's root.
    for (std::size_t cut = separator; cut > 2; cut = path.find_last_of(u'\\', cut - 1)) {
        if (!ObjectTrusted(path.substr(0, cut))) return false;
        if (cut == 0) break;
    }
    return true;
}

std::string BuildXrayStartRequest(const WString& configPath, const WString& dataDir) {
    // Windows paths are full of backslashes, which must be escaped to keep the JSON valid.
    const std::string request = "{\"datDir\":\"" + EscapeJsonString(WideToUtf8(dataDir)) +
                                "\",\"mphCachePath\":\"\",\"configPath\":\"" +
                                EscapeJsonString(WideToUtf8(configPath)) + "\"}";
    return Base64Encode(request);
}

bool XrayAnswerSucceeded(const std::string& answer) {
    static const std::string compact = "\"success\":true";
    static const std::string spaced = "\"success\": true";
    // A text search rather than a parse: the key counts wherever it appears, with no space or one
    // space after the colon.
    return (answer.size() >= compact.size() && answer.find(compact) != std::string::npos) ||
           (answer.size() >= spaced.size() && answer.find(spaced) != std::string::npos);
}

XrayHost::XrayHost(WString stagingFolder, std::function<uint64_t()> tickCount)
    : m_guard(std::move(stagingFolder)), m_tickCount(std::move(tickCount)) {}

uint64_t XrayHost::Now() const { return m_tickCount ? m_tickCount() : win::GetTickCount64(); }

bool XrayHost::IsRunning() {
    std::lock_guard lock(m_lock);
    // Gives the recorded state; the library itself is asked only during a start.
    return m_running;
}

bool XrayHost::LibraryLoaded() {
    std::lock_guard lock(m_lock);
    return m_library != nullptr;
}

// Returns 0 for a fresh start and also when the core already runs this very configuration.
uint32_t XrayHost::StartXrayCore(const WString& libraryPath, const WString& configPath,
                                 const WString& dataDir) {
    // The configuration is checked before anything else: a refused one changes nothing.
    StagedXrayConfig staged;
    WString reason;
    if (!m_guard.Prepare(configPath, dataDir, staged, reason)) {
        m_lastError = reason;
        return kErrorInvalidParameter;
    }
    // The data folder is part of the comparison, so the same configuration with other geo files
    // restarts the core. Compact JSON holds no raw line break, which keeps the two parts apart.
    const std::string wanted = staged.text + '\n' + WideToUtf8(dataDir);

    bool replace = false;
    {
        std::lock_guard lock(m_lock);
        if (m_running && m_alive != nullptr && m_alive() == 0) {
            // The core ended on its own: stopped, so this start runs and answers for real.
            m_stop();
            m_running = false;
            m_runningConfig.clear();
        }
        if (m_running) {
            if (m_runningConfig == wanted) {
                // A repeated start leaves the core alone and just renews the tick.
                m_lastCommandTick.store(Now());
                return 0;
            }
            replace = true;
        }
    }
    // Another configuration: the old core goes first, outside the host's lock.
    if (replace) StopXrayCore();

    std::lock_guard lock(m_lock);
    // Path check and loading happen once; later starts use the library already loaded.
    if (m_library == nullptr) {
        if (!IsTrustedXrayLibraryPath(libraryPath)) {
            m_lastError = kUntrustedLibraryError;
            return kErrorAccessDenied;
        }
        win::HMODULE library = win::LoadLibraryW(libraryPath.c_str());
        if (library == nullptr) return win::GetLastError();
        auto run = reinterpret_cast<RunEntry>(win::GetProcAddress(library, "CGoRunXray"));
        auto stop = reinterpret_cast<StopEntry>(win::GetProcAddress(library, "CGoStopXray"));
        // Both entry points are required. Members are set only after this test, so a failed load
        // leaves nothing behind and the next start tries again.
        if (run == nullptr || stop == nullptr) {
            const uint32_t code = win::GetLastError();
            win::FreeLibrary(library);
            return code != 0 ? code : win::ERROR_PROC_NOT_FOUND;
        }
        m_library = library;
        m_run = run;
        m_stop = stop;
        m_alive = reinterpret_cast<AliveEntry>(win::GetProcAddress(library, kXrayAliveEntry));
    }

    // The files must be in place before m_run, since the request names them.
    if (const uint32_t code = m_guard.Place(staged, reason)) {
        m_lastError = reason;
        return code;
    }

    // The core is given the staging folder for both paths, not the caller's, so it reads the
    // copies.
    const std::string request = BuildXrayStartRequest(m_guard.ConfigPath(), m_guard.Folder());
    if (request.empty()) return win::ERROR_INVALID_DATA;
    const char* encoded = m_run(request.c_str());
    if (encoded == nullptr) return kErrorGenFailure;
    const std::string answer = Base64Decode(encoded);
    if (XrayAnswerSucceeded(answer)) {
        m_running = true;
        m_runningConfig = wanted;
        m_lastCommandTick.store(Now());
        return 0;
    }
    m_lastError = Utf8ToWide(answer);
    return kErrorGenFailure;
}

uint32_t XrayHost::StopXrayCore() {
    std::lock_guard lock(m_lock);
    // Null until a library has been loaded, so stopping before any start succeeds and does
    // nothing. The library stays loaded for the next start.
    if (m_stop != nullptr) m_stop();
    m_running = false;
    m_runningConfig.clear();
    m_lastCommandTick.store(0);
    return 0;
}

}  // namespace zavro::helper
