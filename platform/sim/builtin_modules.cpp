/*
 * Tells which libraries the simulated machine provides and finds their exports; names must come in
 * lower case, and a returned pointer must be cast back to the function's exact signature.
 */
#include "platform/sim/builtin_modules.h"

#include <cstring>

#include "platform/win/iphlpapi.h"

namespace zavro::sim {

// Defined with the network tables.
win::DWORD SimSetInterfaceDnsSettings(win::GUID guid, const win::DNS_INTERFACE_SETTINGS* settings);

bool isBuiltinModule(const std::string& lowerName) { return lowerName == "iphlpapi.dll"; }

void* builtinExport(const std::string& lowerName, const char* procName) {
    if (lowerName == "iphlpapi.dll" && std::strcmp(procName, "SetInterfaceDnsSettings") == 0) {
        return reinterpret_cast<void*>(&SimSetInterfaceDnsSettings);
    }
    return nullptr;
}

}  // namespace zavro::sim
