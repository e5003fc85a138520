// clang 14 has no __builtin_source_location, so the C++ library offers no std::source_location;
// the parsers only log with it. Locations read empty in the fuzz build.
#pragma once
#include <cstdint>
#include <source_location>
#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
    static consteval source_location current() noexcept { return {}; }
    constexpr uint_least32_t line() const noexcept { return 0; }
    constexpr uint_least32_t column() const noexcept { return 0; }
    constexpr const char* file_name() const noexcept { return ""; }
    constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif
