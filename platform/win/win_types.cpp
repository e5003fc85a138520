/*
 * Implements the small helpers that the rest of the layer builds on: the last-error slot, closing
 * and waiting on handles, and packing or converting LUIDs, GUIDs and text. Handle calls reject the
 * two sentinel values and then rely on virtual dispatch, so each derived object supplies its own
 * cleanup and wait. The text converters decode one code point at a time and pass it to an encoder
 * for the other form, replacing malformed input with U+FFFD so that conversion never reports
 * failure. The last-error value is the only state kept between calls.
 */
#include "platform/win/win_types.h"

#include <cstdint>
#include <cstdio>

namespace zavro::win {

namespace {
#ifndef _WIN32
// Per thread, so a failure on one thread cannot overwrite the code another is about to read.
thread_local DWORD lastError = 0;
#endif

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

#ifndef _WIN32
DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }
#endif

// Fallback for object kinds that do not override wait: waiting on them fails at once, whatever the
// timeout.
DWORD HandleObject::wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

BOOL CloseHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The virtual destructor releases what the derived object owns. The pointer dangles
    // afterwards, so a handle must be closed once only.
    delete handle;
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return handle->wait(milliseconds);
}

NET_LUID MakeLuid(NET_IFTYPE type, ULONG64 netLuidIndex) {
    NET_LUID luid;
    // The index is cut to 24 bits so that it cannot spill into the type; bits 0 to 23 stay zero.
    // Type 6 with index 1 gives 0x0006000001000000.
    luid.Value = (static_cast<ULONG64>(type) << 48) | ((netLuidIndex & 0xFFFFFF) << 24);
    return luid;
}

std::string GuidToString(const GUID& g) {
    // The braced form takes 38 characters plus the NUL, so 40 is enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool GuidFromString(std::string_view text, GUID& guid) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    // This exact length keeps every text[pos + 1] below in bounds; the last pair is read at 34 and
    // 35.
    if (text.size() != 36) return false;
    std::uint8_t bytes[16];
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
            if (text[pos] != '-') return false;
            ++pos;
        }
        const int hi = hexValue(text[pos]);
        const int lo = hexValue(text[pos + 1]);
        // Also catches a dash in the wrong place. guid is written only after all 16 bytes parse,
        // so a failure leaves it unchanged.
        if (hi < 0 || lo < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    guid.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                 (std::uint32_t{bytes[2]} << 8) | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) guid.Data4[i] = bytes[8 + i];
    return true;
}

// Same results as the system conversion with the UTF-8 code page and no flags: every
// invalid sequence becomes U+FFFD instead of failing.
namespace {

// Splits code points above the BMP into a surrogate pair: 0x1F600 leaves 0xF600, which gives D83D
// DE00.
void AppendUnit(WString& out, uint32_t codePoint) {
    if (codePoint >= 0x10000) {
        codePoint -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(codePoint));
    }
}

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

WString Utf8ToWide(std::string_view text) {
    WString out;
    // Always enough, since no sequence yields more units than it has bytes.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t cp = 0;
        // Smallest value that needs this length. It exposes overlong forms: E0 80 80 decodes to 0,
        // below 0x800.
        uint32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        int read = 0;
        // Stops at the first byte that is not a continuation, so that byte is decoded afresh: E2
        // 82 41 gives U+FFFD, then "A".
        while (read < extra && i + 1 + read < size && (bytes[i + 1 + read] & 0xC0) == 0x80) {
            cp = (cp << 6) | (bytes[i + 1 + read] & 0x3F);
            ++read;
        }
        if (read < extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // One replacement for the lead byte; the stray continuation bytes follow as their own.
            out.push_back(0xFFFD);
            i += (read < extra) ? 1 + read : 1 + extra;
            continue;
        }
        AppendUnit(out, cp);
        i += 1 + extra;
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // An unpaired surrogate has no valid UTF-8 form.
            unit = 0xFFFD;
        }
        AppendUtf8(out, unit);
    }
    return out;
}

std::size_t WideLength(LPCWSTR text) {
    if (text == nullptr) return 0;
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

bool CopyToBuffer(std::u16string_view text, WCHAR* buffer, std::size_t capacity) {
    // The NUL counts towards capacity: five units need six. On failure the buffer is left
    // untouched.
    if (buffer == nullptr || text.size() + 1 > capacity) return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return true;
}

}  // namespace zavro::win
