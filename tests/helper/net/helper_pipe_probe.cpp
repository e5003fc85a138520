// Sends its first argument as one pipe request and prints the reply, or "unreachable";
// "--whoami" prints the program's own Windows path instead.

#include <cstdio>
#include <string>

#include "helper/pipe_protocol.h"
#include "helper/tunnel_adapters.h"

int main(int argc, char** argv) {
    using namespace zavro::helper;
    if (argc > 1 && std::string(argv[1]) == "--whoami") {
        std::printf("%s\n", WideToUtf8(GetModulePath()).c_str());
        return 0;
    }
    const auto reply = TransactPipeRequest(Utf8ToWide(argc > 1 ? argv[1] : ""));
    std::printf("%s\n", reply ? WideToUtf8(*reply).c_str() : "unreachable");
    return 0;
}
