#pragma once

#include <filesystem>
#include <system_error>

#include "platform/sim/security_state.h"
#include "platform/win/win_types.h"

namespace zavro::win::sim_files {

// The normalised Windows form of a path argument.
inline WString textOf(LPCWSTR path) { return sim::normalisePath({path, WideLength(path)}); }

// Windows tells a missing file in an existing folder (2) from a missing folder (3).
inline DWORD missingCode(const std::filesystem::path& host) {
    std::error_code ec;
    return !host.empty() && std::filesystem::is_directory(host.parent_path(), ec)
               ? ERROR_FILE_NOT_FOUND
               : ERROR_PATH_NOT_FOUND;
}

}  // namespace zavro::win::sim_files
