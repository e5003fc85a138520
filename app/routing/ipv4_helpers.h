#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace zavro {

// Dotted IPv4 text to its 32-bit value (first byte highest): exactly four "."-separated
// decimal numbers from 0 to 255, nothing else; none otherwise.
std::optional<std::uint32_t> ipv4ToInt(const QString& text);

// The four bytes of `value`, highest first, joined with ".".
QString intToIpv4(std::uint32_t value);

// The network mask of a prefix length from 0 to 32 (0 for length 0).
std::uint32_t ipv4PrefixMask(int length);

// A prefix length: a decimal number from 0 to 32; none otherwise.
std::optional<int> ipv4PrefixLength(const QString& text);

// Whether `address` lies in `cidr` ("a.b.c.d/n"); false when either does not parse.
bool ipv4CidrContains(const QString& address, const QString& cidr);

// "10.1.2.3/8" -> "10.0.0.0/8", "1.2.3.4" -> "1.2.3.4/32"; surrounding blanks ignored; none
// for empty or malformed text.
std::optional<QString> normalizeIpv4Cidr(const QString& text);

// Loosely an IP address or prefix: hex digits, ":" and "." with an optional "/n" of up to
// three digits.
bool isIpOrCidrText(const QString& text);

// An address as a single-host prefix.
inline QString hostPrefix(const QString& address) { return address + QStringLiteral("/32"); }

}  // namespace zavro
