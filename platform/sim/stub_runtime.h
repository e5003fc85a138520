#pragma once

// Shared start of the stand-in programs (netsh, powershell, reg): logs the run into the
// machine's child log and applies the behaviour switch that a test set for the program.

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/machine.h"

namespace zavro::sim {

struct StubRun {
    std::vector<WString> args;  // without the program name
    std::string commandLine;    // the raw Windows command line (or argv joined)
    bool act = true;            // false: the switch said to leave the state alone
    std::string mode;           // a switch mode the program itself acts on ("badjson")
};

// Returns the exit code to leave with at once, or nothing to carry on with `run.args`.
std::optional<int> startStub(const char* program, int argc, char** argv, StubRun& run);

}  // namespace zavro::sim
