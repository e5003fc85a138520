// A fresh simulated machine per test: ZAVRO_SIM_ROOT points at a new temporary folder.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zavro::testsupport {

class SimRoot {
public:
    SimRoot() {
        char tmpl[] = "/tmp/zv-sim2-XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("ZAVRO_SIM_ROOT", dir_.c_str(), 1);
        unsetenv("ZAVRO_SIM_ELEVATED");
    }
    ~SimRoot() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

// Runs a program and returns its standard output; the exit code goes to *exitCode.
inline std::string runProgram(const std::vector<std::string>& args, int* exitCode = nullptr) {
    std::string command;
    for (const auto& a : args) command += "'" + a + "' ";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// A child whose standard output the test reads line by line; killed by its pid at the end.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~ChildProcess() {
        kill();
        if (out_) fclose(out_);
    }
    int pid() const { return pid_; }
    // The next line without its end; empty at the end of the output.
    std::string readLine() {
        char line[4096];
        if (!out_ || !fgets(line, sizeof line, out_)) return {};
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

}  // namespace zavro::testsupport
