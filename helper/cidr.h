#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zavro::helper {

// Address and prefix length of a CIDR text. The address keeps its host bits as written.
struct Ipv4Cidr {
    std::array<uint8_t, 4> address{};
    uint8_t prefixLength = 0;
};
struct Ipv6Cidr {
    std::array<uint8_t, 16> address{};
    uint8_t prefixLength = 0;
};

// The address is everything before the first "/", the length is read like strtol from what
// follows (leading white space and a sign accepted, trailing text ignored) and must lie in
// 0..32 (0..128 for IPv6).
bool ParseIpv4Cidr(const std::string& text, Ipv4Cidr& result);
bool ParseIpv6Cidr(const std::string& text, Ipv6Cidr& result);

// Text-to-address conversions with the socket library's rules (dotted decimal with exactly
// four parts for IPv4).
bool ParseIpv4Address(const std::string& text, std::array<uint8_t, 4>& address);
bool ParseIpv6Address(const std::string& text, std::array<uint8_t, 16>& address);
std::string Ipv4ToText(const std::array<uint8_t, 4>& address);
std::string Ipv6ToText(const std::array<uint8_t, 16>& address);

// Dotted-decimal subnet mask with the top `length` bits set.
std::string Ipv4MaskText(uint8_t length);

}  // namespace zavro::helper
