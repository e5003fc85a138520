#pragma once

// The recovery backup file: a recovery phrase encrypted and authenticated under two keys derived
// from the user's password (PBKDF2-HMAC-SHA256, an HMAC keystream and an HMAC tag).

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "app/core/file_selector.h"
#include "app/core/secure_random.h"

namespace zavro {

// A password shorter than 8 characters after trimming, or a tag that does not match (a wrong
// password and an altered file cannot be told apart).
class BackupPasswordException : public std::runtime_error {
public:
    BackupPasswordException() : std::runtime_error("Backup password rejected") {}
};

// "Recovery phrase is empty", "Unsupported recovery backup", "Invalid recovery backup" or
// "Invalid recovery phrase".
class RecoveryBackupFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user closed the save dialog without a location.
class BackupSaveCancelled : public std::runtime_error {
public:
    BackupSaveCancelled() : std::runtime_error("Backup save cancelled") {}
};

struct RecoveryBackupSaveResult {
    QString path;
};

class RecoveryBackupCodec {
public:
    static constexpr int kIterations = 120000;
    // Files asking for more are refused: the count is outside text, and the derivation runs
    // that many rounds twice.
    static constexpr qint64 kMaxIterations = 10'000'000;
    static constexpr const char* kSchema = "zavro-seed-backup/v1";

    // A backup is a few hundred bytes; a bigger pick is refused before it is read whole.
    static constexpr qint64 kMaxFileSize = 64 * 1024;
    static constexpr const char* kSuggestedFileName = "zavro-vpn-recovery.zavrobak";

    // `files` null: the process's file dialogs.
    explicit RecoveryBackupCodec(int iterations = kIterations,
                                 std::shared_ptr<FileSelector> files = {})
        : m_iterations(iterations), m_files(std::move(files)) {}
    int iterations() const { return m_iterations; }

    // The file dialogs' type groups: the open dialog also lists "json".
    static FileTypeGroup openTypeGroup();
    static FileTypeGroup saveTypeGroup();

    // Asks where to save, encrypts on a worker thread and writes the file. Fails with a format
    // error, BackupPasswordException, BackupSaveCancelled, or a file error.
    QCoro::Task<RecoveryBackupSaveResult> exportToFile(QString password, QString phrase) const;
    // The 12-word phrase of the file the user picks; none when no file was picked. The
    // derivation runs on a worker thread, since a file's count is outside input.
    QCoro::Task<std::optional<QString>> importFromFile(QString password) const;
    QCoro::Task<std::optional<QString>> pickBackupFile() const;
    QCoro::Task<std::optional<QString>> chooseSaveFile() const;
    // The worker's entry: { "seedPhrase", "passphrase", "iterations" } to the file's text.
    static QByteArray encryptInBackground(const QVariantMap& message);

    // The file's text for the phrase; salt then nonce come from `random`.
    static QByteArray encrypt(const QString& phrase, int iterations, const QString& password,
                              const SecureRandomSource& random = systemSecureRandom());
    // The normalised 12-word phrase. Nothing is decrypted before the tag matches.
    static QString decrypt(const QByteArray& fileText, const QString& password);

    struct Keys {
        QByteArray encryption;
        QByteArray mac;
    };
    static Keys deriveKeys(const QByteArray& passwordUtf8, const QByteArray& salt, int iterations);
    static QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations,
                             int length);
    static QByteArray keystream(const QByteArray& encryptionKey, const QByteArray& nonce,
                                const QByteArray& data);
    static QByteArray computeMac(const QByteArray& macKey, quint32 iterations,
                                 const QByteArray& salt, const QByteArray& nonce,
                                 const QByteArray& ciphertext);
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
    // Leading and trailing white space and U+FEFF removed.
    static QString trimPassword(const QString& password);
    static QByteArray randomBackupBytes(const SecureRandomSource& random = systemSecureRandom());

private:
    std::shared_ptr<FileSelector> files() const;

    int m_iterations;
    std::shared_ptr<FileSelector> m_files;
};

}  // namespace zavro
