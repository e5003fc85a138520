// The local backend as a program: serves the demo account over TLS on 127.0.0.1 until stopped.
//   dev_backend [--port N] [--ca-out FILE]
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
        } else {
            std::cerr << "usage: dev_backend [--port N] [--ca-out FILE]\n";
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
