// zavro_vpn_helper: the helper service and its command line.
#include <vector>

#include "helper/command_line.h"
#include "helper/dns_config.h"

int main(int argc, char** argv) {
    zavro::helper::LoadDefaultDnsServers();
    std::vector<zavro::helper::WString> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(zavro::helper::Utf8ToWide(argv[i]));
    return zavro::helper::RunHelperCommandLine(arguments);
}
