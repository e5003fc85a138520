/*
 * Fetches the table of cryptographic functions from a separate module on first use and hands every
 * later caller the same result, whether that was a table or a failure.
 */
#include "app/core/crypto_functions.h"

#include <QLibrary>

#include <stdexcept>

#include "app/core/console_log.h"
#include "app/core/module_path.h"

namespace zavro {

const CryptoFunctions& cryptoFunctions() {
    // A static initialiser runs once even when threads race to it, so a failed load is logged once
    // and later calls rethrow the stored reason without trying again.
    static const auto loaded = []() -> std::pair<const CryptoFunctions*, QString> {
        QLibrary library(besideAppModule(kCryptoModule));
        using Entry = const CryptoFunctions* (*)();
        const auto entry = reinterpret_cast<Entry>(library.resolve(kCryptoModuleEntry));
        if (entry) return {entry(), QString()};
        const QString reason = QStringLiteral("cryptography is not available: ") + library.errorString();
        consoleLine(QStringLiteral("⚠️ ") + reason);
        return {nullptr, reason};
    }();
    if (!loaded.first) throw std::runtime_error(loaded.second.toStdString());
    return *loaded.first;
}

}  // namespace zavro
