/*
 * Points the process environment at a temporary machine folder and puts everything back on
 * destruction. The constructor saves the old variables in its initialiser list, before its body
 * changes them. These variables belong to the whole process, so overlapping instances would see
 * each other's settings.
 */
#include "platform/sim/temp_machine.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/sim/machine.h"

namespace zavro::sim {

namespace {
std::optional<std::string> readEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// No value means the variable was unset, and it is unset again rather than left as an empty
// string.
void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}
}  // namespace

TempMachine::TempMachine(bool elevated)
    : savedRoot_(readEnv("ZAVRO_SIM_ROOT")), savedElevated_(readEnv("ZAVRO_SIM_ELEVATED")) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zavro_sim.XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the writable string, which
    // then serves as the root.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    ::setenv("ZAVRO_SIM_ROOT", root_.c_str(), 1);
    setElevated(elevated);
    if (const char* dir = std::getenv("ZV_PROGRAM_DIR"); dir != nullptr && *dir != 0) {
        programDir_ = dir;
    } else {
        // Test binaries lie in <build>/tests/bin, the programs in <build>/bin.
        std::error_code ec;
        const auto own = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        const auto build = own.parent_path().parent_path() / "bin";
        // The program's own folder wins if it has system32, or if the build folder has none. For
        // /b/tests/bin/t the candidates are /b/tests/bin and /b/bin.
        programDir_ = std::filesystem::exists(own / "system32", ec) ||
                              !std::filesystem::exists(build / "system32", ec)
                          ? own
                          : build;
    }
    prepareFolders(programDir_);
}

TempMachine::~TempMachine() {
    restoreEnv("ZAVRO_SIM_ROOT", savedRoot_);
    restoreEnv("ZAVRO_SIM_ELEVATED", savedElevated_);
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

void TempMachine::setElevated(bool elevated) {
    if (elevated) {
        ::setenv("ZAVRO_SIM_ELEVATED", "1", 1);
    } else {
        ::unsetenv("ZAVRO_SIM_ELEVATED");
    }
}

}  // namespace zavro::sim
