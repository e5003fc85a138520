#pragma once

// Where the backend lives and whom a call to it trusts: host, port and root set. The channels
// themselves live in the call module (app/api/backend_rpc).

#include <optional>
#include <string>

#include <QByteArray>
#include <QList>
#include <QString>

class QSslCertificate;
class QSslConfiguration;

namespace zavro {

// Deployment settings of the backend connection. The same host serves all four services.
struct BackendEndpoint {
    QString host;
    int port = 443;
    // PEM file of one more CA to trust besides the platform's roots (the local backend's test
    // CA); empty for none. Server certificates are always verified against the API host.
    QString extraCaFile;
};

// The "host:port" target, with brackets around an IPv6 literal.
std::string backendTarget(const BackendEndpoint& endpoint);

// Sets the one root set of the backend channels, once at start-up: the platform's roots plus
// the extra CA file when one is set. gRPC takes it as its default roots (the call module hands
// it over) and parses it once, when the first channel needs it. Call before any channel is made.
// False (reason in *error) when the extra CA file cannot be used, or when another set was
// installed before.
bool installBackendTrust(const QString& extraCaFile, QString* error);

// The root set installBackendTrust installed: its extra CA file and that file's PEM as read then.
struct InstalledBackendTrust {
    QString extraCaFile;
    QByteArray extraPem;
};
// None before a set was installed.
std::optional<InstalledBackendTrust> installedBackendTrust();

// The extra CA file's PEM (empty for no file), or none with a reason in *error when the file
// cannot be read or holds no certificate.
std::optional<QByteArray> readBackendExtraCa(const QString& path, QString* error);

// The platform's trusted roots followed by `extraPem`, as one PEM text.
std::string backendRootsWithExtra(const QByteArray& extraPem);

// The same trust for Qt's TLS clients (the support chat, the diagnostic HTTPS probes): the
// platform's roots plus the extra CA file, peers always verified. Made once per file; a file
// that cannot be used adds nothing.
QSslConfiguration backendTlsConfiguration(const QString& extraCaFile);

// Whether a server's certificate chain (leaf first, as the server sent it) leads to one of the
// same roots (the platform's plus the extra CA file) and names `host` (a name or an IP address),
// for a TLS server, valid now. For peers whose TLS stack checks against other roots.
bool chainVerifiesAgainstBackendTrust(const QList<QSslCertificate>& chain, const QString& host,
                                      const QString& extraCaFile);

}  // namespace zavro
