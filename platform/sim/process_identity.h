#pragma once

// Telling processes apart on the simulated machine: a pid together with its start time, so a
// recycled pid never passes for a process that has ended.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zavro::sim {

// Start time of `pid` in clock ticks since boot, as text; empty when no such process runs.
std::string processStartTime(pid_t pid);
// True while the process that had `startTime` still runs (zombies count as ended).
bool processAlive(pid_t pid, const std::string& startTime);
// The program file of a running process; empty when it cannot be read.
std::filesystem::path processExecutable(pid_t pid);

}  // namespace zavro::sim
