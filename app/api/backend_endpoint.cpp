#include "app/api/backend_endpoint.h"

#include <map>
#include <mutex>
#include <optional>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace zavro {

namespace {

// The platform's trusted roots as one PEM text; read once, they do not change while we run.
const std::string& systemRootsPem() {
    static const std::string pem = [] {
        std::string out;
        for (const QSslCertificate& cert : QSslConfiguration::systemCaCertificates()) {
            out += cert.toPem().toStdString();
        }
        return out;
    }();
    return pem;
}

// The root set handed to gRPC as its default roots. Never destroyed: gRPC may ask late.
struct InstalledTrust {
    std::mutex mutex;
    bool installed = false;
    QString extraCaFile;
    QByteArray extraPem;
};

InstalledTrust& installedTrust() {
    static auto& trust = *new InstalledTrust;
    return trust;
}

}  // namespace

bool installBackendTrust(const QString& extraCaFile, QString* error) {
    const std::optional<QByteArray> extraPem = readBackendExtraCa(extraCaFile, error);
    if (!extraPem) return false;
    auto& trust = installedTrust();
    std::lock_guard lock(trust.mutex);
    if (trust.installed) {
        // gRPC reads its default roots once per process.
        if (trust.extraCaFile == extraCaFile) return true;
        if (error) *error = QStringLiteral("another root set is in use already");
        return false;
    }
    trust.extraCaFile = extraCaFile;
    trust.extraPem = *extraPem;
    trust.installed = true;
    // gRPC would prefer a roots file named in its environment to the set given here.
    qunsetenv("GRPC_DEFAULT_SSL_ROOTS_FILE_PATH");
    return true;
}

std::optional<InstalledBackendTrust> installedBackendTrust() {
    auto& trust = installedTrust();
    std::lock_guard lock(trust.mutex);
    if (!trust.installed) return std::nullopt;
    return InstalledBackendTrust{trust.extraCaFile, trust.extraPem};
}

std::optional<QByteArray> readBackendExtraCa(const QString& path, QString* error) {
    if (path.isEmpty()) return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = "cannot read the extra CA file " + path;
        return std::nullopt;
    }
    QByteArray pem = file.readAll();
    if (QSslCertificate::fromData(pem, QSsl::Pem).isEmpty()) {
        if (error) *error = "the extra CA file holds no certificate: " + path;
        return std::nullopt;
    }
    return pem;
}

std::string backendRootsWithExtra(const QByteArray& extraPem) {
    std::string pem = systemRootsPem();
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    return pem + extraPem.toStdString();
}

std::string backendTarget(const BackendEndpoint& endpoint) {
    std::string host = endpoint.host.toStdString();
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    return host + ":" + std::to_string(endpoint.port);
}

QSslConfiguration backendTlsConfiguration(const QString& extraCaFile) {
    static std::mutex mutex;
    static std::map<QString, QSslConfiguration> made;
    std::lock_guard lock(mutex);
    auto it = made.find(extraCaFile);
    if (it != made.end()) return it->second;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    if (const std::optional<QByteArray> extraPem = readBackendExtraCa(extraCaFile, nullptr))
        roots += QSslCertificate::fromData(*extraPem, QSsl::Pem);
    tls.setCaCertificates(roots);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return made[extraCaFile] = tls;
}

namespace {

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr toX509(const QSslCertificate& cert) {
    const QByteArray der = cert.toDer();
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

}  // namespace

bool chainVerifiesAgainstBackendTrust(const QList<QSslCertificate>& chain, const QString& host,
                                      const QString& extraCaFile) {
    if (chain.isEmpty() || host.isEmpty()) return false;
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
        sk_X509_new_null(), [](STACK_OF(X509)* stack) { sk_X509_pop_free(stack, X509_free); });
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    if (!store || !untrusted || !context) return false;
    for (const QSslCertificate& root : backendTlsConfiguration(extraCaFile).caCertificates()) {
        if (X509Ptr cert = toX509(root)) X509_STORE_add_cert(store.get(), cert.get());
    }
    X509Ptr leaf = toX509(chain.first());
    if (!leaf) return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr cert = toX509(chain[i]);
        if (!cert || !sk_X509_push(untrusted.get(), cert.get())) return false;
        cert.release();
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM* params = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(params, X509_PURPOSE_SSL_SERVER);
    const QString bareHost = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))
                                 ? host.mid(1, host.size() - 2)
                                 : host;
    const QByteArray hostText = bareHost.toUtf8();
    const bool named = QHostAddress(bareHost).isNull()
                           ? X509_VERIFY_PARAM_set1_host(params, hostText.constData(),
                                                         hostText.size()) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(params, hostText.constData()) == 1;
    if (!named) return false;
    return X509_verify_cert(context.get()) == 1;
}

}  // namespace zavro
