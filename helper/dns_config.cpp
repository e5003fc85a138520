/*
 * Sets the DNS servers of a network interface and confirms the change by reading the adapter
 * configuration back. ApplyDnsServers splits the list by address family, and
 * SetDnsServersForFamily tries the Windows settings call, then netsh, then PowerShell, moving on
 * when a method fails or its servers do not show up in time. An empty list stands for a
 * process-wide default, which LoadDefaultDnsServers can replace from the registry. The two
 * command-line methods run as hidden child processes with a time limit.
 */
#include "helper/dns_config.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <thread>

#include "helper/caller_check.h"
#include "helper/cidr.h"
#include "helper/helper_timings.h"
#include "helper/own_alias.h"
#include "helper/pipe_protocol.h"
#include "helper/registry_text.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/files.h"
#include "platform/win/iphlpapi.h"
#include "platform/win/modules.h"
#include "platform/win/process.h"

namespace zavro::helper {

namespace {

// Filled with the built-in servers at first use, so the defaults can be read before
// LoadDefaultDnsServers has run. The vector has no lock and is handed out by reference, so a load
// must not overlap with a reader.
std::vector<std::string>& DefaultDnsStorage() {
    static std::vector<std::string> servers = BuiltInDefaultDnsServers();
    return servers;
}

constexpr uint32_t kErrorTimeout = 1460;

// Where Windows keeps each program this code starts, below the system folder.
WString SystemProgramSubpath(const WString& program) {
    // PowerShell lives in a subfolder of the system folder, while netsh.exe lies directly in it.
    // The comparison ignores case.
    if (ToLowerWide(program) == u"powershell.exe") {
        return u"WindowsPowerShell\\v1.0\\powershell.exe";
    }
    return program;
}

}  // namespace

std::vector<std::string> BuiltInDefaultDnsServers() {
    return {"1.1.1.1", "1.0.0.1", "2606:4700:4700::1111", "2606:4700:4700::1001"};
}

const std::vector<std::string>& DefaultDnsServers() { return DefaultDnsStorage(); }

void LoadDefaultDnsServers() {
    std::vector<std::string> servers;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kHelperRegistryKey, 0, win::KEY_READ, &key) ==
        0) {
        // Blanks separate like commas, so "1.1.1.1, 1.0.0.1" reads as two addresses.
        WString text = ReadRegistryString(key, kDefaultDnsServersValue);
        std::replace(text.begin(), text.end(), u' ', u',');
        servers = SplitCommaList(text);
        win::RegCloseKey(key);
    }
    // A key that does not open and a value that yields no entries both lead back to the built-in
    // list, so a reload also undoes an earlier custom one.
    DefaultDnsStorage() = servers.empty() ? BuiltInDefaultDnsServers() : std::move(servers);
}

std::vector<std::string> FilterDnsServersByFamily(const std::vector<std::string>& servers,
                                                  uint16_t family) {
    std::vector<std::string> kept;
    if (family != kFamilyIpv4 && family != kFamilyIpv6) return kept;
    const std::vector<std::string>& source = servers.empty() ? DefaultDnsServers() : servers;
    for (const std::string& server : source) {
        std::array<uint8_t, 4> v4{};
        std::array<uint8_t, 16> v6{};
        const bool ok =
            family == kFamilyIpv4 ? ParseIpv4Address(server, v4) : ParseIpv6Address(server, v6);
        if (ok) kept.push_back(server);
    }
    return kept;
}

// Only the IPv4 outcome is returned. IPv6 is best effort, and its failure is not visible to the
// caller.
uint32_t ApplyDnsServers(const WString& alias, const std::vector<std::string>& servers) {
    const auto v4 = FilterDnsServersByFamily(servers, kFamilyIpv4);
    const auto v6 = FilterDnsServersByFamily(servers, kFamilyIpv6);
    const uint32_t result = SetDnsServersForFamily(alias, kFamilyIpv4, u"ipv4", v4);
    // Without IPv6 servers the family goes back to DHCP, so that servers set earlier do not stay
    // in use beside the new IPv4 ones.
    if (v6.empty()) {
        ResetDnsToDhcpForFamily(alias, u"ipv6");
    } else {
        SetDnsServersForFamily(alias, kFamilyIpv6, u"ipv6", v6);
    }
    return result;
}

