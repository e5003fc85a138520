// Stand-in msiexec.exe (and, copied under another name, an installer program): records its run
// with the raw command line in the machine's child log and installs nothing.
//   msiexec /i <package>   exit 0 when the package exists, 1619 (package not found) otherwise

#include <filesystem>
#include <optional>
#include <string>

#include "platform/sim/stub_runtime.h"

namespace sim = zavro::sim;

int main(int argc, char** argv) {
    // argv[0] is the Windows form the program was started by.
    std::string program = argv[0];
    if (const auto slash = program.find_last_of("\\/"); slash != std::string::npos)
        program.erase(0, slash + 1);
    if (const auto dot = program.rfind('.'); dot != std::string::npos) program.resize(dot);
    sim::StubRun run;
    if (const std::optional<int> code = sim::startStub(program.c_str(), argc, argv, run))
        return *code;
    if (program != "msiexec") return 0;
    if (run.args.size() != 2 || (run.args[0] != u"/i" && run.args[0] != u"/I")) return 1639;
    std::error_code ec;
    const auto package = sim::toHostPath(std::u16string_view(run.args[1]));
    return !package.empty() && std::filesystem::is_regular_file(package, ec) ? 0 : 1619;
}
