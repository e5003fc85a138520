/*
 * Keeps a simulated registry as one flat JSON object, with a record per key indexed by its
 * lower-cased full path. Callers should pass paths through regCanonicalPath first, because the
 * other functions only lower-case what they get and would take "HKLM\a" and "HKEY_LOCAL_MACHINE\a"
 * for two keys. Writing creates the record on demand, while lookups leave the state untouched.
 */
#include "platform/sim/registry_state.h"

#include <algorithm>
#include <cctype>

namespace zavro::sim {

std::string regLower(const std::string& text) {
    std::string out = text;
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 0x7F.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string regCanonicalPath(const std::string& path) {
    std::string clean;
    for (char c : path) {
        if (c == '/') c = '\\';
        // Drops leading and doubled separators, so "//hklm//Software/" ends up as
        // "HKEY_LOCAL_MACHINE\Software" once the trailing one is gone too.
        if (c == '\\' && (clean.empty() || clean.back() == '\\')) continue;
        clean.push_back(c);
    }
    while (!clean.empty() && clean.back() == '\\') clean.pop_back();
    const std::size_t slash = clean.find('\\');
    // Only the whole first component is compared, without regard to case; the rest keeps its
    // spelling and its leading backslash for the join below.
    const std::string rootName = regLower(clean.substr(0, slash));
    const std::string rest = slash == std::string::npos ? std::string() : clean.substr(slash);
    static const std::pair<const char*, const char*> roots[] = {
        {"hklm", "HKEY_LOCAL_MACHINE"},  {"hkey_local_machine", "HKEY_LOCAL_MACHINE"},
        {"hkcu", "HKEY_CURRENT_USER"},   {"hkey_current_user", "HKEY_CURRENT_USER"},
        {"hkcr", "HKEY_CLASSES_ROOT"},   {"hkey_classes_root", "HKEY_CLASSES_ROOT"},
        {"hku", "HKEY_USERS"},           {"hkey_users", "HKEY_USERS"},
        {"hkcc", "HKEY_CURRENT_CONFIG"}, {"hkey_current_config", "HKEY_CURRENT_CONFIG"},
    };
    for (const auto& [shortName, longName] : roots) {
        if (rootName == shortName) return longName + rest;
    }
    return {};
}

bool regKeyExists(const Json& state, const std::string& path) {
    auto reg = state.find("registry");
    if (reg == state.end() || !reg->is_object()) return false;
    const std::string lower = regLower(path);
    if (reg->contains(lower)) return true;
    if (lower.find('\\') == std::string::npos) return true;  // the roots always exist
    const auto& keys = reg->get_ref<const Json::object_t&>();
    // Object keys are sorted, so the first key not below the prefix is either a descendant or
    // proof that there is none. The added backslash keeps "a\bc" from counting as a child of
    // "a\b".
    auto it = keys.lower_bound(lower + "\\");
    return it != keys.end() && it->first.rfind(lower + "\\", 0) == 0;
}

Json& regCreateKey(Json& state, const std::string& path) {
    Json& reg = section(state, "registry", false);
    // Indexing inserts null for a new key, which the next line turns into an empty record; an
    // existing record keeps its values and first spelling.
    Json& key = reg[regLower(path)];
    if (!key.is_object()) key = {{"path", path}, {"values", Json::object()}};
    return key;
}

void regSetValue(Json& state, const std::string& path, const std::string& name, DWORD type,
                 const Json& data) {
    Json& key = regCreateKey(state, path);
    key["values"][regLower(name)] = {{"name", name}, {"type", type}, {"data", data}};
}

void regDeleteTree(Json& state, const std::string& path) {
    Json& reg = section(state, "registry", false);
    const std::string lower = regLower(path);
    for (auto it = reg.begin(); it != reg.end();) {
        if (it.key() == lower || it.key().rfind(lower + "\\", 0) == 0) {
            // erase returns the next valid iterator; advancing the erased one would be undefined.
            it = reg.erase(it);
        } else {
            ++it;
        }
    }
}

// The result points into the given state, so it must not be used after that state changes.
const Json* regFindValue(const Json& state, const std::string& path, const std::string& name) {
    auto reg = state.find("registry");
    if (reg == state.end()) return nullptr;
    auto key = reg->find(regLower(path));
    if (key == reg->end()) return nullptr;
    auto values = key->find("values");
    if (values == key->end()) return nullptr;
    auto value = values->find(regLower(name));
    return value == values->end() ? nullptr : &*value;
}

// Appended piece by piece: GCC 12 warns falsely (-Warray-bounds) on a literal joined to a
// temporary string.
std::string connectionKeyPath(const std::string& netCfgInstanceId) {
    std::string path = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network\\";
    path.append(kNetClassGuid).append("\\").append(netCfgInstanceId).append("\\Connection");
    return path;
}

std::string driverKeyPath(const std::string& driverKey) {
    std::string path = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\";
    path.append(kNetClassGuid).append("\\").append(driverKey);
    return path;
}

}  // namespace zavro::sim
