#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "helper/text_helpers.h"

namespace zavro::helper {

// The resolver used when a caller's DNS list is empty: two IPv4 then two IPv6 addresses of one
// public resolver, the same four as the application's tunnel resolver list. A setting: the
// comma-separated REG_SZ value below on the helper's key, else the built-in four.
inline constexpr char16_t kDefaultDnsServersValue[] = u"DefaultDnsServers";
std::vector<std::string> BuiltInDefaultDnsServers();
const std::vector<std::string>& DefaultDnsServers();
// Reads the setting once at program start; the list is only read afterwards.
void LoadDefaultDnsServers();

// Sets the servers of both families on the alias and verifies them; returns the IPv4 result.
uint32_t ApplyDnsServers(const WString& alias, const std::vector<std::string>& servers);

// Interface settings call, then netsh, then PowerShell; the first one read back wins.
uint32_t SetDnsServersForFamily(const WString& alias, uint16_t family, const WString& netshFamily,
                                const std::vector<std::string>& servers);
uint32_t SetDnsWithInterfaceSettings(const WString& alias, uint16_t family,
                                     const std::vector<std::string>& servers);
uint32_t SetDnsWithNetsh(const WString& alias, const WString& netshFamily,
                         const std::vector<std::string>& servers);
uint32_t SetDnsWithPowerShell(const WString& alias, const WString& powerShellFamily,
                              const std::vector<std::string>& servers);

bool HasExpectedDnsServer(const WString& alias, uint16_t family,
                          const std::vector<std::string>& expected);
bool WaitForExpectedDnsServer(const WString& alias, uint16_t family,
                              const std::vector<std::string>& expected);

void ResetDnsToDhcpForFamily(const WString& alias, const WString& netshFamily);
void ResetDnsToDhcp(const WString& alias);

// Entries of the list (or of the defaults when it is empty) that parse as addresses of the
// family (2 or 23), in order and unchanged.
std::vector<std::string> FilterDnsServersByFamily(const std::vector<std::string>& servers,
                                                  uint16_t family);

// Starts a program of the system folder hidden and waits up to the child time limit:
// 0 on exit code 0, 31 on any other, 1460 when it has not ended.
uint32_t RunHiddenProcess(const WString& commandLine);
uint32_t RunNetsh(const WString& arguments);

// A single-quoted PowerShell literal with every single quote character doubled.
WString QuotePowerShellString(const WString& text);

// The Windows system folder as the system reports it (empty when it cannot), from which netsh.exe
// and powershell.exe (in its WindowsPowerShell\v1.0 folder) are started.
WString SystemFolder();

}  // namespace zavro::helper
