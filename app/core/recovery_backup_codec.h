#pragma once

// The recovery backup file: a recovery phrase encrypted and authenticated under two keys derived
// from the user's password (PBKDF2-HMAC-SHA256, an HMAC keystream and an HMAC tag).

#include <QByteArray>
#include <QString>

#include <stdexcept>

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

class RecoveryBackupCodec {
public:
    static constexpr int kIterations = 120000;
    // Files asking for more are refused: the count is outside text, and the derivation runs
    // that many rounds twice.
    static constexpr qint64 kMaxIterations = 10'000'000;
    static constexpr const char* kSchema = "zavro-seed-backup/v1";

    explicit RecoveryBackupCodec(int iterations = kIterations) : m_iterations(iterations) {}
    int iterations() const { return m_iterations; }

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
    int m_iterations;
};

}  // namespace zavro