uint32_t SetDnsServersForFamily(const WString& alias, uint16_t family, const WString& netshFamily,
                                const std::vector<std::string>& servers) {
    const uint32_t b = SetDnsWithInterfaceSettings(alias, family, servers);
    // A zero code is not enough: the servers must also appear on the adapter, or the next method
    // is tried. With an empty list the setter does nothing and the first check passes, so the call
    // succeeds without a change.
    if (b == 0 && WaitForExpectedDnsServer(alias, family, servers)) return 0;
    const uint32_t c = SetDnsWithNetsh(alias, netshFamily, servers);
    if (c == 0 && WaitForExpectedDnsServer(alias, family, servers)) return 0;
    const uint32_t d =
        SetDnsWithPowerShell(alias, family == kFamilyIpv6 ? u"IPv6" : u"IPv4", servers);
    if (d == 0 && WaitForExpectedDnsServer(alias, family, servers)) return 0;
    // Reports the first nonzero code in the order tried. If all three methods claimed success but
    // the servers never appeared, there is no such code and the general failure below stands in.
    for (uint32_t code : {b, c, d}) {
        if (code != 0) return code;
    }
    return kErrorGenFailure;
}

uint32_t SetDnsWithInterfaceSettings(const WString& alias, uint16_t family,
                                     const std::vector<std::string>& servers) {
    if (servers.empty()) return 0;
    win::NET_LUID luid;
    if (const auto code = win::ConvertInterfaceAliasToLuid(alias.c_str(), &luid)) return code;
    win::GUID guid;
    if (const auto code = win::ConvertInterfaceLuidToGuid(&luid, &guid)) return code;

    // The function is looked up at run time because older Windows versions do not export it. The
    // nonzero code returned when it is missing makes SetDnsServersForFamily go on to netsh.
    win::HMODULE library = win::GetModuleHandleW(u"iphlpapi.dll");
    if (!library) library = win::LoadLibraryW(u"iphlpapi.dll");  // stays loaded
    if (!library) return 127;
    auto setDns = reinterpret_cast<win::SetInterfaceDnsSettingsFn>(
        win::GetProcAddress(library, "SetInterfaceDnsSettings"));
    if (!setDns) return 127;

    win::DNS_INTERFACE_SETTINGS settings;
    settings.Version = win::DNS_INTERFACE_SETTINGS_VERSION1;
    settings.Flags = win::DNS_SETTING_NAMESERVER;
    // Without this flag the settings apply to IPv4, so an IPv6 list needs it.
    if (family == kFamilyIpv6) settings.Flags |= win::DNS_SETTING_IPV6;
    // Kept in a named variable because settings holds just a pointer to the text, which must live
    // until setDns returns.
    const WString nameServers = JoinWithSpaces(servers);
    settings.NameServer = const_cast<win::WCHAR*>(nameServers.c_str());
    return setDns(guid, &settings);
}

uint32_t SetDnsWithNetsh(const WString& alias, const WString& netshFamily,
                         const std::vector<std::string>& servers) {
    if (servers.empty()) return 0;
    // The alias becomes part of a command line, so one that IsCommandSafeAlias refuses is turned
    // down before any text is built.
    if (!IsCommandSafeAlias(alias)) return kErrorInvalidParameter;
    const WString name = QuoteCommandLineArgument(alias);
    // "set" replaces the interface's static list with the first server, and the loop below appends
    // the others, so this call has to come first. validate=no keeps netsh from testing whether the
    // server answers.
    const uint32_t result =
        RunNetsh(u"interface " + netshFamily + u" set dnsservers name=" + name + u" static " +
                 Utf8ToWide(servers[0]) + u" primary validate=no");
    if (result == 0) {
        // netsh counts positions from 1, so servers[1] is added with index=2. The results are
        // ignored: a further server that cannot be added does not fail the call.
        for (std::size_t i = 1; i < servers.size(); ++i) {
            RunNetsh(u"interface " + netshFamily + u" add dnsservers name=" + name + u" " +
                     Utf8ToWide(servers[i]) + u" index=" +
                     WideNumber(static_cast<uint32_t>(i + 1)) + u" validate=no");
        }
    }
    return result;
}

