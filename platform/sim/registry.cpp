/*
 * Serves the Win32 registry calls from a JSON state. A call turns its key and subkey into one
 * canonical path, then reads from a snapshot or changes the state inside sim::update. Values are
 * stored in readable JSON form, so decode converts the caller's bytes on the way in and encode
 * rebuilds the Windows layout on the way out. Keys under the machine and classes roots need
 * elevation to change, while reading them does not.
 */
#include "platform/win/registry.h"

#include <cstring>

#include "platform/sim/registry_state.h"

namespace zavro::win {

// An opened key is just a path and the rights asked for, with no pointer into the state. Each call
// looks the path up again, so a key deleted in the meantime is noticed then.
struct RegKeyObject {
    std::string path;  // canonical, e.g. HKEY_LOCAL_MACHINE\SYSTEM\...
    REGSAM access = 0;
};

namespace {

using sim::Json;

// Predefined keys are compared by handle value and must not be dereferenced. An empty result marks
// any other handle, including null.
std::string rootName(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (key == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (key == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (key == HKEY_USERS) return "HKEY_USERS";
    return {};
}

bool predefined(HKEY key) { return !rootName(key).empty(); }

// Full canonical path of key + subKey; empty for an invalid key.
std::string pathOf(HKEY key, LPCWSTR subKey) {
    std::string base;
    if (predefined(key)) {
        base = rootName(key);
    } else if (key != nullptr && key != INVALID_HKEY) {
        base = key->path;
    } else {
        return {};
    }
    const std::string sub = subKey ? WideToUtf8({subKey, WideLength(subKey)}) : std::string();
    return sim::regCanonicalPath(sub.empty() ? base : base + "\\" + sub);
}

// Compares in lower case, so the spelling of the root does not matter.
bool needsElevation(const std::string& path) {
    return sim::regLower(path).rfind("hkey_local_machine", 0) == 0 ||
           sim::regLower(path).rfind("hkey_classes_root", 0) == 0;
}

// Windows layout of a stored value.
std::string encode(const Json& value) {
    const DWORD type = value.value("type", DWORD{0});
    const Json& data = value["data"];
    std::string bytes;
    auto appendWide = [&](const std::string& text) {
        // The terminator is part of the stored size: `ab` takes 6 bytes.
        const WString wide = Utf8ToWide(text);
        bytes.append(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        bytes.append(2, '\0');
    };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            appendWide(data.is_string() ? data.get<std::string>() : std::string());
            break;
        case REG_MULTI_SZ:
            if (data.is_array()) {
                for (const Json& s : data) appendWide(s.get<std::string>());
            }
            // An extra terminator closes the list: `a` and `b` take 4 bytes each and this adds 2,
            // so 10 in all. An empty list is just these 2 bytes.
            bytes.append(2, '\0');
            break;
        case REG_DWORD: {
            const std::uint32_t v = data.is_number() ? data.get<std::uint32_t>() : 0;
            bytes.append(reinterpret_cast<const char*>(&v), 4);
            break;
        }
        case REG_QWORD: {
            const std::uint64_t v = data.is_number() ? data.get<std::uint64_t>() : 0;
            bytes.append(reinterpret_cast<const char*>(&v), 8);
            break;
        }
        default: {
            const std::string hex = data.is_string() ? data.get<std::string>() : std::string();
            // Two digits make one byte, and an odd last digit is dropped: `0AF` gives the single
            // byte 0A.
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
        }
    }
    return bytes;
}

// Turns the caller's bytes into the JSON form that encode reads. `data` must not be null, even
// when `size` is 0.
Json decode(DWORD type, const BYTE* data, DWORD size) {
    auto wideAt = [&](std::size_t offset, std::size_t units) {
        // Copies rather than casts, since a BYTE pointer need not be aligned for 16-bit units.
        WString text(units, u'\0');
        std::memcpy(text.data(), data + offset, units * 2);
        return text;
    };
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            // An odd last byte is ignored, and text ends at the first NUL, so the terminator is
            // not stored and encode can add it again.
            WString text = wideAt(0, size / 2);
            const std::size_t nul = text.find(u'\0');
            if (nul != WString::npos) text.resize(nul);
            return WideToUtf8(text);
        }
        case REG_MULTI_SZ: {
            const WString all = wideAt(0, size / 2);
            Json list = Json::array();
            std::size_t start = 0;
            while (start < all.size()) {
                std::size_t nul = all.find(u'\0', start);
                if (nul == WString::npos) nul = all.size();
                // An empty string marks the end of the list, and anything after it is ignored. A
                // last string without a NUL is still taken.
                if (nul == start) break;
                list.push_back(WideToUtf8(all.substr(start, nul - start)));
                start = nul + 1;
            }
            return list;
        }
        case REG_DWORD: {
            std::uint32_t v = 0;
            // Missing high bytes stay zero and surplus bytes are ignored: on a little-endian host
            // the two bytes 34 12 give 0x1234.
            std::memcpy(&v, data, std::min<DWORD>(size, 4));
            return v;
        }
        case REG_QWORD: {
            std::uint64_t v = 0;
            std::memcpy(&v, data, std::min<DWORD>(size, 8));
            return v;
        }
        default: {
            static const char* digits = "0123456789ABCDEF";
            std::string hex;
            for (DWORD i = 0; i < size; ++i) {
                // High half first: 0x3C becomes `3C`.
                hex.push_back(digits[data[i] >> 4]);
                hex.push_back(digits[data[i] & 0xF]);
            }
            return hex;
        }
    }
}

// Follows the Win32 size protocol. A null buffer only asks for the size; a short one gets the
// needed size and no data, so 4 bytes offered for a 10-byte value return ERROR_MORE_DATA with the
// size set to 10. Leaving out the size is allowed only when no data is wanted either.
LSTATUS copyOut(const std::string& bytes, BYTE* data, DWORD* dataSize) {
    if (dataSize == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        *dataSize = needed;
        return ERROR_SUCCESS;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *dataSize = needed;
    return ERROR_SUCCESS;
}

}  // namespace

// A missing key is reported before a lack of rights. Elevation matters only when KEY_SET_VALUE is
// asked for. On success the caller owns the new key and must release it with RegCloseKey; on
// failure `result` is untouched.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    const std::string path = pathOf(key, subKey);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (const DWORD fault = sim::takeFault("RegOpenKeyExW")) return static_cast<LSTATUS>(fault);
    if (!sim::regKeyExists(sim::snapshot(), path)) return ERROR_FILE_NOT_FOUND;
    if ((desired & KEY_SET_VALUE) && needsElevation(path) && !sim::isElevated()) {
        return ERROR_ACCESS_DENIED;
    }
    *result = new RegKeyObject{path, desired};
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM desired, void*,
                        HKEY* result, DWORD* disposition) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    const std::string path = pathOf(key, subKey);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (const DWORD fault = sim::takeFault("RegCreateKeyExW")) return static_cast<LSTATUS>(fault);
    // The existence test and the creation run in one update, so both work on the same state. An
    // existing key opens without elevation whatever rights are asked for; RegSetValueExW still
    // refuses the write later.
    const LSTATUS status = sim::update([&](Json& state) -> LSTATUS {
        const bool existed = sim::regKeyExists(state, path);
        if (!existed && needsElevation(path) && !sim::isElevated()) return ERROR_ACCESS_DENIED;
        if (!existed) sim::regCreateKey(state, path);
        if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
        return ERROR_SUCCESS;
    });
    if (status == ERROR_SUCCESS) *result = new RegKeyObject{path, desired};
    return status;
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == nullptr || key == INVALID_HKEY) return ERROR_INVALID_HANDLE;
    // Predefined keys are constants rather than allocated objects, so closing one succeeds and
    // does nothing.
    if (!predefined(key)) delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
    const std::string path = pathOf(key, nullptr);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (const DWORD fault = sim::takeFault("RegQueryValueExW")) return static_cast<LSTATUS>(fault);
    // A null name means the key's unnamed value, which is looked up under the empty string.
    const std::string name = valueName ? WideToUtf8({valueName, WideLength(valueName)}) : "";
    // `value` points into this snapshot, so it must be held until encode has run.
    const auto held = sim::sharedSnapshot();
    const Json& state = *held;
    const Json* value = sim::regFindValue(state, path, name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Set before the copy, so the caller learns the type even when the buffer turns out too small.
    if (type) *type = value->value("type", DWORD{0});
    return copyOut(encode(*value), data, dataSize);
}

