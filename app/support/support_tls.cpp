/*
 * Builds a TLS configuration that verifies peers against the system roots and an optional PEM
 * file.
 */
#include "app/support/support_tls.h"

#include <QFile>
#include <QSslCertificate>

namespace zavro {

QSslConfiguration supportTlsConfiguration(const QString& extraCaFile) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    if (!extraCaFile.isEmpty()) {
        QFile file(extraCaFile);
        // If the file cannot be opened, the system roots alone are used and no error is reported.
        if (file.open(QIODevice::ReadOnly))
            roots += QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    }
    tls.setCaCertificates(roots);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return tls;
}

}  // namespace zavro
