// zavro_vpn_helper: the helper service and its command line.
#include "helper/command_line.h"
#include "helper/dns_config.h"
#include "platform/win/process.h"

int main(int argc, char** argv) {
    zavro::helper::LoadDefaultDnsServers();
    return zavro::helper::RunHelperCommandLine(zavro::win::ProgramArguments(argc, argv));
}
