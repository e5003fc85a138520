// The fuzz targets link the crypto functions' OpenSSL side rather than loading its module.
#include "app/core/crypto_functions.h"

extern "C" const zavro::CryptoFunctions* zavroCryptoFunctions();

namespace zavro {

const CryptoFunctions& cryptoFunctions() { return *zavroCryptoFunctions(); }

}  // namespace zavro
