/*
 * Checks an xray configuration before the service runs it, then writes the checked copy and the
 * geo data into the staging folder. The bytes pass size, nesting and parse checks and become a
 * JSON tree, which is measured, partly rewritten and searched for file paths. What gets staged is
 * that tree written out again, not the original bytes. Place must get a StagedXrayConfig that
 * Prepare or PrepareText filled while returning true, since it checks nothing in the text itself.
 */
#include "helper/xray_config_guard.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/core/json_nesting.h"
#include "helper/protected_folder.h"
#include "platform/win/file_io.h"
#include "platform/win/files.h"

namespace zavro::helper {

namespace {

using Json = nlohmann::ordered_json;

// Text made of whitespace alone gives an empty string, which callers treat as no value.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string LowerAscii(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsLoopbackHost(const std::string& host) {
    const std::string value = LowerAscii(Trimmed(host));
    return value == "127.0.0.1" || value == "localhost" || value == "::1" || value == "[::1]";
}

// "host:port" of the metrics listener; a bare host counts as the host.
bool IsLoopbackHostPort(const std::string& listen) {
    const std::string value = Trimmed(listen);
    const auto colon = value.rfind(':');
    if (colon == std::string::npos) return IsLoopbackHost(value);
    // A colon was found, so the text is not empty and front() is valid. "[::1]:8080" gives
    // "[::1]"; with no closing bracket, npos + 1 wraps to 0 and the empty result is refused.
    if (value.front() == '[') return IsLoopbackHost(value.substr(0, value.find(']') + 1));
    if (value.find(':') != colon) return IsLoopbackHost(value);  // a bare IPv6 address
    return IsLoopbackHost(value.substr(0, colon));
}

class Checker {
public:
    // The trailing backslash makes the prefix end at a folder boundary; without it a sibling such
    // as "xray2" would match "xray".
    explicit Checker(const WString& folder) : m_folder(ToLowerWide(folder) + u"\\") {}

    // A full path inside the staging folder, no step out of it.
    bool InsideFolder(const std::string& path) const {
        // Slashes are unified first so that "/../" is caught by the same search as "\..\". The
        // test is textual: a name that merely begins with two dots is refused as well.
        WString wide = Utf8ToWide(path);
        std::replace(wide.begin(), wide.end(), u'/', u'\\');
        if (wide.find(u"\\..") != WString::npos || wide.find(u"..\\") != WString::npos) {
            return false;
        }
        const WString lower = ToLowerWide(wide);
        // The strict size comparison refuses the folder itself; something must follow the final
        // backslash.
        return lower.size() > m_folder.size() && lower.compare(0, m_folder.size(), m_folder) == 0;
    }

    // A file that the core resolves in its data folder: a bare name.
    static bool BareName(const std::string& name) {
        // A colon is refused along with the separators, since it could introduce a drive letter or
        // an alternate stream.
        return !name.empty() && name != "." && name != ".." &&
               name.find_first_of("\\/:") == std::string::npos;
    }

    bool FilePathAllowed(const std::string& path, bool emptyAllowed) const {
        // Empty text and "none" both mean no file. Log settings may say so; certificate, key and
        // socket paths may not.
        if (path.empty() || LowerAscii(path) == "none") return emptyAllowed;
        return InsideFolder(path);
    }

