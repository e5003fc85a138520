/*
 * Checks each argument byte by byte before it becomes a Qt string. A malformed one turns into an
 * empty entry, so the arguments after it keep their positions.
 */
#include "runner/command_line_arguments.h"

#include <cstdint>

namespace zavro::runner {

std::string StrictUtf8OrEmpty(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        int length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            ++i;
            // C0 and C1 could only start overlong two-byte forms; leaving them out here is why the
            // overlong test below covers just lengths three and four.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        } else {
            return {};
        }
        if (i + length > text.size()) return {};
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) return {};
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            value = (value << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        // F4 90 80 80 passes the byte tests but decodes to 0x110000, so the upper limit is needed
        // here.
        if (overlong || surrogate || value > 0x10FFFF) return {};
        i += length;
    }
    return std::string(text);
}

QStringList CommandLineArgumentsUtf8(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromStdString(StrictUtf8OrEmpty(argv[i] ? argv[i] : ""));
    return arguments;
}

}  // namespace zavro::runner
