#pragma once

// Installed programs of the simulated machine as the application discovery sees them: programs
// with their version texts and icons, which of them run, and Start Menu shortcuts to them.
// State section "apps": {"programs": [...], "shortcuts": [...]}. The stand-in powershell.exe
// answers the discovery scripts from it.

#include <string>
#include <string_view>

#include "platform/sim/machine.h"

namespace zavro::sim {

struct ProgramSpec {
    std::string path;         // Windows form, "C:\Tools\App\app.exe"
    std::string description;  // FileDescription; empty when the file has none
    std::string product;      // ProductName; empty when the file has none
    std::string iconBase64;   // the associated icon as a 32x32 PNG; empty: no icon
    bool running = false;
};

// Adds the program or replaces the one with the same path (compared without regard to case).
void addProgram(const ProgramSpec& program);
// A shortcut file `name`.lnk in the user's ("user") or the common ("common") Start Menu.
void addShortcut(std::string_view folder, std::string_view name, std::string_view target);

// The state section as it stands ({"programs": [], "shortcuts": []} when never used).
Json appsState();

}  // namespace zavro::sim
