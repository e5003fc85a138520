/*
 * Identifies processes through /proc: the start time read from a pid's stat line is compared later
 * to tell whether the pid still means the same process.
 */
#include "platform/sim/process_identity.h"

#include <fstream>
#include <sstream>

namespace zavro::sim {

std::string processStartTime(pid_t pid) {
    if (pid <= 0) return {};
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    // The program name in parentheses may itself hold blanks or `)`, so fields are counted from
    // the last one. Two characters on begins field 3, the state; field 22 is the start time.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return {};
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3 && (field == "Z" || field == "X")) return {};
        if (i == 22) return field;
    }
    return {};
}

bool processAlive(pid_t pid, const std::string& startTime) {
    // An ended process also reads as empty, so without the first test two empty times would count
    // as alive.
    return !startTime.empty() && processStartTime(pid) == startTime;
}

std::filesystem::path processExecutable(pid_t pid) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return {};
    // A replaced program reads "<path> (deleted)"; the path is still the one that was run.
    std::string text = target.string();
    const std::string deleted = " (deleted)";
    if (text.size() > deleted.size() && text.ends_with(deleted))
        text.erase(text.size() - deleted.size());
    return text;
}

}  // namespace zavro::sim
