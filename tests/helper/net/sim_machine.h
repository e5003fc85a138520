#pragma once

// A fresh simulated machine for tests and benchmarks: the helper's tests build on it, and so
// does the connect road.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/network.h"

namespace zavro::helper::testing {

// The build's program folder: ZV_PROGRAM_DIR, else bin beside tests/bin (or bench/bin).
inline std::filesystem::path simProgramDir() {
    if (const char* dir = std::getenv("ZV_PROGRAM_DIR"); dir && *dir) return dir;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../bin";
}

inline uint64_t addSimInterface(const std::string& alias, const std::string& description,
                                win::NET_IFTYPE type = win::IF_TYPE_ETHERNET_CSMACD) {
    sim::InterfaceSpec spec;
    spec.alias = alias;
    spec.description = description;
    spec.type = type;
    return sim::addInterface(spec);
}

// A fresh simulated machine in a new folder under /tmp (its path in *root), the process
// elevated, with an Ethernet interface whose default route goes through 192.168.1.1 and the own
// tunnel "Zavro VPN". False when the machine could not be laid out.
inline bool prepareSimMachine(std::filesystem::path* root) {
    char pattern[] = "/tmp/zv_helpernet_XXXXXX";
    if (!mkdtemp(pattern)) return false;
    *root = pattern;
    setenv("ZAVRO_SIM_ROOT", pattern, 1);
    setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    sim::prepareFolders(simProgramDir());
    addSimInterface("Ethernet", "Intel(R) Ethernet Connection");
    if (!sim::addAddress("Ethernet", "192.168.1.10/24")) return false;
    if (!sim::addRoute("0.0.0.0/0", "Ethernet", "192.168.1.1", 25, 2)) return false;
    addSimInterface("Zavro VPN", "Zavro VPN Tunnel", win::IF_TYPE_PROP_VIRTUAL);
    return true;
}

}  // namespace zavro::helper::testing
