#pragma once

#include <cstdint>

#include "helper/text_helpers.h"

namespace zavro::helper {

inline constexpr uint16_t kFamilyIpv4 = 2;
inline constexpr uint16_t kFamilyIpv6 = 23;

// ensureWintunAdapter: opens or creates the adapter through wintun.dll beside the program.
uint32_t OpenOrCreateWintunAdapter(const WString& alias);

// cleanupAdapters: removes every present network device whose friendly name, description or
// connection name is an own adapter text. `removedCount` counts the devices removed.
uint32_t RemoveOwnTunnelAdapters();
uint32_t RemoveOwnTunnelAdapters(uint32_t& removedCount);

// The connection name of a device instance id, or empty text.
WString ReadAdapterConnectionName(const WString& instanceId);

// Deletes every route of the family on an own tunnel interface, resetting that interface's
// DNS first. `removedCount` counts routes deleted or already gone.
uint32_t RemoveOwnTunnelRoutes(uint16_t family);
uint32_t RemoveOwnTunnelRoutes(uint16_t family, uint32_t& removedCount);

// Full path of the running program and its folder (no final separator), or empty text.
WString GetModulePath();
WString GetModuleDirectory();

}  // namespace zavro::helper
