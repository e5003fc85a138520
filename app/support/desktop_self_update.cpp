/*
 * Fetches an update manifest, picks the artifact for the configured platform, downloads it while
 * hashing and passes the installer on only when its signer is the expected publisher. Both
 * transfers run through one streaming GET that hands the status and the body pieces to callbacks;
 * a callback refuses a response by throwing, and the awaiting caller receives that exception. The
 * downloader writes under a ".part" name and renames once size and digest agree, so the final name
 * never holds an unchecked file. The service turns exceptions into outcomes: format, JSON and
 * unsupported-kind errors fall back to the external page, the others count as failure.
 */
#include "app/support/desktop_self_update.h"

#include "app/core/console_log.h"
#include "app/core/json_text.h"
#include "app/core/windows_path.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace zavro {
namespace {

// Upper bound of one read, and so of what `onChunk` gets at once: 150,000 buffered bytes arrive as
// 65,536, 65,536 and 18,928.
constexpr qint64 kChunkBytes = 64 * 1024;

// Both letter cases pass, which is why the digest comparison in `download` lower-cases both sides.
bool isSha256Text(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[a-fA-F0-9]{64}$"));
    return pattern.match(text).hasMatch();
}

bool isHttpsUri(const QUrl& uri) {
    return uri.isValid() && uri.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Strict parsing makes a malformed address an invalid QUrl instead of repairing it, and isHttpsUri
// then refuses it.
QUrl parseUri(const QString& text) { return QUrl(text.trimmed(), QUrl::StrictMode); }

// Starts from a copy of the default configuration, so the extra CA adds to the usual roots and
// other connections are not affected. It throws before streamGet has created anything that would
// need releasing.
QSslConfiguration trustConfiguration(const QString& extraCaFile, const QUrl& uri) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!extraCaFile.isEmpty()) {
        // A missing file and a file without a certificate both give an empty list, hence the one
        // error for both.
        const auto extra = QSslCertificate::fromPath(extraCaFile, QSsl::Pem);
        if (extra.isEmpty())
            throw UpdateHttpError(QStringLiteral("Extra CA file holds no certificate."), uri);
        config.addCaCertificates(extra);
    }
    return config;
}

// One GET with redirects only to https. `onHeaders` sees the final status and declared length
// before the first body byte; `onChunk` each piece of the body. A throw from either ends the
// request and comes out of the await. `totalLimit` bounds the whole request, `idleLimit` the
// time without a byte (zero: none).
struct GetLimits {
    Millis total{0};
    Millis idle{0};
};

