// The preference file as loaded at start: kept values have their key's type, and the snapshot
// the store writes back reads back equal.
#include <cstdint>
#include <string_view>

#include "app/core/console_log.h"
#include "app/core/preference_file.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const LogCapture quiet;  // the dropped keys' lines
    const auto values =
        parsePreferenceFile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!values) return 0;
    if (!values->is_object()) __builtin_trap();
    for (const auto& [key, value] : values->items()) {
        const auto type = knownPreferenceType(QString::fromStdString(key));
        if (type && !preferenceValueHasType(value, *type)) __builtin_trap();
    }
    const std::string snapshot = values->dump(2);
    const auto again = parsePreferenceFile(snapshot);
    if (!again || *again != *values) __builtin_trap();
    return 0;
}