// Reads a value below `key` without opening the subkey, and only if its type is among those the
// flags allow.
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, DWORD* type,
                     void* data, DWORD* dataSize) {
    const std::string path = pathOf(key, subKey);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (const DWORD fault = sim::takeFault("RegGetValueW")) return static_cast<LSTATUS>(fault);
    const auto held = sim::sharedSnapshot();
    const Json& state = *held;
    if (!sim::regKeyExists(state, path)) return ERROR_FILE_NOT_FOUND;
    const std::string name = valueName ? WideToUtf8({valueName, WideLength(valueName)}) : "";
    const Json* value = sim::regFindValue(state, path, name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    const DWORD stored = value->value("type", DWORD{0});
    // Stored types are plain numbers while the flags are a bit mask, so the type is first mapped
    // to its bit. A stored REG_DWORD asked for with only RRF_RT_REG_SZ fails with
    // ERROR_UNSUPPORTED_TYPE before type or data is written.
    DWORD allowed = 0;
    switch (stored) {
        case REG_SZ:
            allowed = RRF_RT_REG_SZ;
            break;
        case REG_EXPAND_SZ:
            allowed = RRF_RT_REG_EXPAND_SZ;
            break;
        case REG_BINARY:
            allowed = RRF_RT_REG_BINARY;
            break;
        case REG_DWORD:
            allowed = RRF_RT_REG_DWORD;
            break;
        case REG_MULTI_SZ:
            allowed = RRF_RT_REG_MULTI_SZ;
            break;
        case REG_QWORD:
            allowed = RRF_RT_REG_QWORD;
            break;
        default:
            allowed = 0x1;
    }
    if ((flags & RRF_RT_ANY & allowed) == 0) return ERROR_UNSUPPORTED_TYPE;
    if (type) *type = stored;
    return copyOut(encode(*value), static_cast<BYTE*>(data), dataSize);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    const std::string path = pathOf(key, nullptr);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (const DWORD fault = sim::takeFault("RegSetValueExW")) return static_cast<LSTATUS>(fault);
    // The predefined test must come first, as only opened keys have an access mask to read. The
    // elevation test below is separate: a key opened through RegCreateKeyExW may carry
    // KEY_SET_VALUE without it.
    if (!predefined(key) && !(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (needsElevation(path) && !sim::isElevated()) return ERROR_ACCESS_DENIED;
    const std::string name = valueName ? WideToUtf8({valueName, WideLength(valueName)}) : "";
    const Json decoded =
        decode(type, data ? data : reinterpret_cast<const BYTE*>(""), data ? dataSize : 0);
    return sim::update([&](Json& state) -> LSTATUS {
        // The key may have been deleted since it was opened, and writing must not bring it back.
        if (!sim::regKeyExists(state, path)) return ERROR_KEY_DELETED;
        sim::regSetValue(state, path, name, type, decoded);
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    const std::string path = pathOf(key, nullptr);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (const DWORD fault = sim::takeFault("RegDeleteValueW")) return static_cast<LSTATUS>(fault);
    if (needsElevation(path) && !sim::isElevated()) return ERROR_ACCESS_DENIED;
    const std::string name = valueName ? WideToUtf8({valueName, WideLength(valueName)}) : "";
    return sim::update([&](Json& state) -> LSTATUS {
        Json& reg = sim::section(state, "registry", false);
        // Paths and value names are looked up in lower case, so `Path` and `PATH` name the same
        // value. A missing key and a missing value give the same error.
        auto k = reg.find(sim::regLower(path));
        if (k == reg.end() || !(*k)["values"].contains(sim::regLower(name))) {
            return ERROR_FILE_NOT_FOUND;
        }
        (*k)["values"].erase(sim::regLower(name));
        return ERROR_SUCCESS;
    });
}

// With a null subkey the path passed on is that of `key` itself. Objects for opened keys are not
// freed here, so they still need RegCloseKey.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    const std::string path = pathOf(key, subKey);
    if (path.empty()) return ERROR_INVALID_HANDLE;
    if (needsElevation(path) && !sim::isElevated()) return ERROR_ACCESS_DENIED;
    return sim::update([&](Json& state) -> LSTATUS {
        if (!sim::regKeyExists(state, path)) return ERROR_FILE_NOT_FOUND;
        sim::regDeleteTree(state, path);
        return ERROR_SUCCESS;
    });
}

}  // namespace zavro::win
