// The local backend as a program: serves the demo account over TLS on 127.0.0.1 until stopped.
//   dev_backend [--port N] [--ca-out FILE] [--exit-server HOST:PORT] [--exit-user UUID]
// The exit server is the VLESS server the demo's route links point at.
// Prints "dev_backend listening on 127.0.0.1:<port>" once it accepts calls.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    zavro::dev::DevBackendOptions options;
    options.demo = true;
    std::string caOut;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--ca-out" && i + 1 < argc) {
            caOut = argv[++i];
        } else if (arg == "--exit-server" && i + 1 < argc) {
            const std::string server = argv[++i];
            const auto colon = server.rfind(':');
            if (colon == std::string::npos) {
                std::cerr << "dev_backend: --exit-server wants HOST:PORT\n";
                return 2;
            }
            options.exitHost = server.substr(0, colon);
            options.exitPort = std::atoi(server.c_str() + colon + 1);
        } else if (arg == "--exit-user" && i + 1 < argc) {
            options.exitUserId = argv[++i];
        } else {
            std::cerr << "usage: dev_backend [--port N] [--ca-out FILE] [--exit-server HOST:PORT] "
                         "[--exit-user UUID]\n";
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    zavro::dev::DevBackend backend(options);
    if (!caOut.empty() && !backend.writeCaFile(caOut)) {
        std::cerr << "dev_backend: cannot write " << caOut << "\n";
        return 1;
    }
    std::cout << "dev_backend listening on 127.0.0.1:" << backend.port() << std::endl;
    std::cout << "dev_backend demo e-mail code: " << zavro::dev::kDemoEmailCode << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return 0;
}
