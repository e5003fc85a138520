/*
 * Converts IPv4 text to 32-bit numbers and back, and tests and normalises CIDR ranges with masks
 * on those numbers. Octets and prefix lengths pass through one strict number parser, whose failure
 * travels up as an empty optional or as false. The first octet sits in the top eight bits, so a
 * prefix mask covers the leading bits.
 */
#include "app/routing/ipv4_helpers.h"

#include <QRegularExpression>
#include <QStringList>

namespace zavro {

namespace {

// A plain decimal number (ASCII digits only, no sign, no blanks) no greater than `max`.
std::optional<int> boundedNumber(const QString& text, int max) {
    if (text.isEmpty()) return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Tested after each digit, so a long digit string stops before it can overflow. Leading
        // zeros are accepted as decimal: "010" is 10.
        if (value > max) return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

std::optional<std::uint32_t> ipv4ToInt(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t value = 0;
    for (const QString& part : parts) {
        const auto byte = boundedNumber(part, 255);
        if (!byte) return std::nullopt;
        value = (value << 8) | static_cast<std::uint32_t>(*byte);
    }
    return value;
}

QString intToIpv4(std::uint32_t value) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((value >> 24) & 0xFF)
        .arg((value >> 16) & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg(value & 0xFF);
}

std::uint32_t ipv4PrefixMask(int length) {
    // Handled apart because shifting a 32-bit value by 32 is undefined. Length 24 gives
    // 0xFFFFFF00.
    if (length <= 0) return 0;
    if (length >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - length);
}

std::optional<int> ipv4PrefixLength(const QString& text) { return boundedNumber(text, 32); }

bool ipv4CidrContains(const QString& address, const QString& cidr) {
    const auto host = ipv4ToInt(address);
    if (!host) return false;
    const QStringList parts = cidr.split(u'/');
    if (parts.size() != 2) return false;
    const auto network = ipv4ToInt(parts[0]);
    const auto length = ipv4PrefixLength(parts[1]);
    if (!network || !length) return false;
    const std::uint32_t mask = ipv4PrefixMask(*length);
    return (*host & mask) == (*network & mask);
}

std::optional<QString> normalizeIpv4Cidr(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QStringList parts = trimmed.split(u'/');
    if (parts.size() > 2) return std::nullopt;
    const auto address = ipv4ToInt(parts[0].trimmed());
    if (!address) return std::nullopt;
    int length = 32;
    if (parts.size() == 2) {
        const auto parsed = ipv4PrefixLength(parts[1].trimmed());
        if (!parsed) return std::nullopt;
        length = *parsed;
    }
    return intToIpv4(*address & ipv4PrefixMask(length)) + u'/' + QString::number(length);
}

bool isIpOrCidrText(const QString& text) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F:.]+(/[0-9]{1,3})?")));
    return pattern.match(text).hasMatch();
}

}  // namespace zavro
