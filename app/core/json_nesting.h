#pragma once

// Standard library only: the helper, which has no Qt, checks its configurations with it too.

#include <cstddef>
#include <string_view>

namespace zavro {

// Deepest nesting of lists and objects accepted in JSON text from outside the program. Real
// texts stay far below it; a deeper one would overflow the stack in the recursive walks,
// copies and dumps of the parsed tree.
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no list or object in `text` lies deeper than `maxDepth` (a top-level object is at
// depth 1). Only scans the text, skipping strings, so it builds nothing and is safe on any input;
// whether the text is valid JSON is left to the parser.
constexpr bool jsonNestingWithin(std::string_view text,
                                 std::size_t maxDepth = kMaxJsonDepth) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace zavro
