/*
 * Turns the deployment's host, port and extra CA file into what the network clients need. The gRPC
 * side installs one root set per process, which channel code later reads back through
 * installedBackendTrust and joins to the platform roots. The Qt side builds its own TLS
 * configurations from the same sources, and the chain check takes its roots from there. Both sides
 * read the extra file through readBackendExtraCa, so they agree on what counts as usable. Each
 * side keeps its state behind its own mutex.
 */
#include "app/api/backend_endpoint.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include "app/core/crypto_functions.h"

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
    // Guards every field below; both functions that use the struct hold it for their whole access.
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

// The file is read before the lock is taken, so even a repeat call for the installed path fails if
// the file has become unusable. A successful repeat keeps the PEM from the first call and drops
// the newly read text.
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

// Returns copies made under the lock, so callers can use them without holding it.
std::optional<InstalledBackendTrust> installedBackendTrust() {
    auto& trust = installedTrust();
    std::lock_guard lock(trust.mutex);
    if (!trust.installed) return std::nullopt;
    return InstalledBackendTrust{trust.extraCaFile, trust.extraPem};
}

std::optional<QByteArray> readBackendExtraCa(const QString& path, QString* error) {
    // No file is a success with empty bytes, distinct from nullopt, which means failure; callers
    // must test the optional and not the array.
    if (path.isEmpty()) return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = "cannot read the extra CA file " + path;
        return std::nullopt;
    }
    QByteArray pem = file.readAll();
    // One certificate that parses is enough to accept the file, and the text is returned whole,
    // not only the parsed part.
    if (QSslCertificate::fromData(pem, QSsl::Pem).isEmpty()) {
        if (error) *error = "the extra CA file holds no certificate: " + path;
        return std::nullopt;
    }
    return pem;
}

std::string backendRootsWithExtra(const QByteArray& extraPem) {
    std::string pem = systemRootsPem();
    // Without a line break here, the last END line of the roots would run into the first BEGIN
    // line of the extra PEM.
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    return pem + extraPem.toStdString();
}

std::string backendTarget(const BackendEndpoint& endpoint) {
    std::string host = endpoint.host.toStdString();
    // Host "::1" with port 443 gives "[::1]:443"; unbracketed, the port could not be told from the
    // address. A host already starting with '[' is left alone.
    if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
    return host + ":" + std::to_string(endpoint.port);
}

QSslConfiguration backendTlsConfiguration(const QString& extraCaFile) {
    static std::mutex mutex;
    static std::map<QString, QSslConfiguration> made;
    // Held while the configuration is built too, so two threads asking for the same file cannot
    // both build it. The cache is keyed by path, so later changes to the file's content are not
    // picked up.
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

bool chainVerifiesAgainstBackendTrust(const QList<QSslCertificate>& chain, const QString& host,
                                      const QString& extraCaFile) {
    if (chain.isEmpty() || host.isEmpty()) return false;
    QList<QByteArray> roots;
    for (const QSslCertificate& root : backendTlsConfiguration(extraCaFile).caCertificates())
        roots << root.toDer();
    QList<QByteArray> ders;
    for (const QSslCertificate& cert : chain) ders << cert.toDer();
    // Brackets belong to the target notation, not to the address: "[::1]" has size 5, so mid(1, 3)
    // yields "::1", which QHostAddress can parse.
    const QString bareHost = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))
                                 ? host.mid(1, host.size() - 2)
                                 : host;
    try {
        // The last argument says whether the host is an IP address instead of a name. Any result
        // other than 1 counts as not verified.
        return cryptoFunctions().serverChainVerifies(roots, ders, bareHost.toUtf8(),
                                                     !QHostAddress(bareHost).isNull()) == 1;
    } catch (const std::runtime_error&) {
        return false;  // without the crypto module nothing is trusted
    }
}

}  // namespace zavro
