/*
 * Evaluates the DACL part of an SDDL text directly, without building a descriptor.
 * sddlGrantedRights walks the entries in order and gathers a mask for the SIDs the process holds;
 * sddlAllows then translates generic bits on both sides and compares. The parsing is lenient:
 * unknown right codes and SIDs add nothing instead of raising an error.
 */
#include "platform/sim/sddl_access.h"

#include <cstdlib>
#include <string>
#include <utility>

namespace zavro::sim {

namespace {

constexpr std::uint32_t kGenericRead = 0x80000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericExecute = 0x20000000;
constexpr std::uint32_t kGenericAll = 0x10000000;

std::uint32_t rightOf(std::string_view token) {
    static const std::pair<const char*, std::uint32_t> kRights[] = {
        {"GA", kGenericAll}, {"GR", kGenericRead}, {"GW", kGenericWrite},
        {"GX", kGenericExecute}, {"CC", 0x1},     {"DC", 0x2},
        {"LC", 0x4},         {"SW", 0x8},          {"RP", 0x10},
        {"WP", 0x20},        {"DT", 0x40},         {"LO", 0x80},
        {"CR", 0x100},       {"SD", 0x10000},      {"RC", 0x20000},
        {"WD", 0x40000},     {"WO", 0x80000},      {"FA", 0x1F01FF},
        {"FR", 0x120089},    {"FW", 0x120116},     {"FX", 0x1200A0}};
    // The same two letters can mean different things by field: "WD" is the bit 0x40000 here but a
    // SID in holds.
    for (const auto& [name, bit] : kRights)
        if (token == name) return bit;
    return 0;
}

// Takes either a hex number or a run of two-letter codes: "RPWP" gives 0x10 | 0x20 = 0x30.
std::uint32_t parseRights(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return std::uint32_t(std::strtoul(std::string(text).c_str(), nullptr, 16));
    std::uint32_t mask = 0;
    for (size_t i = 0; i + 1 < text.size(); i += 2) mask |= rightOf(text.substr(i, 2));
    return mask;
}

bool holds(std::string_view sid, bool elevated) {
    if (sid == "WD" || sid == "AU" || sid == "IU" || sid == "BU") return true;
    if (sid == "BA" || sid == "SY") return elevated;
    return false;
}

}  // namespace

std::uint32_t sddlGrantedRights(std::string_view sddl, bool elevated) {
    const size_t d = sddl.find("D:");
    // All bits set marks a text without a DACL, and sddlAllows tests for exactly this value. A
    // DACL without entries is different: it grants 0.
    if (d == std::string_view::npos) return 0xFFFFFFFF;
    std::uint32_t granted = 0, denied = 0;
    size_t pos = d + 2;
    while ((pos = sddl.find('(', pos)) != std::string_view::npos) {
        const size_t end = sddl.find(')', pos);
        if (end == std::string_view::npos) break;
        std::string_view ace = sddl.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        // type;flags;rights;object;inherited object;sid
        std::string_view fields[6];
        size_t start = 0;
        // An entry with too few fields leaves the rest empty, and holds rejects an empty SID, so
        // such an entry has no effect.
        for (int i = 0; i < 6; ++i) {
            size_t semi = ace.find(';', start);
            fields[i] = ace.substr(start, semi == std::string_view::npos ? ace.npos : semi - start);
            if (semi == std::string_view::npos) break;
            start = semi + 1;
        }
        if (fields[1].find("IO") != std::string_view::npos) continue;  // inherit-only
        if (!holds(fields[5], elevated)) continue;
        const std::uint32_t rights = parseRights(fields[2]);
        // The first entry to mention a bit decides it. With "(D;;WP;;;WD)(A;;RPWP;;;WD)", denied
        // becomes 0x20 and granted only 0x10; in the opposite order granted would be 0x30.
        if (fields[0] == "A") granted |= rights & ~denied;
        if (fields[0] == "D") denied |= rights & ~granted;
    }
    return granted;
}

bool sddlAllows(std::string_view sddl, bool elevated, std::uint32_t wanted,
                const std::uint32_t genericMapping[4]) {
    std::uint32_t granted = sddlGrantedRights(sddl, elevated);
    if (granted == 0xFFFFFFFF) return true;
    const std::uint32_t generic[4] = {kGenericRead, kGenericWrite, kGenericExecute, kGenericAll};
    // The top four bits are the generic rights; they are cut off and replaced by the specific bits
    // the object type gives them.
    std::uint32_t mapped = granted & 0x0FFFFFFF;
    for (int i = 0; i < 4; ++i) {
        if (granted & generic[i]) mapped |= genericMapping[i];
        // The request is translated as well, since mapped no longer holds generic bits and a
        // generic request could never match.
        if (wanted & generic[i]) wanted = (wanted & ~generic[i]) | genericMapping[i];
    }
    return (mapped & wanted) == wanted;
}

}  // namespace zavro::sim
