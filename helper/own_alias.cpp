/*
 * Sorts interface names into own, physical and fit for a command line. The first two tests compare
 * lower-cased text, so letter case never matters, and the device name and physical tests both
 * build on the own-alias test.
 */
#include "helper/own_alias.h"

namespace zavro::helper {

namespace {
bool StartsWith(const WString& text, const WString& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}
}  // namespace

bool IsOwnTunnelAlias(const WString& alias) {
    const WString lower = ToLowerWide(alias);
    // The blank ending the prefix matters: "Zavro VPN 2" is own, "Zavro VPN2" is not.
    return lower == u"zavro_vpn-tun" || lower == u"zavro vpn" || StartsWith(lower, u"zavro vpn ");
}

bool IsOwnTunnelAdapterName(const WString& name) {
    if (IsOwnTunnelAlias(name)) return true;
    const WString lower = ToLowerWide(name);
    return lower == u"wireguard tunnel: zavro_vpn-tun" || lower == u"wireguard tunnel: zavro vpn" ||
           lower == u"wintun userspace tunnel: zavro_vpn-tun" ||
           lower == u"wintun userspace tunnel: zavro vpn" ||
           StartsWith(lower, u"wireguard tunnel: zavro vpn ") ||
           StartsWith(lower, u"wintun userspace tunnel: zavro vpn ");
}

bool IsPhysicalInterfaceAlias(const WString& alias) {
    if (alias.empty() || IsOwnTunnelAlias(alias)) return false;
    const WString lower = ToLowerWide(alias);
    // A marker counts anywhere in the name: "Ethernet 2" passes, while "My VPN link" is refused
    // for "vpn".
    for (const char16_t* marker : {u"tun", u"tap", u"vpn", u"wireguard", u"happ", u"tailscale",
                                   u"zerotier", u"clash", u"sing-box"}) {
        if (lower.find(marker) != WString::npos) return false;
    }
    return true;
}

bool IsCommandSafeAlias(const WString& alias) {
    if (alias.empty()) return false;
    for (char16_t c : alias) {
        // An allow list, so quotes, separators and non-ASCII letters are refused without being
        // named.
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u' ' || c == u'-' || c == u'_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace zavro::helper
