#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/iphlpapi.h"
#include "runner/elevation.h"
#include "runner/helper_pipe_client.h"

namespace zavro::runner {

// The channel methods that forward network commands to the helper service. When the helper
// cannot be reached, the route, DNS and adapter commands run locally through helper_net, but
// only in an elevated runner; the app policy commands have no local form.
//
// Each handler takes the call's arguments (a map, or anything else for "no arguments"), returns
// its result map and sets `code` (0 is success); the two clean-up handlers return only a map.
class HelperCommands {
public:
    struct Environment {
        // The pipe client; CallHelper unless a test stands in.
        HelperCaller callHelper = [](const WString& request, HelperResultMap& map, int32_t& code) {
            return CallHelper(request, map, code);
        };
        // Read at each call that needs it: elevation can change while the runner lives.
        std::function<bool()> isElevated = IsRunningAsAdministrator;
    };

    explicit HelperCommands(Environment environment);

    HelperResultMap HandleApplyTunRoutes(const ChannelValue& arguments, int32_t& code);
    HelperResultMap HandleRemoveTunRoutes(const ChannelValue& arguments, int32_t& code);
    HelperResultMap HandleApplyCountryBypassRoutes(const ChannelValue& arguments, int32_t& code);
    HelperResultMap HandleRemoveCountryBypassRoutes(const ChannelValue& arguments, int32_t& code);
    HelperResultMap HandleApplyAppBypassPolicy(const ChannelValue& arguments, int32_t& code);
    HelperResultMap HandleRemoveAppBypassPolicy(int32_t& code);
    HelperResultMap HandleCleanupNetworkState();
    HelperResultMap HandleCleanupTunAdapters();

    // The pipe client the handlers use, for the commands the dispatcher sends itself.
    const HelperCaller& callHelper() const { return m_environment.callHelper; }

private:
    using PrefixOperation =
        std::function<uint32_t(const std::vector<std::string>& prefixes, uint32_t& count)>;
    // The two country bypass commands: the helper, else the local operation when elevated.
    HelperResultMap ForwardPrefixList(const ChannelValue& arguments, int32_t& code,
                                      std::u16string_view command, const char* countKey,
                                      const PrefixOperation& local);

    Environment m_environment;
};

// A list field: items converted to UTF-16, with "," before an item only when something was
// written already (leading empty items leave no trace); an empty list gives an empty field.
WString JoinWithCommas(const std::vector<std::string>& items);

// Nothing on the pipe is escaped: a "|" would shift the helper's fields and a NUL would end the
// request. Such texts are refused before anything is sent.
bool IsSendableField(std::string_view text);
// A list item must not hold a "," either.
bool IsSendableListItem(std::string_view text);

// One IPv4 route with the own mark on the interface: 0 when created or already there, 87 for a
// prefix that is not an IPv4 CIDR, else the system's error.
uint32_t CreateSplitDefaultRoute(const std::string& prefix, const win::NET_LUID& luid,
                                 const win::SOCKADDR_INET& nextHop, uint32_t metric);

}  // namespace zavro::runner