// The parameters are taken by value because the coroutine frame must keep them across the await.
// The callbacks still refer to the caller's locals, which live on while the caller is suspended in
// its own co_await.
QCoro::Task<void> streamGet(QUrl uri, QString extraCaFile, GetLimits limits,
                            std::function<void(int, std::optional<qint64>)> onHeaders,
                            std::function<void(const QByteArray&)> onChunk) {
    QNetworkRequest request(uri);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setSslConfiguration(trustConfiguration(extraCaFile, uri));
    // When this timeout fires, the reply ends with OperationCanceledError, which is reported below
    // as a stalled request.
    if (limits.idle.count() > 0) request.setTransferTimeout(int(limits.idle.count()));

    // Both go with deleteLater: the finishing signal resumes this frame from inside the reply.
    auto* manager = new QNetworkAccessManager;
    QPointer<QNetworkReply> reply = manager->get(request);
    std::exception_ptr failure;
    bool headersSeen = false;
    bool timedOut = false;

    // The reply is the timer's context, so a pending abort is dropped if the reply is destroyed
    // first.
    auto stop = [&] {
        // Queued, so no handler resumes this frame while it is still running.
        QTimer::singleShot(0, reply, [reply] {
            if (reply) reply->abort();
        });
    };
    // Reports the headers once, from whichever caller first sees a final status. With a 302
    // leading to a 200, the calls made during the 302 return early and leave `headersSeen` false,
    // so `onHeaders` gets 200.
    auto headers = [&](bool finished) {
        if (headersSeen) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        const int code = status.toInt();
        // A redirect being followed; only the finished reply's status is final.
        if (!finished && code >= 300 && code < 400) return;
        // Set before the callback runs, so a throwing `onHeaders` is not called a second time.
        headersSeen = true;
        std::optional<qint64> length;
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length of 0 is treated as undeclared, so `onHeaders` cannot tell the two
        // apart.
        if (declared.isValid() && declared.toLongLong() >= 1) length = declared.toLongLong();
        onHeaders(code, length);
    };
    // Exceptions must not travel through Qt's signal emission, so each handler stores the first
    // one in `failure` and asks for an abort; it is rethrown after the await.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, manager, [&] {
        if (failure) return;
        try {
            headers(false);
        } catch (...) {
            failure = std::current_exception();
            stop();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, manager, [&] {
        if (failure) return;
        try {
            // Repeated here so the status is judged before the body, whichever signal comes first;
            // it does nothing once the headers are reported.
            headers(false);
            while (reply->bytesAvailable() > 0) onChunk(reply->read(kChunkBytes));
        } catch (...) {
            failure = std::current_exception();
            stop();
        }
    });
    QTimer total;
    total.setSingleShot(true);
    if (limits.total.count() > 0) {
        QObject::connect(&total, &QTimer::timeout, manager, [&] {
            // The abort ends in the same network error as an idle timeout; this flag is what tells
            // the two apart later.
            timedOut = true;
            stop();
        });
        total.start(limits.total);
    }
    // A reply that has already finished would not emit the signal again, and awaiting it would
    // hang.
    if (!reply->isFinished()) co_await qCoro(reply.data(), &QNetworkReply::finished);
    total.stop();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Handles what the signals left over: a status not yet reported and bytes still buffered when
    // the reply finished. After a failure or a network error the rest of the body is of no use.
    if (!failure && error == QNetworkReply::NoError) {
        try {
            headers(true);
            while (reply->bytesAvailable() > 0) onChunk(reply->read(kChunkBytes));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    reply->deleteLater();
    manager->deleteLater();
    // The order matters because an abort also shows up as a network error. The callback's own
    // exception comes first, then the total time limit; a cancellation left after those two is the
    // idle timeout.
    if (failure) std::rethrow_exception(failure);
    if (timedOut) throw UpdateHttpError(QStringLiteral("Update request timed out."), uri);
    if (error == QNetworkReply::OperationCanceledError)
        throw UpdateHttpError(QStringLiteral("Update request stalled."), uri);
    if (error != QNetworkReply::NoError) throw UpdateHttpError(errorText, uri);
}

void report(const DesktopSelfUpdateProgressCallback& progress, DesktopSelfUpdateProgressPhase phase,
            qint64 received, std::optional<qint64> total, const QString& name) {
    if (progress) progress({phase, received, total, name});
}

}  // namespace

std::optional<double> DesktopSelfUpdateProgress::fraction() const {
    if (!totalBytes || *totalBytes <= 0) return std::nullopt;
    const double value = double(receivedBytes) / double(*totalBytes);
    return std::clamp(value, 0.0, 1.0);
}

std::optional<int> DesktopSelfUpdateProgress::percent() const {
    const auto value = fraction();
    if (!value) return std::nullopt;
    // 1 byte of 8 is 0.125, so 12.5 becomes 13.
    return int(std::round(*value * 100.0));  // std::round takes halves away from zero
}

// With the default timings, 100 MiB at 32 KiB per second gives 3,200 seconds, which lies between
// floor and cap and is used as it is. 1 MiB would give 32 seconds and is raised to the ten-minute
// floor. A cap set below the floor counts as the floor.
Millis artifactDownloadLimit(const SelfUpdateTimings& timings, qint64 bytes) {
    // A timer counts milliseconds in an int.
    const Millis cap = std::min(std::max(timings.artifactTotalCap, timings.artifactTotalFloor),
                                Millis(std::numeric_limits<int>::max()));
    // Without a usable rate there is nothing to divide by, so only the cap applies.
    if (timings.artifactMinBytesPerSecond < 1) return cap;
    // In floating point: a size near the 64-bit limit must not overflow the product.
    const double ms = double(std::max<qint64>(bytes, 0)) * 1000.0 /
                      double(timings.artifactMinBytesPerSecond);
    // Compared while still floating point, so a value too large for qint64 never reaches the cast
    // below.
    if (ms >= double(cap.count())) return cap;
    return std::max(Millis(qint64(std::ceil(ms))), timings.artifactTotalFloor);
}

UpdateArtifactDownloader::UpdateArtifactDownloader(const DesktopSelfUpdateSettings& settings)
    : m_settings(settings) {}

QCoro::Task<QString> UpdateArtifactDownloader::download(QString sha256,
                                                        std::optional<qint64> expectedSize,
                                                        QString fileName,
                                                        DesktopSelfUpdateProgressCallback progress,
                                                        QUrl uri) {
    // downloadAndLaunch has already checked the address and the digest; these checks hold for code
    // that calls the downloader directly.
    if (!isHttpsUri(uri))
        throw std::invalid_argument("Update artifacts must be downloaded over HTTPS.");
    if (!isSha256Text(sha256)) throw UpdateFormatError("Update checksum must be a SHA-256 digest.");
    if (expectedSize && *expectedSize < 0)
        throw UpdateFormatError("Update artifact size must be positive.");
    const qint64 maxBytes = m_settings.maxArtifactBytes;
    if (maxBytes < 1) throw UpdateFormatError("Maximum artifact size must be positive.");

    // Before anything lands on disk: a name that is refused leaves nothing behind.
    const QString name = sanitizeUpdateFileName(fileName);
    const QString root =
        m_settings.temporaryRoot.isEmpty() ? QDir::tempPath() : m_settings.temporaryRoot;
    // The X's are replaced by random characters, so each download gets a folder of its own. The
    // ".part" file sits in the same folder as the final one, which keeps the later rename within
    // one file system.
    QTemporaryDir folder(QDir(root).filePath(QStringLiteral("zavro-release-XXXXXX")));
    if (!folder.isValid())
        throw UpdateHttpError(QStringLiteral("Cannot create the update folder."), uri);
    // The installer runs from it after this program let go.
    folder.setAutoRemove(false);
    const QString finalPath = QDir(folder.path()).filePath(name);
    const QString partPath = finalPath + QStringLiteral(".part");
    QFile::remove(partPath);

    try {
        // The total shown in progress reports. The manifest's size takes precedence, and the
        // server's declared length only fills in when there is none.
        std::optional<qint64> total = expectedSize;
        QFile part(partPath);
        QCryptographicHash digest(QCryptographicHash::Sha256);
        qint64 count = 0;
        // All checks come before the file is opened, so a refused response creates no file.
        auto onHeaders = [&](int status, std::optional<qint64> declared) {
            if (status < 200 || status > 299)
                throw UpdateHttpError(QStringLiteral("Update artifact request failed."), uri);
            if (!total) total = declared;
            if ((expectedSize && *expectedSize > maxBytes) || (declared && *declared > maxBytes))
                throw UpdateHttpError(QStringLiteral("Update artifact is too large."), uri);
            // Ends the request before the body is fetched: a manifest size of 1,000 against a
            // declared 900 can no longer verify.
            if (expectedSize && declared && *expectedSize != *declared)
                throw UpdateVerificationException("Update file size does not match the manifest.");
            if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw UpdateHttpError(QStringLiteral("Cannot write the update file."), uri);
            report(progress, DesktopSelfUpdateProgressPhase::downloadingArtifact, 0, total, name);
        };
        auto onChunk = [&](const QByteArray& chunk) {
            count += chunk.size();
            // Catches a body that is longer than declared or has no declared length. It comes
            // before the write, so the file never grows past `maxBytes`.
            if (count > maxBytes)
                throw UpdateHttpError(QStringLiteral("Update artifact is too large."), uri);
            digest.addData(chunk);
            if (part.write(chunk) != chunk.size())
                throw UpdateHttpError(QStringLiteral("Cannot write the update file."), uri);
            report(progress, DesktopSelfUpdateProgressPhase::downloadingArtifact, count, total,
                   name);
        };
        // A server that drips a byte per idle period must not hold the download for ever.
        const Millis totalLimit = artifactDownloadLimit(
            m_settings.timings, std::min(expectedSize.value_or(maxBytes), maxBytes));
        // Without a manifest size the time limit is worked out for `maxBytes`. By default that is
        // 1 GiB, or 32,768 seconds at the minimum rate, so the four-hour cap applies.
        co_await streamGet(uri, m_settings.extraCaFile,
                           {totalLimit, m_settings.timings.artifactIdle}, onHeaders, onChunk);
        if (!part.isOpen()) {
            // An empty body arrives without a readyRead; the file still has to exist.
            if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw UpdateHttpError(QStringLiteral("Cannot write the update file."), uri);
        }
        // QFile buffers its writes, so a full disk may show only here. close() returns nothing,
        // which makes this the last place to notice.
        if (!part.flush())
            throw UpdateHttpError(QStringLiteral("Cannot write the update file."), uri);
        part.close();
        const QString computed = QString::fromLatin1(digest.result().toHex());
        if (computed.isEmpty()) throw UpdateFormatError("Digest was not produced.");
        // Needed when the server declared no length: a body cut off at 900 of 1,000 bytes is
        // reported as a size mismatch, not as a digest failure.
        if (expectedSize && count != *expectedSize)
            throw UpdateVerificationException("Update file size does not match the manifest.");
        report(progress, DesktopSelfUpdateProgressPhase::verifyingArtifact, count, total, name);
        if (computed.toLower() != sha256.toLower())
            throw UpdateVerificationException("Update file verification failed.");
        // QFile::rename does not replace an existing file, so the target has to be cleared first.
        QFile::remove(finalPath);
        if (!QFile::rename(partPath, finalPath))
            throw UpdateHttpError(QStringLiteral("Cannot move the update file into place."), uri);
        report(progress, DesktopSelfUpdateProgressPhase::readyToInstall, count, total, name);
        co_return finalPath;
    } catch (...) {
        // `part` was destroyed on leaving the try block and so is closed by now; Windows would not
        // delete a file that is still open here.
        QFile::remove(partPath);
        throw;
    }
}

DesktopSelfUpdateService::DesktopSelfUpdateService(DesktopSelfUpdateSettings settings)
    : m_settings(std::move(settings)) {}

// Only the path is examined, so ".json" in a query string does not count.
bool DesktopSelfUpdateService::isManifestUrl(const QString& url) {
    const QUrl uri = parseUri(url);
    if (!uri.isValid() || uri.scheme().toLower() != QLatin1String("https")) return false;
    const QString path = uri.path().toLower();
    return path.endsWith(QLatin1String(".json")) ||
           path.contains(QLatin1String("desktop-update")) ||
           path.contains(QLatin1String("update-manifest")) ||
           path.contains(QLatin1String("/appcast/"));
}

// Collects the body in memory, bounded by `maxManifestBytes`; a body of exactly that size still
// passes. There is no idle limit because the limit on the whole fetch already covers a stalled
// server.
QCoro::Task<QString> DesktopSelfUpdateService::fetchManifestText(QUrl uri) {
    const qint64 limit = m_settings.maxManifestBytes;
    QByteArray body;
    auto onHeaders = [&](int status, std::optional<qint64> declared) {
        if (status < 200 || status > 299)
            throw UpdateHttpError(QStringLiteral("Update manifest request failed."), uri);
        // A format error, not an HTTP error, so downloadAndLaunch falls back to the external page.
        // The check in `onChunk` covers an undeclared length.
        if (declared && *declared > limit) throw UpdateFormatError("Update manifest is too large.");
    };
    auto onChunk = [&](const QByteArray& chunk) {
        if (body.size() + chunk.size() > limit)
            throw UpdateFormatError("Update manifest is too large.");
        body += chunk;
    };
    co_await streamGet(uri, m_settings.extraCaFile, {m_settings.timings.manifest, Millis(0)},
                       onHeaders, onChunk);
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input. hasError() has a meaning only after the conversion to QString has run.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError()) throw UpdateFormatError("Update manifest is not valid UTF-8.");
    co_return text;
}