uint32_t SetDnsWithPowerShell(const WString& alias, const WString& powerShellFamily,
                              const std::vector<std::string>& servers) {
    if (servers.empty()) return 0;
    if (!IsCommandSafeAlias(alias)) return kErrorInvalidParameter;
    WString list = u"@(";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i > 0) list += u",";
        list += QuotePowerShellString(Utf8ToWide(servers[i]));
    }
    list += u")";
    // The script stands in double quotes on the command line, so the values inside it use single
    // quotes, in which PowerShell expands nothing.
    const WString command =
        u"powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command \""
        u"Set-DnsClientServerAddress -InterfaceAlias " +
        QuotePowerShellString(alias) + u" -AddressFamily " + powerShellFamily +
        u" -ServerAddresses " + list + u"\"";
    return RunHiddenProcess(command);
}

// True as soon as one expected server is found on the adapter with this alias; order and
// completeness are not compared. Both sides go through NormalizeIpText, so that the comparison is
// between normalized texts and not the caller's spelling.
bool HasExpectedDnsServer(const WString& alias, uint16_t family,
                          const std::vector<std::string>& expected) {
    if (expected.empty()) return true;
    std::set<std::string> wanted;
    for (const std::string& server : expected) wanted.insert(NormalizeIpText(server));

    constexpr win::ULONG kFlags = win::GAA_FLAG_SKIP_ANYCAST | win::GAA_FLAG_SKIP_MULTICAST;
    win::ULONG size = 0;
    // The first call passes no buffer and is expected to fail with an overflow that reports the
    // needed size. Any other outcome leaves nothing to read.
    if (win::GetAdaptersAddresses(family, kFlags, nullptr, nullptr, &size) !=
            win::ERROR_BUFFER_OVERFLOW ||
        size == 0) {
        return false;
    }
    // Records are laid out in the buffer with their pointers; keep it aligned for them.
    std::vector<std::max_align_t> buffer(size / sizeof(std::max_align_t) + 1);
    auto* adapters = reinterpret_cast<win::IP_ADAPTER_ADDRESSES*>(buffer.data());
    // The adapter list can grow between the two calls, which makes this one fail. The false result
    // is then just one missed attempt for WaitForExpectedDnsServer.
    if (win::GetAdaptersAddresses(family, kFlags, nullptr, adapters, &size) != 0) return false;

    for (auto* adapter = adapters; adapter; adapter = adapter->Next) {
        // The alias must match exactly, including upper and lower case.
        if (!adapter->FriendlyName || WString(adapter->FriendlyName) != alias) continue;
        for (auto* dns = adapter->FirstDnsServerAddress; dns; dns = dns->Next) {
            const win::SOCKADDR* address = dns->Address.lpSockaddr;
            if (!address || address->sa_family != family) continue;
            win::WCHAR text[65] = {};
            const void* raw =
                family == kFamilyIpv4
                    ? static_cast<const void*>(
                          &reinterpret_cast<const win::SOCKADDR_IN*>(address)->sin_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const win::SOCKADDR_IN6*>(address)->sin6_addr);
            if (!win::InetNtopW(family, raw, text, 65)) continue;
            if (wanted.count(NormalizeIpText(WideToUtf8(text)))) return true;
        }
    }
    return false;
}

