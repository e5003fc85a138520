#pragma once

// A fresh simulated machine for one test: a temporary $ZAVRO_SIM_ROOT with the drive folders,
// the program folder mapped onto $ZV_PROGRAM_DIR (else this program's folder, or <build>/bin for a
// test binary in <build>/tests/bin) and the system
// folder onto its system32 subfolder. Restores the environment and removes the folder at the
// end. `elevated` sets ZAVRO_SIM_ELEVATED=1 for this process and the children it starts.

#include <filesystem>
#include <optional>
#include <string>

namespace zavro::sim {

class TempMachine {
public:
    explicit TempMachine(bool elevated = false);
    ~TempMachine();
    TempMachine(const TempMachine&) = delete;
    TempMachine& operator=(const TempMachine&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& programDir() const { return programDir_; }
    void setElevated(bool elevated);

private:
    std::filesystem::path root_;
    std::filesystem::path programDir_;
    std::optional<std::string> savedRoot_;
    std::optional<std::string> savedElevated_;
};

}  // namespace zavro::sim