// A declared format wins over the extension, which is consulted only when the format is blank. The
// path goes into the command unchanged; only a copy is lower-cased for matching.
InstallerCommand DesktopSelfUpdateService::installerCommand(const QString& filePath,
                                                            const QString& format) {
    QString kind = format.trimmed().toLower();
    if (kind.isEmpty()) {
        const QString path = filePath.trimmed().toLower();
        if (path.endsWith(QLatin1String(".tar.gz"))) {
            kind = QStringLiteral("tar.gz");
        } else if (path.endsWith(QLatin1String(".tar.xz"))) {
            kind = QStringLiteral("tar.xz");
        } else if (path.endsWith(QLatin1String(".appimage"))) {
            kind = QStringLiteral("appimage");
        } else {
            // "setup-1.2.EXE" gives "exe". A name without a dot, or ending in one, leaves the kind
            // empty and ends in the exception below.
            const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
            if (dot >= 0 && dot < path.size() - 1) kind = path.mid(dot + 1);
        }
    }
    // An MSI package is not a program itself, so msiexec installs it. The path is an argument of
    // its own, so spaces do not split it.
    if (kind == QLatin1String("msi"))
        return {QStringLiteral("msiexec.exe"), {QStringLiteral("/i"), filePath}, false};
    if (kind == QLatin1String("exe") || kind == QLatin1String("msix") ||
        kind == QLatin1String("appinstaller"))
        return {filePath, {}, true};
    throw UpdateUnsupportedError("Unsupported Windows update artifact: " + kind.toStdString() +
                                 ".");
}