    // Walks every value: certificate files, domain-socket paths, "ext:" data references.
    bool PathsInside(const Json& value) const {
        // Depth-first walk that stops at the first bad path. Its recursion depth is bounded by the
        // nesting check made before parsing.
        if (value.is_object()) {
            for (const auto& [key, member] : value.items()) {
                // Keys are compared in lower case, so "certificateFile" and "CERTIFICATEFILE" get
                // the same check.
                const std::string lower = LowerAscii(key);
                if ((lower == "certificatefile" || lower == "keyfile") &&
                    !(member.is_string() && FilePathAllowed(member.get<std::string>(), false))) {
                    return false;
                }
                // A domain-socket transport creates its socket file at this path.
                if ((lower == "dssettings" || lower == "domainsocketsettings") &&
                    member.is_object() && member.contains("path") &&
                    !(member["path"].is_string() &&
                      FilePathAllowed(member["path"].get<std::string>(), false))) {
                    return false;
                }
                // Runs for checked keys too, so anything nested under them is searched as well.
                if (!PathsInside(member)) return false;
            }
        } else if (value.is_array()) {
            for (const auto& item : value) {
                if (!PathsInside(item)) return false;
            }
        } else if (value.is_string()) {
            const std::string text = value.get<std::string>();
            // At most one prefix can match, as they differ at the fourth character or later.
            // "ext:custom.dat:ads" leaves "custom.dat:ads", and cutting at the last colon gives
            // the file "custom.dat". The last colon is used because a full path has one after its
            // drive letter.
            for (const char* prefix : {"ext:", "ext-domain:", "ext-ip:"}) {
                if (text.rfind(prefix, 0) != 0) continue;
                const std::string rest = text.substr(std::char_traits<char>::length(prefix));
                const auto colon = rest.rfind(':');
                const std::string file = colon == std::string::npos ? rest : rest.substr(0, colon);
                if (!BareName(file) && !InsideFolder(file)) return false;
            }
        }
        return true;
    }

private:
    WString m_folder;
};

}  // namespace

XrayConfigGuard::XrayConfigGuard(WString stagingFolder) : m_folder(std::move(stagingFolder)) {}

WString XrayConfigGuard::DefaultStagingFolder() {
    return ProgramDataFolder() + u"\\Zavro VPN\\xray";
}

bool XrayConfigGuard::Prepare(const WString& configPath, const WString& dataDir,
                              StagedXrayConfig& staged, WString& reason) const {
    std::string bytes;
    // The limit is handed to the reader, so an oversized file is turned away before its content is
    // loaded.
    const win::DWORD read = win::ReadWholeFileW(configPath.c_str(), limits.maxBytes, bytes);
    if (read == win::ERROR_FILE_TOO_LARGE) {
        reason = u"xray configuration is too large";
        return false;
    }
    if (read != 0) {
        reason = u"xray configuration file cannot be read";
        return false;
    }
    return PrepareText(bytes, dataDir, staged, reason);
}

