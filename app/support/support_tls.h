#pragma once

#include <QSslConfiguration>
#include <QString>

namespace zavro {

// TLS for the support chat and the diagnostic HTTPS probes: the platform's roots plus the
// deployment's extra CA file (the local stack's CA; empty for none). Peers are always verified.
QSslConfiguration supportTlsConfiguration(const QString& extraCaFile);

}  // namespace zavro
