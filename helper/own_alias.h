#pragma once

#include "helper/text_helpers.h"

namespace zavro::helper {

// Lower-cased: "zavro_vpn-tun", "zavro vpn", or beginning with "zavro vpn ".
bool IsOwnTunnelAlias(const WString& alias);

// An own tunnel alias, or the WireGuard/Wintun device names built on one.
bool IsOwnTunnelAdapterName(const WString& name);

// False for an empty alias, an own alias, or one naming a tunnel or VPN product.
bool IsPhysicalInterfaceAlias(const WString& alias);

// An alias goes into netsh and PowerShell command lines only when it holds nothing but ASCII
// letters, digits, blanks, "-" and "_"; any other alias is refused before a command is built.
bool IsCommandSafeAlias(const WString& alias);

}  // namespace zavro::helper
