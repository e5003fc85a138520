#include "platform/sim/stub_runtime.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/win/process.h"

namespace zavro::sim {

std::optional<int> startStub(const char* program, int argc, char** argv, StubRun& run) {
    for (int i = 1; i < argc; ++i) run.args.push_back(win::Utf8ToWide(argv[i]));
    // The raw line counts only when it is this run's own (the variable is inherited by
    // grandchildren started some other way).
    const char* raw = std::getenv("ZAVRO_SIM_CMDLINE");
    bool own = false;
    if (raw != nullptr && *raw != 0) {
        std::vector<WString> split = win::CommandLineToArgv(win::Utf8ToWide(raw));
        // The first element is the program name, which run.args leaves out; without this step the
        // two lists would not match.
        if (!split.empty()) split.erase(split.begin());
        own = split == run.args;
    }
    if (own) {
        run.commandLine = raw;
    } else {
        run.commandLine = std::string(program) + ".exe";
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // An empty argument is quoted so that it stays visible: a, an empty one and b c are
            // appended as a "" "b c".
            const bool quote = arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
            run.commandLine += " " + (quote ? "\"" + arg + "\"" : arg);
        }
    }
    logChild(program, run.commandLine);
    const std::optional<StubBehaviour> behaviour = takeStubBehaviour(program);
    if (!behaviour) return std::nullopt;
    if (behaviour->mode == "fail") return behaviour->exitCode;
    if (behaviour->mode == "noop") return 0;
    if (behaviour->mode == "hang" || behaviour->mode == "slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(behaviour->hangMs));
        // The mode slow only delays the run and then carries on; hang ends it with exit code 0
        // after the wait.
        if (behaviour->mode == "hang") return 0;
    }
    run.mode = behaviour->mode;
    return std::nullopt;
}

}  // namespace zavro::sim
