// The demo stack's far side: a v2ray VLESS exit server and an HTTP page, both on loopback with
// ports chosen at start. Prints where they listen, then runs until TERM or INT.
//   demo_exit_server
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tools/loopback/loopback_servers.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    zavro::loopback::LocalVpnServer server;
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "demo_exit_server: %s\n", error.c_str());
        return 1;
    }
    zavro::loopback::LoopbackHttpEchoServer page;
    if (!page.start()) {
        std::fprintf(stderr, "demo_exit_server: the page server could not listen\n");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::printf("demo_exit_server vless 127.0.0.1:%d user %s\n", server.port(),
                server.userId().c_str());
    std::printf("demo_exit_server page http://127.0.0.1:%d/\n", page.port());
    std::fflush(stdout);
    while (!g_stop) pause();
    page.stop();
    server.stop();
    return 0;
}
