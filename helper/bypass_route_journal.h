#pragma once

#include <vector>

#include "helper/text_helpers.h"
#include "helper/tunnel_routes.h"

namespace zavro::helper {

// The bypass routes the helper created, kept in a file of its private program-data folder
// (LocalSystem and Administrators only), one route per line:
//   <destination>/<prefix length> <interface LUID> <next hop>
// A line that does not read back (a write cut short) is skipped.
class BypassRouteJournal : public BypassRouteLog {
public:
    explicit BypassRouteJournal(WString folder = DefaultFolder());

    // "<program data>\Zavro VPN\routes".
    static WString DefaultFolder();
    WString FilePath() const;

    std::vector<BypassRouteRow> Rows() override;
    // A write that fails leaves the routes unjournalled; their creation goes on regardless.
    void Add(const std::vector<BypassRouteRow>& rows) override;
    void Remove(const std::vector<BypassRouteRow>& rows) override;

    static std::string Format(const std::vector<BypassRouteRow>& rows);
    static std::vector<BypassRouteRow> Parse(const std::string& text);

private:
    void Write(const std::vector<BypassRouteRow>& rows);

    WString m_folder;
};

}  // namespace zavro::helper
