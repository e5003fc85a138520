#pragma once

// Read-only views of the machine's network state for the channel: routes, DNS servers per
// adapter and one adapter's byte counters. Any user may read them; no helper is involved.

#include "app/core/channel_answer.h"
#include "platform/win/iphlpapi.h"

#include <string>

namespace zavro::runner {

// Dotted decimal or the standard IPv6 text without zone; empty for any other family.
std::string SockaddrToText(const win::SOCKADDR_INET& address);

// Appends maps `destination`, `interface`, `gateway`, `metric` for one family; a table that
// cannot be read appends nothing.
void ReadRouteSnapshot(win::ADDRESS_FAMILY family, ChannelValue& list);

// Maps `interface`, `servers` of adapters that have DNS servers; empty when the adapter list
// cannot be read.
ChannelValue ReadDnsSnapshot();

struct AdapterStats {
    ChannelValue map = ChannelValue::object();
    win::DWORD code = 0;
};
// Counters of the interface under the call's `alias`: 87 without it, else the lookup's code.
AdapterStats ReadAdapterStats(const ChannelValue& arguments);

}  // namespace zavro::runner
