// Second process on the simulated machine, for the machine tests.
//   add-route PREFIX ALIAS NEXT-HOP METRIC     CreateIpForwardEntry2; exit code = its result
//   add-address ALIAS ADDRESS PREFIX-LENGTH    CreateUnicastIpAddressEntry
//   add-routes ALIAS FIRST COUNT               10.FIRST.i.0/24 for i < COUNT, via 0.0.0.0
//   is-admin                                   exit 0 when the token holds Administrators
//   module-path                                prints GetModuleFileNameW(nullptr)

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"
#include "platform/win/security.h"

using namespace zavro::win;

namespace {

// Returns 0 on success or the error code of the call that failed, which main passes on as the exit
// code. The prefix must have the form address/length.
int addRoute(const std::string& prefix, const std::string& alias, const std::string& hop,
             ULONG metric) {
    NET_LUID luid;
    if (DWORD e = ConvertInterfaceAliasToLuid(Utf8ToWide(alias).c_str(), &luid)) return int(e);
    MIB_IPFORWARD_ROW2 row;
    // This fills the row with defaults, so it has to run before the fields are set or it would
    // overwrite them.
    InitializeIpForwardEntry(&row);
    row.InterfaceLuid = luid;
    const std::size_t slash = prefix.find('/');
    row.DestinationPrefix.Prefix.Ipv4.sin_family = kAfInet;
    ::inet_pton(AF_INET, prefix.substr(0, slash).c_str(),
                row.DestinationPrefix.Prefix.Ipv4.sin_addr.s_b);
    row.DestinationPrefix.PrefixLength = static_cast<BYTE>(std::stoi(prefix.substr(slash + 1)));
    row.NextHop.Ipv4.sin_family = kAfInet;
    ::inet_pton(AF_INET, hop.c_str(), row.NextHop.Ipv4.sin_addr.s_b);
    row.Metric = metric;
    return static_cast<int>(CreateIpForwardEntry2(&row));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // argc counts the program name, so four arguments make 6. A known command with the wrong
    // number of arguments falls through to the unknown-command exit with 2.
    if (command == "add-route" && argc == 6) {
        return addRoute(argv[2], argv[3], argv[4], static_cast<ULONG>(std::stoul(argv[5])));
    }
    if (command == "add-address" && argc == 5) {
        NET_LUID luid;
        if (DWORD e = ConvertInterfaceAliasToLuid(Utf8ToWide(argv[2]).c_str(), &luid))
            return int(e);
        MIB_UNICASTIPADDRESS_ROW row;
        InitializeUnicastIpAddressEntry(&row);
        row.InterfaceLuid = luid;
        row.Address.Ipv4.sin_family = kAfInet;
        ::inet_pton(AF_INET, argv[3], row.Address.Ipv4.sin_addr.s_b);
        row.OnLinkPrefixLength = static_cast<BYTE>(std::stoi(argv[4]));
        return static_cast<int>(CreateUnicastIpAddressEntry(&row));
    }
    if (command == "add-routes" && argc == 5) {
        const int first = std::stoi(argv[3]);
        const int count = std::stoi(argv[4]);
        for (int i = 0; i < count; ++i) {
            const std::string prefix =
                "10." + std::to_string(first) + "." + std::to_string(i) + ".0/24";
            if (int e = addRoute(prefix, argv[2], "0.0.0.0", 1)) return e;
        }
        return 0;
    }
    if (command == "is-admin") {
        PSID admins = nullptr;
        // The count of 2 means that only 32 and 544 are used, which gives S-1-5-32-544, the
        // built-in Administrators group.
        AllocateAndInitializeSid(5, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins);
        BOOL member = 0;
        const BOOL ok = CheckTokenMembership(nullptr, admins, &member);
        FreeSid(admins);
        // A failed check counts as not being a member, so exit 0 needs both the call and the
        // membership to succeed.
        return ok && member ? 0 : 1;
    }
    if (command == "module-path") {
        WCHAR buffer[512];
        // The length leaves out the terminator, and 0 means failure. In that case an empty line is
        // printed and the exit code is 1.
        const DWORD n = GetModuleFileNameW(nullptr, buffer, 512);
        std::printf("%s\n", WideToUtf8({buffer, n}).c_str());
        return n == 0 ? 1 : 0;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
