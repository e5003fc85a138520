#pragma once

// The simulated Windows machine: one state shared by every process that uses platform/win
// (runner, helper, tools, tests), kept in $ZAVRO_SIM_ROOT/machine.json.
//
// Every change runs under an exclusive flock on $ZAVRO_SIM_ROOT/machine.lock and is written to
// a temporary file that replaces machine.json by rename, so readers never see half a state and
// concurrent writers lose nothing. Reads take the shared lock and reuse the parsed state while
// the file is unchanged.
//
// State sections (top-level keys of the JSON object). Each facility owns its own key and
// creates it on first use; nothing else may touch it:
//   "interfaces", "addresses", "routes"      network tables (sim/network.cpp)
//   "devices"                                 network devices (sim/devices.cpp)
//   "registry"                                registry keys and values (sim/registry.cpp)
//   "files"                                   owner and access-list notes (sim/security.cpp)
//   "elevated"                                processes granted elevation (this file)
//   "faults", "stubs", "children", "mounts"   test switches, child log, path mounts (this file)
//   "signatures"                              publisher notes by file SHA-256 (sim/wintrust.cpp)
// A new facility (services, pipes, filters, ...) picks a new key, e.g. "services", reads it
// with snapshot() and changes it inside update(); use json::value()/contains() so a machine
// that never saw the facility still works.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/win/win_types.h"

namespace zavro::sim {

using Json = nlohmann::json;
using win::DWORD;
using win::WString;

// $ZAVRO_SIM_ROOT, else $HOME/.zavro_sim; created when missing.
std::filesystem::path root();

// Runs `change` on the state under the exclusive lock and writes the result back atomically.
// An exception thrown by `change` leaves the stored state as it was. Reads and updates made
// from inside `change` (on the same thread) see and change the state being updated.
void updateState(const std::function<void(Json&)>& change);

template <class Fn>
auto update(Fn&& fn) {
    using R = std::invoke_result_t<Fn, Json&>;
    if constexpr (std::is_void_v<R>) {
        updateState([&](Json& state) { fn(state); });
    } else {
        std::optional<R> result;
        updateState([&](Json& state) { result.emplace(fn(state)); });
        return std::move(*result);
    }
}

// The current state (a copy).
Json snapshot();
// The current state without a copy; it stays valid (and unchanged) while held.
std::shared_ptr<const Json> sharedSnapshot();

// Array or object member of the state, created empty when missing.
Json& section(Json& state, const char* key, bool array = true);
// Member of a JSON object by reference; an empty array when missing (safe in range-for).
const Json& member(const Json& object, const char* key);
// Next value of a named counter in state["counters"], starting at `first`.
std::uint64_t nextCounter(Json& state, const char* name, std::uint64_t first);
// `text` with A-Z lowered, as Windows compares names of files and objects.
std::u16string lowerWide(std::u16string_view text);
// `name` as one host file name: letters, digits, '.', '-' and '_' stay, every other byte
// becomes %XX.
std::string escapeFileName(std::string_view name);

// --- Fault switches --------------------------------------------------------------------------
// Make the call named `call` (a Win32 function name such as "GetIpForwardTable2", or a name a
// facility documents, such as "GetProcAddress:SetInterfaceDnsSettings") fail with `code` for
// the next `count` calls; count < 0 means every call.
void setFault(std::string_view call, DWORD code, int count = 1);
void clearFault(std::string_view call);
// Used by implementations: the armed code for `call` (consuming one shot), or 0.
DWORD takeFault(std::string_view call);
DWORD takeFault(Json& state, std::string_view call);

// --- Stand-in child programs -----------------------------------------------------------------
// How the next `count` runs (count < 0: all runs) of a stand-in program (netsh, powershell,
// reg) behave: "fail" exits with `exitCode` without change, "hang" sleeps `hangMs` first and
// then does nothing, "noop" exits 0 without change.
struct StubBehaviour {
    std::string mode;
    int exitCode = 1;
    int hangMs = 20000;
};
void setStubBehaviour(std::string_view program, const StubBehaviour& behaviour, int count = -1);
void clearStubBehaviour(std::string_view program);
std::optional<StubBehaviour> takeStubBehaviour(std::string_view program);

// Every stand-in run is logged with its program name and raw command line (last 500 kept).
void logChild(std::string_view program, std::string_view commandLine);
Json childLog();

// --- File signatures ----------------------------------------------------------------------------
// Files whose bytes have this SHA-256 (lower-case hex) are signed by `publisher`; an invalid note
// reads as a signature that does not match the file.
void setPublisherNote(const std::string& sha256, const std::string& publisher, bool valid = true);
// The note for the file's current bytes; false when it cannot be read.
bool signFile(const std::filesystem::path& hostPath, const std::string& publisher,
              bool valid = true);
// SHA-256 of a file's bytes in lower-case hex; none when it cannot be read.
std::optional<std::string> fileSha256(const std::filesystem::path& hostPath);

// --- Paths -----------------------------------------------------------------------------------
// Windows form <-> files on disk:
//   a mounted prefix (see mount) -> its host folder;
//   Z:\a\b -> /a/b;  C:\a\b (any other drive X) -> $ZAVRO_SIM_ROOT/drive_x/a/b.
// Components are matched without regard to case when the exact name does not exist, and
// "name.exe" finds a Linux program "name" that has no extension. Returns an empty path for
// forms the machine does not map (network paths, device paths).
std::filesystem::path toHostPath(std::u16string_view windowsPath);
std::filesystem::path toHostPath(std::string_view windowsPathUtf8);
// Host path -> Windows form (mounts first, then drive folders, else Z:).
WString toWindowsPath(const std::filesystem::path& hostPath);

// A machine never prepared maps the program and system folders from the calling program's own
// folder when that folder has a system32 subfolder (a build's bin).
// Maps a Windows folder onto a host folder (e.g. the program folder onto the build's bin).
void mount(std::u16string_view windowsFolder, const std::filesystem::path& hostFolder);

// Where the simulated machine keeps its program folder and system folder.
inline constexpr char16_t kProgramFolder[] = u"C:\\Program Files\\Zavro VPN";
inline constexpr char16_t kSystemFolder[] = u"C:\\Windows\\System32";

// Creates the drive folders (C:\Windows\System32, C:\ProgramData, C:\Program Files) and mounts
// the program folder onto `programDir` and the system folder onto `programDir`/system32, where
// the build puts netsh.exe, powershell.exe and reg.exe. Safe to run again.
void prepareFolders(const std::filesystem::path& programDir);

// --- Processes -------------------------------------------------------------------------------
// A process is elevated when ZAVRO_SIM_ELEVATED=1 or ZAVRO_SIM_ACCOUNT=SYSTEM (a service
// running as LocalSystem) is in its own environment (checked for the calling process) or when the
// machine granted elevation to it or to one of its ancestors (children of an elevated process are
// elevated, as on Windows).
bool isElevated(pid_t pid = 0);
void grantElevation(pid_t pid);

}  // namespace zavro::sim
