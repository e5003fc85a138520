/*
 * Exercises the backup codec on texts held in memory, with one fixture file for comparison. Key
 * derivation is checked against published vectors first, and encryption and decryption are then
 * checked as inverse steps. The tests pass a scripted byte source where the output must be
 * reproducible, and leave it out where two exports have to differ. One valid backup serves as the
 * base for the table of damaged texts, and each row names the exception or message it must end in.
 */
#include <gtest/gtest.h>

#include <QFile>

#include <functional>

#include "app/core/json_text.h"
#include "app/core/recovery_backup_codec.h"

namespace zavro {
namespace {

using Codec = RecoveryBackupCodec;

// Lower case with single blanks is the form that decryption returns, so results can be compared
// with this text directly.
const QString kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident";

// Salt 00..0f, then nonce 64..73: the bytes the reference file was written with.
SecureRandomSource scripted() {
    // Copies of the returned callable share this counter, so a copied source continues the
    // sequence instead of starting at 0 again.
    auto next = std::make_shared<int>(0);
    return [next](unsigned char* bytes, std::size_t count) {
        // Only the first call counts from 0, so the salt has to be requested before the nonce. The
        // second call starts at 100, which is 0x64.
        const int start = *next == 0 ? 0 : 100;
        for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(start + i);
        ++*next;
    };
}

// 64 bytes take two SHA-256 blocks, so the vectors cover the joining of blocks as well as the
// iteration chain.
TEST(RecoveryBackupCodec, Pbkdf2MatchesTheRfc7914Vectors) {
    EXPECT_EQ(Codec::pbkdf2("passwd", "salt", 1, 64).toHex(),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(Codec::pbkdf2("Password", "NaCl", 80000, 64).toHex(),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// The reference file was written by a separate implementation of the format.
TEST(RecoveryBackupCodec, ReferenceFileDecryptsAndIsReproducedByteForByte) {
    // ZV_FIXTURES has to be a string literal, because it is joined to the file name at compile
    // time.
    QFile file(QStringLiteral(ZV_FIXTURES "/reference.zavrobak"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray reference = file.readAll();
    // The outer blanks are trimmed before the key is derived; the inner ones belong to the
    // password.
    const QString password = "  correct horse battery  ";
    EXPECT_EQ(Codec::decrypt(reference, password), kPhrase);
    // Upper case and the trailing blank must be normalised away before encryption, or the
    // ciphertext would differ. Byte equality also pins the member order and spacing of the JSON
    // text.
    EXPECT_EQ(Codec::encrypt(kPhrase.toUpper() + " ", 120000, password, scripted()), reference);
}

TEST(RecoveryBackupCodec, TamperingAndFormatFaultsEndInTheirOwnFailure) {
    const QString password = "backup-password";
    const QByteArray base = Codec::encrypt(kPhrase, 1000, password);
    // The ordered JSON type keeps the members in their written order, so the edit is the only
    // difference from the base.
    auto edited = [&](const std::function<void(nlohmann::ordered_json&)>& edit) {
        nlohmann::ordered_json json = parseJsonText(base);
        edit(json);
        return QByteArray::fromStdString(json.dump());
    };
    // Flips the lowest bit of the second decoded byte and encodes the result again. Base64 and
    // length stay valid, so the failure comes from authentication and not from a format check.
    auto flipByte = [&](const char* key) {
        return edited([key](nlohmann::ordered_json& json) {
            QByteArray bytes =
                QByteArray::fromBase64(QByteArray::fromStdString(json[key].get<std::string>()));
            bytes[1] = static_cast<char>(bytes[1] ^ 0x01);
            json[key] = bytes.toBase64().toStdString();
        });
    };
    // The last three outcomes share one exception type and differ only in its message.
    enum class Outcome { phrase, password, unsupported, invalid, invalidPhrase };
    struct Case {
        const char* what;
        QByteArray text;
        Outcome outcome;
    };
    // The kdf text and extra members do not affect decryption. A count of 1001 is in range but
    // derives another key, so it ends like a wrong password. 4294968296 is 2^32 + 1000: cut to 32
    // bits it would become the valid 1000, so the range has to be checked on the wide number. Five
    // words can be encrypted, and are refused only when the backup is read.
    const Case cases[] = {
        {"as written", base, Outcome::phrase},
        {"kdf text changed", edited([](auto& j) { j["kdf"] = "scrypt"; }), Outcome::phrase},
        {"extra member", edited([](auto& j) { j["note"] = 1; }), Outcome::phrase},
        {"salt byte", flipByte("salt"), Outcome::password},
        {"nonce byte", flipByte("nonce"), Outcome::password},
        {"ciphertext byte", flipByte("ciphertext"), Outcome::password},
        {"mac byte", flipByte("mac"), Outcome::password},
        {"iterations", edited([](auto& j) { j["iterations"] = 1001; }), Outcome::password},
        {"schema one character off", edited([](auto& j) { j["schema"] = "zavro-seed-backup/v2"; }),
         Outcome::unsupported},
        {"array", "[]", Outcome::unsupported},
        {"salt of 15 bytes",
         edited([](auto& j) { j["salt"] = QByteArray(15, 'x').toBase64().toStdString(); }),
         Outcome::invalid},
        {"iterations 0", edited([](auto& j) { j["iterations"] = 0; }), Outcome::invalid},
        {"iterations missing", edited([](auto& j) { j.erase("iterations"); }), Outcome::invalid},
        {"iterations over the bound", edited([](auto& j) { j["iterations"] = 10'000'001; }),
         Outcome::invalid},
        {"iterations over 32 bits", edited([](auto& j) { j["iterations"] = 4294968296ull; }),
         Outcome::invalid},
        {"five words", Codec::encrypt("one two three four five", 1000, password),
         Outcome::invalidPhrase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const QString phrase = Codec::decrypt(c.text, password);
            EXPECT_EQ(c.outcome, Outcome::phrase);
            EXPECT_EQ(phrase, kPhrase);
        } catch (const BackupPasswordException&) {
            EXPECT_EQ(c.outcome, Outcome::password);
        } catch (const RecoveryBackupFormatError& e) {
            const std::string expected =
                c.outcome == Outcome::unsupported ? "Unsupported recovery backup"
                : c.outcome == Outcome::invalid   ? "Invalid recovery backup"
                                                  : "Invalid recovery phrase";
            EXPECT_EQ(e.what(), expected);
        }
    }
    // A wrong password raises the same exception as a damaged byte, so a caller cannot tell the
    // two apart.
    EXPECT_THROW(Codec::decrypt(base, "another-password"), BackupPasswordException);
    // Digits and punctuation leave no word after normalisation, so encryption refuses the text.
    EXPECT_THROW(Codec::encrypt("123 !!", 1000, password), RecoveryBackupFormatError);
}

TEST(RecoveryBackupCodec, PasswordTrimmingAndFreshRandomPerExport) {
    // U+FEFF is not white space to QString::trimmed, so the codec needs trimming rules of its own.
    const QString feff(QChar(0xFEFF));
    EXPECT_EQ(Codec::trimPassword("  1234567  ").size(), 7);
    EXPECT_EQ(Codec::trimPassword(feff + " 12345678\t" + feff), "12345678");
    // The blanks are not part of the key.
    const QByteArray file = Codec::encrypt(kPhrase, 1000, " 12345678 ");
    EXPECT_EQ(Codec::decrypt(file, "12345678"), kPhrase);
    // Salt and nonce are drawn anew for each call, so equal inputs still give different texts.
    EXPECT_NE(Codec::encrypt(kPhrase, 1000, "12345678"), Codec::encrypt(kPhrase, 1000, "12345678"));
    EXPECT_TRUE(Codec::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(Codec::constantTimeEquals("abc", "abd"));
    // A length difference alone makes the comparison false, even when one text begins with the
    // other.
    EXPECT_FALSE(Codec::constantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace zavro
