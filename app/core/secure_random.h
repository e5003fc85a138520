#pragma once

// The process's cryptographically secure random source, behind a function type so that tests
// can hand in a scripted one.

#include <cstddef>
#include <functional>

namespace zavro {

// Fills `count` bytes; throws std::runtime_error when the source fails.
using SecureRandomSource = std::function<void(unsigned char* bytes, std::size_t count)>;

// The operating system's source (OpenSSL's RAND_bytes); never falls back to a weaker one.
const SecureRandomSource& systemSecureRandom();

}  // namespace zavro
