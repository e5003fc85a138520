/*
 * Fills buffers with random bytes through one process-wide function object and throws as soon as a
 * chunk fails.
 */
#include "app/core/secure_random.h"

#include <climits>
#include <stdexcept>

#include "app/core/crypto_functions.h"

namespace zavro {

const SecureRandomSource& systemSecureRandom() {
    static const SecureRandomSource source = [](unsigned char* bytes, std::size_t count) {
        while (count > 0) {
            // The library call counts in int, so larger requests are split.
            const int chunk = count > INT_MAX ? INT_MAX : static_cast<int>(count);
            if (cryptoFunctions().randomBytes(bytes, chunk) != 1) {
                throw std::runtime_error("secure random source failed");
            }
            bytes += chunk;
            count -= static_cast<std::size_t>(chunk);
        }
    };
    return source;
}

}  // namespace zavro
