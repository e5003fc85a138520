/*
 * Splits a pipe request into fields, runs the table entry named by the first field and turns the
 * outcome into reply text. Handlers share one signature and report through CommandResult, whose
 * code alone decides between the ok and the error reply. Commands from the table run under the
 * network state lock, so they do not overlap with each other or with other holders of that lock.
 */
#include "helper/command_dispatcher.h"

#include <exception>
#include <string>
#include <vector>

#include "helper/network_reset.h"
#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"
#include "helper/tunnel_routes.h"
#include "platform/win/process.h"

namespace zavro::helper {

namespace {

// The code starts as an error, so a request whose name is unknown or whose fields are too few is
// answered as an invalid parameter without a branch of its own.
struct CommandResult {
    uint32_t code = kErrorInvalidParameter;
    uint32_t count = 0;
    WString detail;
};

// A missing field reads as an empty list, which lets handlers name fields beyond their minimum:
// applyTunRoutes requires 2 fields but reads up to index 5.
std::vector<std::string> ListField(const std::vector<WString>& fields, std::size_t index) {
    return index < fields.size() ? SplitCommaList(fields[index]) : std::vector<std::string>{};
}

std::string TextField(const std::vector<WString>& fields, std::size_t index) {
    return index < fields.size() ? WideToUtf8(fields[index]) : std::string{};
}

using Handler = void (*)(const std::vector<WString>&, DispatcherContext&, CommandResult&);

// Handlers index the fields below minimumFields directly, so the two must change together:
// startXray reads f[1] to f[3] and therefore needs 4.
struct Command {
    const char16_t* name;
    std::size_t minimumFields;  // name included
    Handler run;
};

// Table order decides: the first entry whose name matches and whose minimum is met runs.
const Command kCommands[] = {
    {u"cleanup", 1,
     [](const auto&, DispatcherContext& c, CommandResult& r) {
         r.code = ResetNetworkState(c.appPolicy, c.bypassJournal);
     }},
    {u"cleanupAdapters", 1,
     [](const auto&, DispatcherContext&, CommandResult& r) { r.code = RemoveOwnTunnelAdapters(); }},
    {u"ensureWintunAdapter", 2,
     [](const auto& f, DispatcherContext&, CommandResult& r) {
         r.code = OpenOrCreateWintunAdapter(f[1]);
     }},
    {u"startXray", 4,
     [](const auto& f, DispatcherContext& c, CommandResult& r) {
         // Cleared before the start, so that an error reply does not carry the text of an earlier
         // attempt.
         c.xray.ClearLastXrayError();
         r.code = c.xray.StartXrayCore(f[1], f[2], f[3]);
     }},
    {u"stopXray", 1,
     [](const auto&, DispatcherContext& c, CommandResult& r) { r.code = c.xray.StopXrayCore(); }},
    {u"applyTunRoutes", 2,
     [](const auto& f, DispatcherContext& c, CommandResult& r) {
         r.code = ConfigureTunnelRoutes(f[1], ListField(f, 2), ListField(f, 3), TextField(f, 4),
                                        TextField(f, 5), r.count, r.detail, c.bypassJournal);
     }},
    {u"removeTunRoutes", 2,
     [](const auto& f, DispatcherContext& c, CommandResult& r) {
         // The stop is handed over as a callback, leaving its moment to TearDownTunnelRoutes. It
         // refers to c and is valid only during this call; the code it gets from StopXrayCore is
         // not reported.
         r.code = TearDownTunnelRoutes(
             f[1], ListField(f, 2), r.count, [&c] { c.xray.StopXrayCore(); }, c.bypassJournal);
     }},
    {u"applyCountryBypassRoutes", 1,
     [](const auto& f, DispatcherContext& c, CommandResult& r) {
         r.code = AddBypassRoutes(ListField(f, 1), r.count, c.bypassJournal);
     }},
    {u"removeCountryBypassRoutes", 1,
     [](const auto& f, DispatcherContext& c, CommandResult& r) {
         r.code = DeleteBypassRouteList(ListField(f, 1), r.count, c.bypassJournal);
     }},
    {u"applyAppBypassPolicy", 2,
     [](const auto& f, DispatcherContext& c, CommandResult& r) {
         r.code = c.appPolicy.ApplyAppPolicyFilters(f[1], r.count, r.detail);
     }},
    {u"removeAppBypassPolicy", 1,
     [](const auto&, DispatcherContext& c, CommandResult& r) {
         r.code = c.appPolicy.RemoveAppPolicy(r.count);
     }},
};

}  // namespace

WString DispatchPipeCommand(const WString& request, DispatcherContext& context) {
    const std::vector<WString> fields = SplitByPipe(request);
    if (fields.empty()) return kEmptyCommandReply;

    // Recorded before the name is looked at, so health and unknown commands also count as
    // activity; a request without fields does not.
    context.xray.SetLastCommandTick(context.tickCount ? context.tickCount()
                                                      : win::GetTickCount64());

    CommandResult result;
    // Answered without the lock, so a health request gets its reply even while a long command
    // holds it.
    if (fields[0] == u"health") {
        result.code = 0;
    } else {
        std::lock_guard lock(NetworkStateLock());
        try {
            for (const Command& command : kCommands) {
                if (fields[0] == command.name && fields.size() >= command.minimumFields) {
                    // Replaces the preset error once an entry has matched; the handler then stores
                    // its own code.
                    result.code = 0;
                    command.run(fields, context, result);
                    break;
                }
            }
        } catch (const std::exception&) {
            // Out of memory in a long list: the server answers instead of ending.
            result.code = kErrorGenFailure;
        }
    }

    if (result.code == 0) return FormatOkReply(result.count, result.detail);
    // The last Xray error goes into the error reply of whichever command failed, not just
    // startXray.
    return FormatErrorReply(result.code, result.detail, context.xray.LastXrayError());
}

}  // namespace zavro::helper
