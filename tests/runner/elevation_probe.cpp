// Started through "runas" by the elevation test: writes whether it runs elevated and its raw
// command line to probe.txt in the machine's folder.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/sim/machine.h"

int main() {
    const char* line = std::getenv("ZAVRO_SIM_CMDLINE");
    std::ofstream out(zavro::sim::root() / "probe.txt.tmp");
    out << (zavro::sim::isElevated() ? "elevated" : "not elevated") << "\n" << (line ? line : "");
    out.close();
    std::rename((zavro::sim::root() / "probe.txt.tmp").c_str(),
                (zavro::sim::root() / "probe.txt").c_str());
    return 0;
}
