/*
 * Turns a recovery phrase into the JSON text of a backup file and back. Encryption normalises the
 * phrase, draws a salt and a nonce, derives two keys from the trimmed password, XORs the phrase
 * with a keystream and tags the result. Decryption checks the fields' types and bounds, derives
 * the same keys and compares the tag before it touches the ciphertext. Both directions share the
 * trimming, the key split and the tag layout, so changing one of these makes existing backups
 * unreadable.
 */
#include "app/core/recovery_backup_codec.h"

#include <QStringDecoder>
#include <QtEndian>

#include "app/core/crypto_functions.h"
#include "app/core/json_text.h"
#include "app/core/seed_phrase.h"

// The backup file's format and cryptography, apart from the file dialogs and the worker thread
// so the file's reading can be exercised on its own.

namespace zavro {

namespace {

constexpr int kRandomLength = 16;

// A failed call is reported as an empty array, not as an exception.
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
    QByteArray out(32, Qt::Uninitialized);
    if (cryptoFunctions().hmacSha256(key, data, reinterpret_cast<unsigned char*>(out.data())) != 1)
        out.clear();
    return out;
}

// Fixed width and byte order whatever the host: 258 becomes 00 00 01 02.
QByteArray bigEndian32(quint32 value) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(value, out.data());
    return out;
}

// A missing or null member gives an empty array, which decrypt turns down by its length checks. A
// wrong type or malformed base64 throws a plain runtime_error instead of
// RecoveryBackupFormatError.
QByteArray decodeBase64(const nlohmann::ordered_json& object, const char* key) {
    const auto member = object.find(key);
    if (member == object.end() || member->is_null()) return {};
    if (!member->is_string()) throw std::runtime_error(std::string(key) + " is not text");
    // Without the abort flag Qt would skip illegal characters and decode the rest.
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(member->get<std::string>()),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        throw std::runtime_error(std::string(key) + " is not base64");
    }
    return decoded.decoded;
}
}  // namespace

QString RecoveryBackupCodec::trimPassword(const QString& password) {
    // QChar::isSpace does not count U+FEFF, so it is tested separately. Blanks inside the password
    // stay.
    auto blank = [](QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; };
    qsizetype start = 0;
    qsizetype end = password.size();
    while (start < end && blank(password[start])) ++start;
    while (end > start && blank(password[end - 1])) --end;
    return password.mid(start, end - start);
}

QByteArray RecoveryBackupCodec::pbkdf2(const QByteArray& password, const QByteArray& salt,
                                       int iterations, int length) {
    QByteArray out(length, Qt::Uninitialized);
    if (cryptoFunctions().pbkdf2HmacSha256(password, salt, iterations, length,
                                           reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("key derivation failed");
    }
    return out;
}

RecoveryBackupCodec::Keys RecoveryBackupCodec::deriveKeys(const QByteArray& passwordUtf8,
                                                          const QByteArray& salt, int iterations) {
    // The first 32 bytes key the keystream and bytes 32 to 63 key the tag. Swapping the halves
    // would break every existing file.
    const QByteArray dk = pbkdf2(passwordUtf8, salt, iterations, 64);
    return {dk.left(32), dk.mid(32)};
}

QByteArray RecoveryBackupCodec::keystream(const QByteArray& encryptionKey, const QByteArray& nonce,
                                          const QByteArray& data) {
    // XOR undoes itself, so encrypt and decrypt both call this with the same key and nonce.
    QByteArray out = data;
    QByteArray block;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // Each 32-byte block is the HMAC of the nonce followed by a block counter. For 70 bytes,
        // blocks 0, 1 and 2 are made at i = 0, 32 and 64, and the last one gives only 6 bytes.
        if (i % 32 == 0) block = hmacSha256(encryptionKey, nonce + bigEndian32(quint32(i / 32)));
        out[i] = static_cast<char>(out[i] ^ block[i % 32]);
    }
    return out;
}

QByteArray RecoveryBackupCodec::computeMac(const QByteArray& macKey, quint32 iterations,
                                           const QByteArray& salt, const QByteArray& nonce,
                                           const QByteArray& ciphertext) {
    // The round count, salt and nonce are tagged along with the ciphertext, so altering one of
    // them in the file fails the comparison in decrypt.
    return hmacSha256(macKey,
                      QByteArray(kSchema) + bigEndian32(iterations) + salt + nonce + ciphertext);
}

bool RecoveryBackupCodec::constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Differences are gathered over the whole length instead of stopping at the first, so the
        // time taken does not tell how many leading bytes matched.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

