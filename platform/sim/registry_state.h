#pragma once

// The registry inside the machine state: state["registry"] maps the lower-case full key path
// ("hkey_local_machine\system\...") to {"path": as written, "values": {lower name: {"name",
// "type", "data"}}}. Data: text for REG_SZ and REG_EXPAND_SZ, a number for REG_DWORD and
// REG_QWORD, upper-case hex for REG_BINARY, a list of texts for REG_MULTI_SZ. A key exists when
// it has a record or any key below it does.

#include <string>

#include "platform/sim/machine.h"

namespace zavro::sim {

inline constexpr DWORD kRegSz = 1;
inline constexpr DWORD kRegExpandSz = 2;
inline constexpr DWORD kRegBinary = 3;
inline constexpr DWORD kRegDword = 4;
inline constexpr DWORD kRegMultiSz = 7;
inline constexpr DWORD kRegQword = 11;

// "HKLM\a\b" or "HKEY_LOCAL_MACHINE\a\b" -> "HKEY_LOCAL_MACHINE\a\b" (root spelled out, single
// backslashes, no trailing one); empty when the root is unknown.
std::string regCanonicalPath(const std::string& path);
std::string regLower(const std::string& text);
bool regKeyExists(const Json& state, const std::string& canonicalPath);
Json& regCreateKey(Json& state, const std::string& canonicalPath);
void regSetValue(Json& state, const std::string& canonicalPath, const std::string& name, DWORD type,
                 const Json& data);
// Removes the key and every key below it.
void regDeleteTree(Json& state, const std::string& canonicalPath);
const Json* regFindValue(const Json& state, const std::string& canonicalPath,
                         const std::string& name);

// The device class of network adapters and the keys that describe a device.
inline constexpr char kNetClassGuid[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
std::string connectionKeyPath(const std::string& netCfgInstanceId);
std::string driverKeyPath(const std::string& driverKey);

}  // namespace zavro::sim
