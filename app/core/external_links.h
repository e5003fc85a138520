#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace zavro {

// Hands a URI to the system's handler for its scheme (QDesktopServices by default); tests replace
// it. Answers whether the platform opened it.
using UrlLauncher = std::function<bool(const QUrl&)>;
void setUrlLauncherForTesting(UrlLauncher launcher);

// Schemes the application opens outside itself: http, https, tg and mailto. Any other scheme
// (file:, UNC paths, custom protocols) is refused, because links can come from the backend.
bool isOpenableExternalScheme(const QUrl& uri);

// Opens the URI in the system's default application for its scheme; false when refused or not
// opened.
QCoro::Task<bool> openUrlExternally(QUrl uri);
// Trims and parses the text; false when it is not a URI or was not opened.
QCoro::Task<bool> openUrlTextExternally(QString text);

// The host of Telegram's web links (a setting; Telegram's public link domain).
QString telegramWebLinkHost();
// https://<web-link host>/<path segments split at "/"> with the query parameters in order.
QUrl buildTelegramWebUri(const QString& path, const QList<std::pair<QString, QString>>& query = {});

// t.me, telegram.me, telegram.dog and their "www." forms, case-insensitively.
bool isTelegramWebHost(const QString& host);
// "$slug" as first path segment, or "invoice/<slug>".
std::optional<QString> telegramInvoiceSlug(const QUrl& uri);
// tg:// links unchanged; Telegram web links to "tg://invoice?slug=..." or
// "tg://resolve?domain=...&<original query>"; anything else none.
std::optional<QUrl> toTelegramAppUri(const QUrl& uri);

}  // namespace zavro
