/*
 * Maps the first command-line argument to one action, waits for it and turns its outcome into an
 * exit code. The cleanup option and the options that apply or remove the app policy work on one
 * AppPolicyState held for the life of the process. For the app policy options, results go to
 * standard output and failures to standard error.
 */
#include "helper/command_line.h"

#include <iostream>

#include "helper/app_policy.h"
#include "helper/bypass_route_journal.h"
#include "helper/installer.h"
#include "helper/network_reset.h"
#include "helper/service_entry.h"
#include "helper/wfp_filters.h"

namespace zavro::helper {

namespace {

int Usage() {
    std::cout << kHelperUsage << std::endl;
    return 2;
}

// This process's own app policy; its dynamic session ends with the process.
AppPolicyState& LocalAppPolicy() {
    // Built at first use, so options that do not touch the app policy never create it.
    static AppPolicyState policy;
    return policy;
}

}  // namespace

int RunHelperCommandLine(const std::vector<WString>& arguments) {
    if (arguments.empty()) return Usage();
    const WString& option = arguments[0];
    // An option that needs JSON but comes without it matches no branch below and ends in the usage
    // text with exit code 2.
    const bool hasJson = arguments.size() >= 2;

    if (option == u"--service") return RunHelperServiceDispatcher() ? 0 : 1;
    if (option == u"--install") return InstallOrUpdateHelperService() ? 0 : 1;
    // The returned value becomes the exit code as it is, unlike the neighbouring options, which
    // reduce theirs to 0 or 1.
    if (option == u"--uninstall") return UninstallHelperService();
    if (option == u"--cleanup") {
        // Opened on the default folder, the journal gives the reset access to bypass routes
        // recorded there by another helper process.
        BypassRouteJournal journal;
        return ResetNetworkState(LocalAppPolicy(), &journal) == 0 ? 0 : 1;
    }
    if (option == u"--shutdown-for-update") return ShutdownForUpdate() ? 0 : 1;
    if (option == u"--validate-app-bypass-policy" && hasJson) {
        AppBypassPolicy policy;
        WString message;
        // Parsing is the whole action: no filter is touched, so a policy can be checked before it
        // is applied.
        if (ParseAppBypassPolicy(arguments[1], policy, message)) return 0;
        std::cerr << "Invalid app bypass policy: " << WideToUtf8(message) << std::endl;
        return 2;
    }
    if (option == u"--apply-app-bypass-policy" && hasJson) {
        uint32_t count = 0;
        WString detail;
        const uint32_t code = LocalAppPolicy().ApplyAppPolicyFilters(arguments[1], count, detail);
        if (code == 0) {
            std::cout << "Applied Windows WFP app policy filters: " << count << " "
                      << WideToUtf8(detail) << std::endl;
            return 0;
        }
        std::cerr << "Failed to apply app bypass policy: " << WideToUtf8(detail) << " (" << code
                  << ")" << std::endl;
        return 1;
    }
    if (option == u"--remove-app-bypass-policy") {
        uint32_t count = 0;
        if (const uint32_t code = LocalAppPolicy().RemoveAppPolicy(count)) {
            std::cerr << "Failed to remove app bypass policy: " << code << std::endl;
            return 1;
        }
        std::cout << "Removed Windows WFP app policy filters: " << count << std::endl;
        return 0;
    }
    return Usage();
}

}  // namespace zavro::helper