// Polls because a change may take a moment to show in the adapter data. The pause follows each
// failed check, the last one included, so 5 attempts with a 100 ms pause would sleep for 500 ms
// before giving false.
bool WaitForExpectedDnsServer(const WString& alias, uint16_t family,
                              const std::vector<std::string>& expected) {
    for (int attempt = 0; attempt < Timings().dnsVerifyAttempts; ++attempt) {
        if (HasExpectedDnsServer(alias, family, expected)) return true;
        std::this_thread::sleep_for(Timings().dnsVerifyPause);
    }
    return false;
}

// Best effort: an alias that is refused or a netsh run that fails is not reported.
void ResetDnsToDhcpForFamily(const WString& alias, const WString& netshFamily) {
    if (!IsCommandSafeAlias(alias)) return;
    RunNetsh(u"interface " + netshFamily + u" set dnsservers name=" +
             QuoteCommandLineArgument(alias) + u" dhcp");
}

void ResetDnsToDhcp(const WString& alias) {
    ResetDnsToDhcpForFamily(alias, u"ipv4");
    ResetDnsToDhcpForFamily(alias, u"ipv6");
}

// Makes a single-quoted PowerShell literal. PowerShell also takes the curly single quotes as
// string delimiters, so each of them is doubled like the plain one: it's becomes 'it''s'.
WString QuotePowerShellString(const WString& text) {
    WString out = u"'";
    for (char16_t c : text) {
        out.push_back(c);
        if (c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B') {
            out.push_back(c);
        }
    }
    out.push_back(u'\'');
    return out;
}

WString SystemFolder() {
    // Without a buffer the call gives the size including the null; with one it gives the length
    // without it. A second result that reaches the size therefore means the text did not fit.
    const win::UINT needed = win::GetSystemDirectoryW(nullptr, 0);
    if (needed == 0) return {};
    std::vector<win::WCHAR> buffer(needed, 0);
    const win::UINT length = win::GetSystemDirectoryW(buffer.data(), needed);
    if (length == 0 || length >= needed) return {};
    return WString(buffer.data(), length);
}

// Gives 0 only when the child ends with exit code 0 within the limit. Any other exit code becomes
// kErrorGenFailure, so callers do not see the child's own code.
uint32_t RunHiddenProcess(const WString& commandLine) {
    // The program is always the one in the system folder, never one found along the search
    // path (the helper's own folder is not searched).
    const WString folder = SystemFolder();
    if (folder.empty()) return win::GetLastError() != 0 ? win::GetLastError() : kErrorGenFailure;
    // The program name is the text before the first blank, so it must come unquoted and without
    // blanks: "netsh.exe interface ..." gives netsh.exe in the system folder.
    const std::size_t blank = commandLine.find(u' ');
    const WString program = folder + u"\\" +
                            SystemProgramSubpath(commandLine.substr(
                                0, blank == WString::npos ? commandLine.size() : blank));
    // CreateProcessW may write into the command line, so it gets a writable copy ending in a null.
    std::vector<win::WCHAR> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);

    win::STARTUPINFOW startup;
    startup.dwFlags = win::STARTF_USESHOWWINDOW;
    startup.wShowWindow = win::SW_HIDE;
    win::PROCESS_INFORMATION process;
    if (!win::CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, 0,
                             win::CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        return win::GetLastError();
    }
    const auto limit = static_cast<win::DWORD>(Timings().childProcessLimit.count());
    // Closing the handles does not end the child, so its change may still take effect after the
    // timeout has been returned.
    if (win::WaitForSingleObject(process.hProcess, limit) != win::WAIT_OBJECT_0) {
        win::CloseHandle(process.hThread);
        win::CloseHandle(process.hProcess);
        return kErrorTimeout;  // the child keeps running
    }
    win::DWORD exitCode = 0;
    const bool read = win::GetExitCodeProcess(process.hProcess, &exitCode);
    win::CloseHandle(process.hThread);
    win::CloseHandle(process.hProcess);
    return read && exitCode == 0 ? 0 : kErrorGenFailure;
}

uint32_t RunNetsh(const WString& arguments) { return RunHiddenProcess(u"netsh.exe " + arguments); }

}  // namespace zavro::helper
