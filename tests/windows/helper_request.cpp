// Sends one request to the helper's pipe and prints the reply ("NO REPLY" when there is none).
// Built for Windows only: the Wine tests run it as the recorded runner and under other names.
#include <iostream>

#include "helper/pipe_protocol.h"

int main(int argc, char** argv) {
    zavro::helper::WString request;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) request += u"|";
        request += zavro::helper::Utf8ToWide(argv[i]);
    }
    const auto reply = zavro::helper::TransactPipeRequest(request);
    std::cout << (reply ? zavro::helper::WideToUtf8(*reply) : std::string("NO REPLY")) << std::endl;
    return reply ? 0 : 1;
}
