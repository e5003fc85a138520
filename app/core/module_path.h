#pragma once

// Modules that the program loads at their first use ship beside the app module.

#include <QString>

namespace zavro {

// The path of `fileName` in the app module's folder (tests and tools run from other folders).
QString besideAppModule(const char* fileName);

}  // namespace zavro
