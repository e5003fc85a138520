#pragma once

// The demo's client version policy and its self-update: the policy answer (decision, texts and
// links chosen on the command line), and on the loopback HTTPS listener an update manifest, an
// MSI-named installer sent slowly enough to watch the progress, and a support page.

#include <string>
#include <vector>

namespace zavro::dev {

class DevBackend;
class LoopbackHttpsServer;

struct DemoUpdateSettings {
    // "supported", "softUpdate", "updateRequired" or "blocked".
    std::string decision = "supported";
    std::string title;
    std::string body;
    // Empty: the listener's manifest and support page.
    std::string updateUrl;
    std::string supportUrl;
    std::vector<std::string> featuresDisabled;
};

inline constexpr const char* kDemoInstallerName = "ZavroVPN-Setup.msi";

// The demo installer's bytes (2 MiB; the simulated msiexec takes any package).
std::string demoInstallerBytes();

// Answers GetClientVersionPolicy from `settings` and serves /desktop-update.json,
// /files/ZavroVPN-Setup.msi and /support on `https`.
void installDemoUpdate(DevBackend& backend, LoopbackHttpsServer& https,
                       DemoUpdateSettings settings);

}  // namespace zavro::dev
