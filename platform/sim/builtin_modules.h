#pragma once

// System libraries that the simulated machine provides itself, by lower-case file name.

#include <string>

namespace zavro::sim {

bool isBuiltinModule(const std::string& lowerName);
// The export of a built-in library, or nullptr.
void* builtinExport(const std::string& lowerName, const char* procName);

}  // namespace zavro::sim
