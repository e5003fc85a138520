#pragma once

// The desktop self-update: an update manifest fetched over HTTPS names the Windows installer;
// it is downloaded into a fresh temporary folder while its SHA-256 is computed, checked by size
// and digest against the manifest and by its signature against the expected publisher, and
// handed to the system to start. Anything unusable about the manifest falls back to the page.

#include "app/core/async_kit.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace zavro {

enum class DesktopSelfUpdateProgressPhase {
    fetchingManifest,
    downloadingArtifact,
    verifyingArtifact,
    readyToInstall
};

struct DesktopSelfUpdateProgress {
    DesktopSelfUpdateProgressPhase phase = DesktopSelfUpdateProgressPhase::fetchingManifest;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;
    QString fileName;

    // received / total clamped to 0..1; none without a total above 0.
    std::optional<double> fraction() const;
    // The fraction in whole percent, halves away from zero.
    std::optional<int> percent() const;
};

using DesktopSelfUpdateProgressCallback = std::function<void(const DesktopSelfUpdateProgress&)>;

enum class DesktopSelfUpdateOutcome { started, failed, fallbackToExternal, unavailable };

struct DesktopSelfUpdateResult {
    DesktopSelfUpdateOutcome outcome = DesktopSelfUpdateOutcome::failed;
    QString message;
};

// The file does not match the manifest (size or digest).
class UpdateVerificationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The manifest, a digest or a size is not in a usable form.
class UpdateFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// An installer kind this platform has no command for.
class UpdateUnsupportedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// An HTTP status, a size over the limit or a transport failure.
class UpdateHttpError : public std::runtime_error {
public:
    UpdateHttpError(const QString& message, QUrl uri)
        : std::runtime_error(message.toStdString()), m_uri(std::move(uri)) {}
    const QUrl& uri() const { return m_uri; }

private:
    QUrl m_uri;
};

struct DesktopUpdateArtifact {
    QString url;
    QString sha256;
    QString format;
    std::optional<qint64> sizeBytes;
    QString fileName;
};

struct DesktopUpdateManifest {
    QMap<QString, DesktopUpdateArtifact> artifacts;

    // Throws UpdateFormatError for broken JSON, a non-object or no artifact.
    static DesktopUpdateManifest parse(const QString& text);
    // Artifact of the platform after normalisation; none when absent.
    std::optional<DesktopUpdateArtifact> artifactFor(const QString& platform) const;
};

// Trimmed, lower-cased; mac/darwin/osx -> macos, win/win32/win64 -> windows, appimage -> linux.
QString normalizeUpdatePlatform(const QString& name);
// The URI's last path segment when not blank, else "zavro-update".
QString updateFileNameFromUrl(const QUrl& uri);
// Path separators and characters Windows refuses in names become "_"; "", "." and ".." become
// "zavro-update". A name holding a control character, or one Windows reserves for a device
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension), throws UpdateFormatError.
QString sanitizeUpdateFileName(const QString& name);

// How an installer is started. A shell-opened file starts through the system's association
// for it (ShellExecuteExW "open"), so an installer that asks for elevation still gets its
// prompt; otherwise `executable` is a program in the system folder given `arguments` each as
// one argument. No command interpreter ever parses the file's name.
struct InstallerCommand {
    QString executable;
    QStringList arguments;
    bool shellOpen = false;
    bool operator==(const InstallerCommand&) const = default;
};

// What only the platform can do with a downloaded installer; paths are in Windows form.
class InstallerHandOff {
public:
    virtual ~InstallerHandOff() = default;
    // The signer's name when the file carries a valid signature; none otherwise.
    virtual QCoro::Task<std::optional<QString>> verifiedPublisher(QString windowsPath) = 0;
    // Starts the installer detached; fails when it could not be started.
    virtual QCoro::Task<void> launch(InstallerCommand command) = 0;
};

// Time limits: the whole manifest fetch, the longest stretch of an artifact download without a
// byte, and the whole artifact download: its size at the minimum rate, within floor and cap.
struct SelfUpdateTimings {
    Millis manifest{30'000};
    Millis artifactIdle{60'000};
    qint64 artifactMinBytesPerSecond = 32 * 1024;
    Millis artifactTotalFloor{std::chrono::minutes(10)};
    Millis artifactTotalCap{std::chrono::hours(4)};
};

// How long a download of `bytes` may take in all.
Millis artifactDownloadLimit(const SelfUpdateTimings& timings, qint64 bytes);

struct DesktopSelfUpdateSettings {
    QString platformKey = QStringLiteral("windows");
    // Borrowed; null: no installer is ever started.
    InstallerHandOff* handOff = nullptr;
    // The only signer whose installers start; empty: none does.
    QString expectedPublisher;
    // PEM file of one more CA to trust besides the system's roots; empty for none.
    QString extraCaFile;
    SelfUpdateTimings timings;
    qint64 maxManifestBytes = 1024 * 1024;
    qint64 maxArtifactBytes = 1'073'741'824;
    // Where "zavro-release-*" folders are made; empty: the system's temporary folder.
    QString temporaryRoot;
};

class UpdateArtifactDownloader {
public:
    explicit UpdateArtifactDownloader(const DesktopSelfUpdateSettings& settings);
    // The native path of the verified file. The ".part" file is deleted on every failure.
    QCoro::Task<QString> download(QString sha256, std::optional<qint64> expectedSize,
                                  QString fileName, DesktopSelfUpdateProgressCallback progress,
                                  QUrl uri);

private:
    DesktopSelfUpdateSettings m_settings;
};

class DesktopSelfUpdateService {
public:
    explicit DesktopSelfUpdateService(DesktopSelfUpdateSettings settings = {});

    const DesktopSelfUpdateSettings& settings() const { return m_settings; }

    // https, and a path ending ".json" or holding "desktop-update", "update-manifest" or
    // "/appcast/".
    static bool isManifestUrl(const QString& url);
    // Never fails; every failure becomes an outcome.
    QCoro::Task<DesktopSelfUpdateResult> downloadAndLaunch(
        QString manifestUrl, DesktopSelfUpdateProgressCallback progress);
    QCoro::Task<QString> fetchManifestText(QUrl uri);
    // Throws UpdateUnsupportedError for a kind without a Windows command.
    static InstallerCommand installerCommand(const QString& filePath, const QString& format);

private:
    DesktopSelfUpdateSettings m_settings;
};

}  // namespace zavro