QCoro::Task<DesktopSelfUpdateResult> DesktopSelfUpdateService::downloadAndLaunch(
    QString manifestUrl, DesktopSelfUpdateProgressCallback progress) {
    const QUrl uri = parseUri(manifestUrl);
    if (!isHttpsUri(uri) || !isManifestUrl(manifestUrl))
        co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::fallbackToExternal, {}};
    try {
        report(progress, DesktopSelfUpdateProgressPhase::fetchingManifest, 0, std::nullopt, {});
        const QString text = co_await fetchManifestText(uri);
        const DesktopUpdateManifest manifest = DesktopUpdateManifest::parse(text);
        auto artifact = manifest.artifactFor(m_settings.platformKey);
        // "current" is the key the parser gives a root-level artifact that names no platform.
        if (!artifact) artifact = manifest.artifactFor(QStringLiteral("current"));
        if (!artifact || !isHttpsUri(parseUri(artifact->url)) || !isSha256Text(artifact->sha256))
            co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::fallbackToExternal, {}};
        const QUrl artifactUri = parseUri(artifact->url);
        const QString fileName =
            artifact->fileName.isEmpty() ? updateFileNameFromUrl(artifactUri) : artifact->fileName;

        UpdateArtifactDownloader downloader(m_settings);
        const QString path = co_await downloader.download(artifact->sha256, artifact->sizeBytes,
                                                          fileName, progress, artifactUri);
        const QString windowsPath = toWindowsPath(path);
        // Built before the signature is examined, so an unsupported kind ends in the fallback, not
        // in a failure.
        const InstallerCommand command = installerCommand(windowsPath, artifact->format);

        // The digest comes from the same unsigned manifest as the address, so only the
        // installer's own signature says who made it.
        std::optional<QString> publisher;
        // Without a hand-off `publisher` stays empty and the check below returns, so the launch
        // further down never meets a null pointer.
        if (m_settings.handOff)
            publisher = co_await m_settings.handOff->verifiedPublisher(windowsPath);
        const QString expected = m_settings.expectedPublisher.trimmed();
        // An empty expectation is refused first, so it cannot match a blank signer name. The
        // comparison is exact, including letter case.
        if (expected.isEmpty() || !publisher || publisher->trimmed() != expected) {
            QFile::remove(path);
            consoleLine(
                QStringLiteral("⚠️ Update installer not started: its signature is not "
                               "the expected publisher's"));
            co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::failed, {}};
        }

        // The downloader has already reported this phase with byte counts; this report has no
        // total, so its percent() is none.
        report(progress, DesktopSelfUpdateProgressPhase::readyToInstall, 0, std::nullopt, fileName);
        co_await m_settings.handOff->launch(command);
        co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::started, {}};
    } catch (const UpdateVerificationException& error) {
        co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::failed,
                                          QString::fromUtf8(error.what())};
    } catch (const UpdateFormatError&) {
        co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::fallbackToExternal, {}};
    } catch (const JsonTextError&) {
        co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::fallbackToExternal, {}};
    } catch (const UpdateUnsupportedError&) {
        co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::fallbackToExternal, {}};
    } catch (...) {
        // HTTP errors and failures of the hand-off end up here. The result holds no message, so
        // the log is the only place that tells the cause.
        logFailure(QStringLiteral("⚠️ Self-update failed: "), std::current_exception());
        co_return DesktopSelfUpdateResult{DesktopSelfUpdateOutcome::failed, {}};
    }
}

}  // namespace zavro
