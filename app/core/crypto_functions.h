#pragma once

// OpenSSL's libcrypto comes with a module of its own (zavro_crypto.dll beside the app module),
// loaded at the first call below: nothing before a start's first frame needs it, and loading
// and binding it took about a sixth of a bare window's start.

#include <QByteArray>
#include <QList>

namespace zavro {

// The module's entry points (OpenSSL's conventions: 1 is success).
struct CryptoFunctions {
    // Fills `bytes` from the secure random source.
    int (*randomBytes)(unsigned char* bytes, int count);
    // HMAC-SHA256 of `data` under `key` into `out` (32 bytes).
    int (*hmacSha256)(const QByteArray& key, const QByteArray& data, unsigned char* out);
    // PBKDF2 with HMAC-SHA256: `length` bytes into `out`.
    int (*pbkdf2HmacSha256)(const QByteArray& password, const QByteArray& salt, int iterations,
                            int length, unsigned char* out);
    // Whether the DER certificates of `chain` (leaf first) verify as a TLS server's for `host`
    // (a name, or an IP address when `hostIsAddress`) against the DER certificates of `roots`.
    int (*serverChainVerifies)(const QList<QByteArray>& roots, const QList<QByteArray>& chain,
                               const QByteArray& host, bool hostIsAddress);
};

inline constexpr const char* kCryptoModule = "zavro_crypto.dll";
// The module's one exported function: `const CryptoFunctions* ()`.
inline constexpr const char* kCryptoModuleEntry = "zavroCryptoFunctions";

// Loads the module at the first call (blocking; any thread); never unloaded. Throws
// std::runtime_error when it cannot be loaded.
const CryptoFunctions& cryptoFunctions();

}  // namespace zavro