QByteArray RecoveryBackupCodec::randomBackupBytes(const SecureRandomSource& random) {
    QByteArray out(kRandomLength, Qt::Uninitialized);
    random(reinterpret_cast<unsigned char*>(out.data()), out.size());
    return out;
}

QByteArray RecoveryBackupCodec::encrypt(const QString& phrase, int iterations,
                                        const QString& password, const SecureRandomSource& random) {
    // Text without a single letter a to z normalises to nothing and is refused before random bytes
    // are drawn.
    const QString normal = normalizeSeedPhrase(phrase);
    if (normal.isEmpty()) throw RecoveryBackupFormatError("Recovery phrase is empty");
    const QByteArray salt = randomBackupBytes(random);
    const QByteArray nonce = randomBackupBytes(random);
    const Keys keys = deriveKeys(trimPassword(password).toUtf8(), salt, iterations);
    const QByteArray ciphertext = keystream(keys.encryption, nonce, normal.toUtf8());
    const QByteArray mac = computeMac(keys.mac, quint32(iterations), salt, nonce, ciphertext);
    // The ordered type writes the members in the order they are assigned here.
    nlohmann::ordered_json file;
    file["schema"] = kSchema;
    file["kdf"] = "pbkdf2-hmac-sha256";
    file["iterations"] = iterations;
    file["salt"] = salt.toBase64().toStdString();
    file["nonce"] = nonce.toBase64().toStdString();
    file["ciphertext"] = ciphertext.toBase64().toStdString();
    file["mac"] = mac.toBase64().toStdString();
    return QByteArray::fromStdString(file.dump());
}

QString RecoveryBackupCodec::decrypt(const QByteArray& fileText, const QString& password) {
    const nlohmann::ordered_json file = parseJsonText(fileText);
    if (!file.is_object() || !file.contains("schema") || !file["schema"].is_string() ||
        file["schema"].get<std::string>() != kSchema) {
        throw RecoveryBackupFormatError("Unsupported recovery backup");
    }
    // A missing or null count stays 0 and is refused by the range check below.
    qint64 iterations = 0;
    if (const auto count = file.find("iterations"); count != file.end() && !count->is_null()) {
        if (!count->is_number_integer()) throw std::runtime_error("iterations is not an integer");
        // An unsigned count above the signed range would turn negative in a plain cast. Capping it
        // at 10,000,001 keeps it just outside the limit, so the range check refuses it. Negative
        // counts are stored as signed and fail the same check.
        iterations = count->is_number_unsigned()
                         ? static_cast<qint64>(std::min<std::uint64_t>(
                               count->get<std::uint64_t>(), std::uint64_t(kMaxIterations) + 1))
                         : count->get<qint64>();
    }
    const QByteArray salt = decodeBase64(file, "salt");
    const QByteArray nonce = decodeBase64(file, "nonce");
    const QByteArray ciphertext = decodeBase64(file, "ciphertext");
    const QByteArray mac = decodeBase64(file, "mac");
    // This must come before deriveKeys, because the count decides how long the derivation runs. It
    // also makes the cast to int below lossless. The 16-byte lengths are minimums, so a longer
    // salt or nonce is accepted.
    if (iterations <= 0 || iterations > kMaxIterations || salt.size() < kRandomLength ||
        nonce.size() < kRandomLength || ciphertext.isEmpty() || mac.isEmpty()) {
        throw RecoveryBackupFormatError("Invalid recovery backup");
    }
    const Keys keys =
        deriveKeys(trimPassword(password).toUtf8(), salt, static_cast<int>(iterations));
    const QByteArray expected = computeMac(keys.mac, quint32(iterations), salt, nonce, ciphertext);
    if (!constantTimeEquals(expected, mac)) throw BackupPasswordException();

    // Stateless makes a sequence cut off at the end an error instead of holding it for a next
    // call. The decoding happens on conversion to QString, so hasError is asked only after that.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString plain = utf8(keystream(keys.encryption, nonce, ciphertext));
    if (utf8.hasError()) throw std::runtime_error("the phrase is not UTF-8");
    const QString normal = normalizeSeedPhrase(plain);
    // normalizeSeedPhrase keeps at most twelve words, so this catches phrases that are too short.
    // The words are not looked up in the list.
    if (normal.split(u' ', Qt::SkipEmptyParts).size() != 12) {
        throw RecoveryBackupFormatError("Invalid recovery phrase");
    }
    return normal;
}
}  // namespace zavro
