// wintun.dll stand-in: opening and creating a tunnel adapter adds it to the simulated machine as
// a network interface and a device of the adapter class. The adapter stays when its handle is
// closed, so that the helper can create it once and find it later by name.
#include <memory>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/network.h"
#include "platform/sim/security_state.h"
#include "platform/win/iphlpapi.h"

#define ZV_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zavro;
using win::DWORD;
using win::WCHAR;

namespace {

struct WintunAdapter {
    std::string alias;
    std::uint64_t luid = 0;
};

std::string text(const WCHAR* s) {
    return s ? win::WideToUtf8(std::u16string_view(s, win::WideLength(s))) : std::string();
}

}  // namespace

ZV_EXPORT WintunAdapter* WintunOpenAdapter(const WCHAR* name) {
    const std::string alias = text(name);
    const auto luid = alias.empty() ? std::nullopt : sim::luidOfAlias(alias);
    if (!luid) {
        win::SetLastError(win::ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    win::SetLastError(win::ERROR_SUCCESS);
    return new WintunAdapter{alias, *luid};
}

ZV_EXPORT WintunAdapter* WintunCreateAdapter(const WCHAR* name, const WCHAR* tunnelType,
                                             const win::GUID*) {
    const std::string alias = text(name);
    if (alias.empty() || alias.size() > 127) {
        win::SetLastError(win::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (DWORD fault = sim::takeFault("WintunCreateAdapter")) {
        win::SetLastError(fault);
        return nullptr;
    }
    // Installing a network device needs administrator rights.
    if (!sim::callerIsPrivileged()) {
        win::SetLastError(win::ERROR_ACCESS_DENIED);
        return nullptr;
    }
    sim::InterfaceSpec spec;
    spec.alias = alias;
    spec.description = (tunnelType && *tunnelType ? text(tunnelType) : "Wintun") + " Tunnel";
    spec.type = win::IF_TYPE_PROP_VIRTUAL;
    spec.metric = 5;
    spec.mtu = 1420;
    spec.withDevice = true;
    const std::uint64_t luid = sim::addInterface(spec);
    win::SetLastError(win::ERROR_SUCCESS);
    return new WintunAdapter{alias, luid};
}

ZV_EXPORT void WintunCloseAdapter(WintunAdapter* adapter) { delete adapter; }

ZV_EXPORT void WintunGetAdapterLUID(WintunAdapter* adapter, win::NET_LUID* luid) {
    if (adapter && luid) luid->Value = adapter->luid;
}
