#pragma once

// A throw-away certificate authority and a server certificate for 127.0.0.1, made in memory.

#include <string>

namespace zavro::dev {

struct LoopbackTls {
    std::string caPem;
    std::string serverCertPem;
    std::string serverKeyPem;
};

// A fresh CA (P-256, valid one day) and a server certificate it signs for "localhost",
// 127.0.0.1 and ::1. Throws std::runtime_error when OpenSSL fails.
LoopbackTls makeLoopbackTls(const std::string& commonName = "Zavro dev backend CA");

}  // namespace zavro::dev