bool XrayConfigGuard::PrepareText(const std::string& bytes, const WString& dataDir,
                                  StagedXrayConfig& staged, WString& reason) const {
    // Repeated here because PrepareText can be called directly, without the file reader's limit.
    if (bytes.size() > limits.maxBytes) {
        reason = u"xray configuration is too large";
        return false;
    }
    // Refused before parsing: every walk below recurses, and a deep file would overflow it.
    if (!jsonNestingWithin(bytes)) {
        reason = u"xray configuration nests too deeply";
        return false;
    }
    // With exceptions switched off, broken JSON comes back as a discarded value. The ordered type
    // keeps the keys in their original order when the tree is written out.
    Json config = Json::parse(bytes, nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
        reason = u"xray configuration is not a JSON object";
        return false;
    }

    // A missing key becomes null and fails the array test below; an empty list passes. The
    // conditional yields a copy, so edits must go through config["inbounds"].
    const Json& inbounds = config.contains("inbounds") ? config["inbounds"] : Json();
    if (!inbounds.is_array()) {
        reason = u"xray configuration must contain an inbounds list";
        return false;
    }
    if (inbounds.size() > limits.maxInbounds) {
        reason = u"xray configuration has too many inbounds";
        return false;
    }
    if (config.contains("outbounds") && config["outbounds"].is_array() &&
        config["outbounds"].size() > limits.maxOutbounds) {
        reason = u"xray configuration has too many outbounds";
        return false;
    }
    if (config.contains("routing") && config["routing"].is_object() &&
        config["routing"].contains("rules") && config["routing"]["rules"].is_array() &&
        config["routing"]["rules"].size() > limits.maxRoutingRules) {
        reason = u"xray configuration has too many routing rules";
        return false;
    }

    // Taken by reference so that a filled-in listen address ends up in the tree that is dumped.
    for (Json& inbound : config["inbounds"]) {
        if (!inbound.is_object()) {
            reason = u"xray inbound must be an object";
            return false;
        }
        // The tunnel inbound takes the Wintun device, not a socket.
        if (inbound.contains("protocol") && inbound["protocol"] == "tun") continue;
        const Json listen = inbound.contains("listen") ? inbound["listen"] : Json();
        if (listen.is_null() ||
            (listen.is_string() && Trimmed(listen.get<std::string>()).empty())) {
            inbound["listen"] = "127.0.0.1";
            continue;
        }
        if (!listen.is_string() || !IsLoopbackHost(listen.get<std::string>())) {
            reason = u"xray inbound must listen on a loopback address";
            return false;
        }
    }

    if (config.contains("metrics")) {
        const Json& metrics = config["metrics"];
        if (!metrics.is_object()) {
            reason = u"xray metrics section must be an object";
            return false;
        }
        // A metrics section without a listen key is accepted; the address is checked only when
        // given.
        if (metrics.contains("listen") &&
            !(metrics["listen"].is_string() &&
              IsLoopbackHostPort(metrics["listen"].get<std::string>()))) {
            reason = u"xray metrics must listen on a loopback address";
            return false;
        }
    }

    const Checker checker(m_folder);
    // Log paths are handled apart from the general walk, which does not know these keys and would
    // not allow for "none".
    if (config.contains("log") && config["log"].is_object()) {
        for (const char* key : {"access", "error"}) {
            const Json& log = config["log"];
            // Indexing a const object with a missing key is undefined in this JSON library, so
            // contains must come first.
            if (!log.contains(key)) continue;
            if (!log[key].is_string() ||
                !checker.FilePathAllowed(log[key].get<std::string>(), true)) {
                reason = u"xray configuration names a file outside its folder";
                return false;
            }
        }
    }
    if (!checker.PathsInside(config)) {
        reason = u"xray configuration names a file outside its folder";
        return false;
    }

    staged.text = config.dump();
    // Filling in addresses can make the text grow. A compact file of exactly 1048576 bytes with
    // one inbound lacking listen gains 21 bytes and is refused.
    if (staged.text.size() > limits.maxBytes) {
        reason = u"xray configuration is too large";
        return false;
    }
    staged.dataDir = dataDir;
    return true;
}

uint32_t XrayConfigGuard::Place(const StagedXrayConfig& staged, WString& reason) const {
    // The parent comes first: for "C:\ProgramData\Zavro VPN\xray" that is "C:\ProgramData\Zavro
    // VPN", which gets the install folder's permissions rather than the private ones.
    const std::size_t cut = m_folder.find_last_of(u'\\');
    if (cut != WString::npos) {
        if (const uint32_t code =
                EnsureProtectedFolder(m_folder.substr(0, cut), kInstallFolderSddl, false)) {
            reason = u"xray staging folder cannot be prepared";
            return code;
        }
    }
    // The folder must have its private permissions before the configuration, which holds
    // credentials, is written into it.
    if (const uint32_t code = EnsureProtectedFolder(m_folder, kPrivateFolderSddl, true)) {
        reason = u"xray staging folder cannot be prepared";
        return code;
    }
    if (const win::DWORD code = win::WriteWholeFileW(ConfigPath().c_str(), staged.text)) {
        reason = u"xray configuration cannot be written";
        return code;
    }
    // A missing geo file is left to the core to report.
    for (const char16_t* name : {u"geoip.dat", u"geosite.dat"}) {
        const WString source = staged.dataDir + u"\\" + name;
        const win::DWORD attributes = win::GetFileAttributesW(source.c_str());
        if (attributes == win::INVALID_FILE_ATTRIBUTES ||
            (attributes & win::FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        const WString target = m_folder + u"\\" + name;
        // The last argument 0 lets the copy overwrite an earlier geo file.
        if (!win::CopyFileW(source.c_str(), target.c_str(), 0)) {
            reason = u"xray data files cannot be copied";
            const uint32_t code = win::GetLastError();
            // A zero error code would read as success to the caller, so a failed copy is given a
            // nonzero one.
            return code != 0 ? code : win::ERROR_ACCESS_DENIED;
        }
    }
    return 0;
}

}  // namespace zavro::helper
