// The per-application policy the helper receives from the application (pipe and command line).
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "helper/app_policy.h"

using namespace zavro::helper;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Path checks look at a machine of the target's own, never the user's.
    static std::string root = "/tmp/zavro_fuzz_sim_" + std::to_string(getpid());
    setenv("ZAVRO_SIM_ROOT", root.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const WString text = Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    AppBypassPolicy policy;
    WString message;
    if (ParseAppBypassPolicy(text, policy, message)) {
        if (policy.apps.size() > kMaxAppPolicyEntries) std::abort();
    } else if (message.empty()) {
        std::abort();
    }
    return 0;
}
