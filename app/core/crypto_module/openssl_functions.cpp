// The app module's crypto functions over OpenSSL's libcrypto, in a module of their own.

#include <memory>

#include <QtGlobal>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "app/core/crypto_functions.h"

namespace zavro {
namespace {

int randomBytes(unsigned char* bytes, int count) { return RAND_bytes(bytes, count); }

// HMAC answers null on failure. The length check also confirms that exactly the 32 bytes promised
// to the caller were written; the bool becomes 1 or 0.
int hmacSha256(const QByteArray& key, const QByteArray& data, unsigned char* out) {
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(data.constData()),
                static_cast<size_t>(data.size()), out, &length) != nullptr &&
           length == 32;
}

int pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int iterations,
                     int length, unsigned char* out) {
    return PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.constData()),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), length, out);
}

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local copy. Bytes
// that do not parse give a null pointer.
X509Ptr fromDer(const QByteArray& der) {
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

// Builds a trust store from the roots, offers the rest of the chain as untrusted helpers and lets
// OpenSSL look for a path from the leaf to a root. Each failure on the way answers 0, the same as
// a chain that does not verify.
int serverChainVerifies(const QList<QByteArray>& roots, const QList<QByteArray>& chain,
                        const QByteArray& host, bool hostIsAddress) {
    if (chain.isEmpty()) return 0;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    // The stack owns its certificates: sk_X509_pop_free frees each of them along with the stack.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); });
    // Declared last so that it is destroyed first, while the store and stack it points to still
    // exist.
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    if (!store || !untrusted || !context) return 0;
    for (const QByteArray& root : roots) {
        // The store takes its own reference, so this one is dropped at once. A root that does not
        // parse is skipped, whereas an unreadable chain certificate fails the whole check.
        if (X509Ptr cert = fromDer(root)) X509_STORE_add_cert(store.get(), cert.get());
    }
    X509Ptr leaf = fromDer(chain.first());
    if (!leaf) return 0;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr cert = fromDer(chain[i]);
        if (!cert || !sk_X509_push(untrusted.get(), cert.get())) return 0;
        // The push takes no reference of its own, so ownership passes to the stack here. Releasing
        // before the push succeeded would leak the certificate; not releasing would free it twice.
        cert.release();
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1) return 0;
    // The parameters belong to the context and have to be set after its init and before
    // X509_verify_cert, which reads the purpose and the host from them.
    X509_VERIFY_PARAM* params = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(params, X509_PURPOSE_SSL_SERVER);
    const bool named =
        hostIsAddress
            ? X509_VERIFY_PARAM_set1_ip_asc(params, host.constData()) == 1
            : X509_VERIFY_PARAM_set1_host(params, host.constData(),
                                          static_cast<size_t>(host.size())) == 1;
    // Without this return the chain would be verified with no host to match.
    if (!named) return 0;
    return X509_verify_cert(context.get()) == 1;
}

// The initialisers are positional, so their order must follow the members of CryptoFunctions.
constexpr CryptoFunctions kFunctions = {randomBytes, hmacSha256, pbkdf2HmacSha256,
                                        serverChainVerifies};

}  // namespace
}  // namespace zavro

// C linkage keeps the exported name unmangled, which lets the app module resolve it by
// kCryptoModuleEntry.
extern "C" Q_DECL_EXPORT const zavro::CryptoFunctions* zavroCryptoFunctions() {
    return &zavro::kFunctions;
}
