// Opening links outside the application: only the schemes isOpenableExternalScheme allows.
#include "app/core/external_links.h"

#include "app/core/console_log.h"

#include <QDesktopServices>

namespace zavro {
namespace {

UrlLauncher& launcher() {
    static UrlLauncher current;
    return current;
}

}  // namespace

void setUrlLauncherForTesting(UrlLauncher l) { launcher() = std::move(l); }

QCoro::Task<bool> openUrlExternally(QUrl uri) {
    if (!uri.isValid() || !isOpenableExternalScheme(uri)) {
        // Only the scheme is logged: links may carry tokens or payment ids.
        consoleLine(QStringLiteral("⚠️ Refused to open a link with the scheme \"%1\"")
                        .arg(uri.scheme()));
        co_return false;
    }
    if (launcher()) co_return launcher()(uri);
    co_return QDesktopServices::openUrl(uri);
}

QCoro::Task<bool> openUrlTextExternally(QString text) {
    const QUrl uri(text.trimmed(), QUrl::StrictMode);
    if (!uri.isValid() || uri.isEmpty()) co_return false;
    co_return co_await openUrlExternally(uri);
}

}  // namespace zavro
