#pragma once

#include <cstdint>
#include <string>

#include "helper/text_helpers.h"

namespace zavro::helper {

// Limits of a configuration the core is started with.
struct XrayConfigLimits {
    std::size_t maxBytes = 1048576;
    std::size_t maxInbounds = 32;
    std::size_t maxOutbounds = 64;
    std::size_t maxRoutingRules = 2048;
};

// A configuration checked and ready to be placed in the staging folder.
struct StagedXrayConfig {
    std::string text;  // compact JSON as it will be written
    WString dataDir;   // where the geo files come from
};

// The service never starts the core on files a user can change: the configuration (it holds
// the user's credentials) and the geo files are copied into a folder of the service's own that
// only LocalSystem and Administrators can read, and the copy is checked first.
class XrayConfigGuard {
public:
    // `stagingFolder`: the private folder (its parent must exist or be creatable as the
    // install folder).
    explicit XrayConfigGuard(WString stagingFolder);

    // The default place: "<program data>\Zavro VPN\xray".
    static WString DefaultStagingFolder();

    // Reads and checks the configuration: every inbound but the "tun" one listens on loopback
    // (a missing listen becomes 127.0.0.1), the metrics address is loopback, file paths stay
    // inside the staging folder, the limits hold. False with a neutral reason that quotes
    // nothing of the file.
    bool Prepare(const WString& configPath, const WString& dataDir, StagedXrayConfig& staged,
                 WString& reason) const;
    // The checks of Prepare on the file's bytes.
    bool PrepareText(const std::string& bytes, const WString& dataDir, StagedXrayConfig& staged,
                     WString& reason) const;

    // Writes the checked configuration and copies geoip.dat and geosite.dat into the staging
    // folder (replacing whatever was there). 0 or a Win32 code with a reason.
    uint32_t Place(const StagedXrayConfig& staged, WString& reason) const;

    const WString& Folder() const { return m_folder; }
    WString ConfigPath() const { return m_folder + u"\\config.json"; }

    XrayConfigLimits limits;

private:
    WString m_folder;
};

}  // namespace zavro::helper
