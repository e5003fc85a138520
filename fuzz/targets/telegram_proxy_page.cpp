// The free proxy page and its redirects: the page text searched for a Telegram proxy link, and
// a redirect's Location resolved against the page address.
#include <cstdint>

#include "app/account/telegram_links.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const QString host = QStringLiteral("t.me");
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    if (const auto link = findProxyLinkInPage(QString::fromUtf8(bytes), host)) {
        if (!isTelegramProxyLink(*link, host)) __builtin_trap();
    }

    // The first byte picks the answer's status around the 3xx range.
    const int status = 290 + data[0] % 120;
    const QUrl page(QStringLiteral("https://go.zavro.app/r/tgproxy"));
    if (const auto target = redirectTarget(page, status, bytes)) {
        if (status < 300 || status > 399) __builtin_trap();
        isTelegramProxyLink(*target, host);
    }
    return 0;
}
