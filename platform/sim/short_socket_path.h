#pragma once

// Unix socket addresses for files deep under $ZAVRO_SIM_ROOT: sun_path holds only 108 bytes, so
// the folder is reached through an O_PATH descriptor as /proc/self/fd/<n>/<file>.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zavro::sim {

struct ShortSocketPath {
    int dirFd = -1;
    sockaddr_un addr{};
    ShortSocketPath(const std::filesystem::path& dir, const std::string& file) {
        dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dirFd,
                      file.c_str());
    }
    ShortSocketPath(const ShortSocketPath&) = delete;
    ShortSocketPath& operator=(const ShortSocketPath&) = delete;
    ~ShortSocketPath() {
        if (dirFd >= 0) ::close(dirFd);
    }
    sockaddr* sa() { return reinterpret_cast<sockaddr*>(&addr); }
    socklen_t size() const { return sizeof addr; }
};

}  // namespace zavro::sim
