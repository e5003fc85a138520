/*
 * Plays the SetupAPI device calls against the "devices" section of the simulated machine.
 * SetupDiGetClassDevsW copies the matching devices into a DeviceSet, and enumeration, property and
 * registry calls then work on that copy. Removal is what changes the machine: it finds the live
 * device by its instance id, deletes it with its interface and driver key, and then drops it from
 * the set. Errors go through the last error, and the caller must destroy the set.
 */
#include <cstring>
#include <vector>

#include "platform/sim/network.h"
#include "platform/sim/registry_state.h"
#include "platform/win/setupapi.h"

namespace zavro::win {

namespace {

using sim::Json;

// A snapshot of the present devices of one class; removals drop entries.
struct DeviceSet : HandleObject {
    std::vector<Json> devices;
    DWORD pendingInstall = 0;  // DIF code from SetupDiSetClassInstallParamsW
};

DeviceSet* setOf(HDEVINFO handle) {
    // INVALID_HANDLE_VALUE points to no object, so it has to be sorted out before the
    // dynamic_cast, which then rejects handles of another kind.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return dynamic_cast<DeviceSet*>(handle);
}

// Finds the entry by its DevInst number, not by its index. The pointer leads into the set's vector
// and is invalid once an entry is erased.
const Json* deviceOf(DeviceSet* set, const SP_DEVINFO_DATA* data) {
    if (set == nullptr || data == nullptr) return nullptr;
    for (const Json& d : set->devices) {
        if (d.value("dev_inst", DWORD{0}) == data->DevInst) return &d;
    }
    return nullptr;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR, void*, DWORD flags) {
    // Without a class the caller has to ask for all classes explicitly.
    if (classGuid == nullptr && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (const DWORD fault = sim::takeFault("SetupDiGetClassDevsW")) {
        SetLastError(fault);
        return INVALID_HANDLE_VALUE;
    }
    // Empty stands for every class in the loop below.
    const std::string wanted = classGuid ? GuidToString(*classGuid) : std::string();
    // Keeps the snapshot alive for as long as `state` and the loop refer to it.
    const auto held = sim::sharedSnapshot();
    const Json& state = *held;
    auto* set = new DeviceSet;
    DWORD devInst = 1;
    for (const Json& d : sim::member(state, "devices")) {
        // Compared without regard to case, as the hex digits of a GUID may be written either way.
        if (!wanted.empty() &&
            sim::regLower(d.value("class", std::string())) != sim::regLower(wanted)) {
            continue;
        }
        // A device without a "present" entry counts as present.
        if ((flags & DIGCF_PRESENT) && !d.value("present", true)) continue;
        Json copy = d;
        // Numbers run from 1 over the devices kept: if the second of three is filtered out, the
        // others get 1 and 2. They mean nothing outside this set.
        copy["dev_inst"] = devInst++;
        set->devices.push_back(std::move(copy));
    }
    return set;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD index, SP_DEVINFO_DATA* data) {
    DeviceSet* set = setOf(handle);
    if (set == nullptr || data == nullptr) {
        SetLastError(set == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    // This is how a caller's loop over rising indexes ends. Removing a device moves the later ones
    // down by one index, while their DevInst stays the same.
    if (index >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return 0;
    }
    const Json& d = set->devices[index];
    GuidFromString(d.value("class", std::string()), data->ClassGuid);
    data->DevInst = d.value("dev_inst", DWORD{0});
    data->Reserved = index;
    return 1;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD property,
                                       DWORD* regType, BYTE* buffer, DWORD bufferSize,
                                       DWORD* requiredSize) {
    const Json* device = deviceOf(setOf(handle), data);
    if (device == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Any other property has no key and ends as ERROR_INVALID_DATA, just like a missing or empty
    // text.
    const char* key = property == SPDRP_FRIENDLYNAME ? "friendly_name"
                      : property == SPDRP_DEVICEDESC ? "description"
                                                     : nullptr;
    if (key == nullptr || !device->contains(key) || (*device)[key].get<std::string>().empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return 0;
    }
    const WString text = Utf8ToWide((*device)[key].get<std::string>());
    // Counted in bytes with the terminating null: a text of 3 characters needs (3 + 1) * 2 = 8.
    const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR));
    if (regType) *regType = REG_SZ;
    // Filled in before the buffer is checked, so a call without a buffer can ask for the size.
    if (requiredSize) *requiredSize = needed;
    if (buffer == nullptr || bufferSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text.c_str(), needed);
    return 1;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO handle, SP_DEVINFO_DATA* data, DWORD, DWORD, DWORD keyType,
                          REGSAM desired) {
    const Json* device = deviceOf(setOf(handle), data);
    if (device == nullptr || keyType != DIREG_DRV) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HKEY;
    }
    const std::string path = sim::driverKeyPath(device->value("driver_key", std::string()));
    // Cuts off everything up to the first backslash, since the root key is passed to RegOpenKeyExW
    // separately. Without a backslash, npos + 1 wraps to 0 and the path stays whole.
    const WString sub = Utf8ToWide(path.substr(path.find('\\') + 1));
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, desired, &key);
    // The registry returns its status, whereas callers of this function look for it in the last
    // error.
    if (status != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(status));
        return INVALID_HKEY;
    }
    return key;
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO handle, SP_DEVINFO_DATA*,
                                   SP_CLASSINSTALL_HEADER* params, DWORD paramsSize) {
    DeviceSet* set = setOf(handle);
    if (set == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (const DWORD fault = sim::takeFault("SetupDiSetClassInstallParamsW")) {
        SetLastError(fault);
        return 0;
    }
    set->pendingInstall = (params != nullptr && paramsSize >= sizeof(SP_CLASSINSTALL_HEADER))
                              ? params->InstallFunction
                              : 0;
    return 1;
}

BOOL SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO handle, SP_DEVINFO_DATA* data) {
    DeviceSet* set = setOf(handle);
    const Json* device = deviceOf(set, data);
    if (device == nullptr || installFunction != DIF_REMOVE) {
        SetLastError(device == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return 0;
    }
    // The link between the set's copy and the live device: dev_inst is given out per set and
    // cannot identify a device in the machine state.
    const std::string instance = device->value("instance_id", std::string());
    const DWORD code = sim::update([&](Json& state) -> DWORD {
        // Faults come before the elevation check, so a planned one shows up for any caller.
        if (const DWORD fault = sim::takeFault(state, "SetupDiCallClassInstaller")) return fault;
        if (!sim::isElevated()) return ERROR_ACCESS_DENIED;
        Json& devices = sim::section(state, "devices");
        for (auto it = devices.begin(); it != devices.end(); ++it) {
            if (it->value("instance_id", std::string()) != instance) continue;
            if (it->contains("luid") && (*it)["luid"].is_number()) {
                // May change the device list and leave `it` invalid; the code below searches
                // afresh and returns without using `it` again.
                sim::removeInterfaceLocked(state, (*it)["luid"].get<std::uint64_t>());
            }
            // The interface removal may have taken the device already.
            Json& again = sim::section(state, "devices");
            for (auto d = again.begin(); d != again.end(); ++d) {
                if (d->value("instance_id", std::string()) == instance) {
                    // Has to come before the erase, because the path is read from the entry.
                    sim::regDeleteTree(state, sim::driverKeyPath(d->value("driver_key", "")));
                    again.erase(d);
                    break;
                }
            }
            return NO_ERROR;
        }
        // Reached when the device has left the machine since the set was made.
        return ERROR_NO_SUCH_DEVINST;
    });
    if (code != NO_ERROR) {
        SetLastError(code);
        return 0;
    }
    // Runs only after the machine was changed, so a failed removal leaves the set as it was.
    // `device` points into this vector and must not be used afterwards.
    for (auto it = set->devices.begin(); it != set->devices.end(); ++it) {
        if (it->value("dev_inst", DWORD{0}) == data->DevInst) {
            set->devices.erase(it);
            break;
        }
    }
    set->pendingInstall = 0;
    return 1;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    DeviceSet* set = setOf(handle);
    if (set == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    delete set;
    return 1;
}

}  // namespace zavro::win
