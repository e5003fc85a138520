// The backup's file side: the dialogs it asks, the worker, and real files in a temporary folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/json_text.h"
#include "app/core/recovery_backup_codec.h"
#include "tests/support/fake_file_selector.h"
#include "tests/support/test_tasks.h"

namespace zavro {
namespace {

using testing::FakeFileSelector;

const QString kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident";
// The outer blanks are dropped by the codec, while the blank between the two words is part of the
// key.
const QString kPassword = "  backup password  ";

// Runs the codec on real files, with a scripted selector in place of dialogs. A test queues one
// path in answers for each dialog it expects to be accepted; a dialog that finds the queue empty
// counts as cancelled.
class BackupFilesTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // A file that cannot be opened reads as empty, so a missing file and an empty one look the
    // same here.
    QByteArray read(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QString& name, const QByteArray& text) const {
        QFile file(path(name));
        // A failed assertion leaves only this helper, and the calling test continues. Opening with
        // WriteOnly empties an existing file first.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Queues the path before the import starts, since the dialog takes its answer during the call.
    // An empty result means a cancelled dialog, not a failure.
    std::optional<QString> import(const QString& name, const QString& password = kPassword) {
        files->answers.push_back(path(name));
        return testing::awaitTask(codec.importFromFile(password));
    }
    // The message of the import's failure, or "none".
    std::string importFailure(const QString& name, const QString& password = kPassword) {
        // The password exception is caught first so that it gives a fixed word instead of its own
        // message. The phrase is dropped, so "none" says only that nothing was thrown.
        try {
            import(name, password);
        } catch (const BackupPasswordException&) {
            return "password";
        } catch (const std::exception& e) {
            return e.what();
        }
        return "none";
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeFileSelector> files = std::make_shared<FakeFileSelector>();
    // Has to stay below files, because members are initialised in declaration order and the codec
    // takes that pointer. The test and the codec then share one selector. The 1000 iterations keep
    // each key derivation short.
    RecoveryBackupCodec codec{1000, files};
};

TEST_F(BackupFilesTest, ExportWritesTheFileThatImportReadsUnderEitherExtension) {
    files->answers.push_back(path("mine.zavrobak"));
    // The first 16 characters of the phrase are "abandon ability ", so mid(16) starts at "able".
    // The two replaced words bring in a comma and capitals, which the export has to normalise.
    const auto saved =
        testing::awaitTask(codec.exportToFile(kPassword, "Abandon, ABILITY " + kPhrase.mid(16)));
    // The returned path is meant for display and uses the platform's separators, unlike the path
    // given to the selector.
    EXPECT_EQ(saved.path, QDir::toNativeSeparators(path("mine.zavrobak")));
    const QByteArray text = read("mine.zavrobak");
    // Decrypting with the trimmed password shows that the export trimmed it before deriving the
    // key.
    EXPECT_EQ(RecoveryBackupCodec::decrypt(text, kPassword.trimmed()), kPhrase);
    // The file is compact JSON with no blank and no final newline.
    EXPECT_FALSE(text.contains(' ') || text.endsWith('\n'));
    // The count comes from the codec's constructor and is stored in the file, so decryption needs
    // no setting of its own.
    EXPECT_TRUE(text.contains("\"iterations\":1000,"));

    ASSERT_EQ(files->requests.size(), 1);
    EXPECT_TRUE(files->requests[0].save);
    EXPECT_EQ(files->requests[0].suggestedName, "zavro-vpn-recovery.zavrobak");
    EXPECT_EQ(files->requests[0].groups[0].label, "Zavro encrypted recovery backup");
    EXPECT_EQ(files->requests[0].groups[0].extensions, QStringList{"zavrobak"});

    // An existing file is replaced whole; the same text under ".json" opens too.
    write("old.json", QByteArray(4000, 'x'));
    write("old.json", text);
    EXPECT_EQ(import("old.json"), kPhrase);
    EXPECT_EQ(import("mine.zavrobak"), kPhrase);
    EXPECT_FALSE(files->requests.last().save);
    // Opening offers both extensions, while saving offers only the backup's own.
    EXPECT_EQ(files->requests.last().groups[0].extensions, (QStringList{"zavrobak", "json"}));
    EXPECT_EQ(files->requests.last().groups[0].mimeTypes, QStringList{"application/json"});
}

TEST_F(BackupFilesTest, RefusalsBeforeAnyDialogAndCancelledDialogs) {
    // Seven characters inside blanks are too short, for both directions; no dialog opens.
    EXPECT_THROW(testing::awaitTask(codec.exportToFile(" 1234567 ", kPhrase)),
                 BackupPasswordException);
    // The no-break space and U+FEFF count as blanks, so this is measured as seven characters and
    // not nine.
    EXPECT_THROW(testing::awaitTask(codec.importFromFile("\u00a01234567\ufeff")),
                 BackupPasswordException);
    // A plain try block is used because the message is checked as well as the type. Digits and
    // commas are not words, so this phrase normalises to nothing.
    try {
        testing::awaitTask(codec.exportToFile(kPassword, " 12 , 34 "));
        ADD_FAILURE() << "an empty phrase was exported";
    } catch (const RecoveryBackupFormatError& e) {
        EXPECT_STREQ(e.what(), "Recovery phrase is empty");
    }
    EXPECT_TRUE(files->requests.isEmpty());

    // Cancelled dialogs: the save fails with its own kind and writes nothing; the open is none.
    EXPECT_THROW(testing::awaitTask(codec.exportToFile(kPassword, kPhrase)), BackupSaveCancelled);
    EXPECT_EQ(testing::awaitTask(codec.importFromFile(kPassword)), std::nullopt);
    // These are the two cancelled dialogs; the refused calls before them added no request.
    EXPECT_EQ(files->requests.size(), 2);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

// The good backup is exported first, since the tampered, large and limit files are all built from
// its bytes.
TEST_F(BackupFilesTest, ImportFailuresOfTheFileItself) {
    files->answers.push_back(path("good.zavrobak"));
    testing::awaitTask(codec.exportToFile(kPassword, kPhrase));
    QByteArray tampered = read("good.zavrobak");
    // The searched text is 7 characters long, so the sum is the position of the first Base64
    // character of the value.
    const qsizetype mac = tampered.indexOf("\"mac\":\"") + 7;
    // Another valid Base64 character keeps the text well formed, so the import fails at
    // authentication instead of at the format check.
    tampered[mac] = tampered[mac] == 'A' ? 'B' : 'A';
    write("tampered.zavrobak", tampered);
    // Past the size limit, even though the text is a valid backup with padding after it.
    write("large.zavrobak",
          read("good.zavrobak") + QByteArray(RecoveryBackupCodec::kMaxFileSize, ' '));
    // Pads to exactly kMaxFileSize bytes. The limit is inclusive, and blanks after the JSON text
    // are accepted.
    write("limit.zavrobak",
          read("good.zavrobak").leftJustified(RecoveryBackupCodec::kMaxFileSize, ' '));
    // The text is balanced JSON with the right schema, but its 200 nested arrays go deeper than
    // the parser allows.
    write("deep.zavrobak", "{\"schema\":\"zavro-seed-backup/v1\",\"x\":" + QByteArray(200, '[') +
                               QByteArray(200, ']') + "}");
    write("empty.zavrobak", "");

    EXPECT_EQ(importFailure("good.zavrobak", "wrong password"), "password");
    EXPECT_EQ(importFailure("tampered.zavrobak"), "password");
    EXPECT_EQ(importFailure("large.zavrobak"), "Invalid recovery backup");
    EXPECT_EQ(importFailure("limit.zavrobak"), "none");
    // Parser errors pass through unwrapped, so a caller of the import has to handle this type
    // besides the two backup exceptions.
    EXPECT_THROW(import("deep.zavrobak"), JsonTextError);
    EXPECT_THROW(import("empty.zavrobak"), JsonTextError);
    EXPECT_THROW(import("missing.zavrobak"), std::runtime_error);
}

// Neither operation finishes on the caller's stack: with dialogs that answer at once, only the
// worker can keep them pending.
TEST_F(BackupFilesTest, TwoExportsAtOnceRunOnTheWorkerAndBothLand) {
    // The selector hands out its answers in order, so the first export gets a.zavrobak and the
    // second b.zavrobak.
    files->answers = {path("a.zavrobak"), path("b.zavrobak")};
    auto first = testing::start(codec.exportToFile(kPassword, kPhrase));
    auto second = testing::start(codec.exportToFile(kPassword, kPhrase));
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(second->done);
    // Both tasks need the event loop to deliver their results. This is an assertion because the
    // files below are complete only after both have ended.
    ASSERT_TRUE(testing::spinUntil([&] { return first->done && second->done; }));
    ASSERT_FALSE(first->error || second->error);
    // Phrase and password are equal, so the difference comes from the fresh salt and nonce of each
    // export.
    EXPECT_NE(read("a.zavrobak"), read("b.zavrobak"));

    files->answers.push_back(path("a.zavrobak"));
    auto opening = testing::start(codec.importFromFile(kPassword));
    EXPECT_FALSE(opening->done);
    ASSERT_TRUE(testing::spinUntil([&] { return opening->done; }));
    EXPECT_EQ(opening->value.value(), kPhrase);
    EXPECT_EQ(import("b.zavrobak"), kPhrase);
}

// The worker gets everything in its message and uses no codec instance. 1234 differs from the
// fixture's 1000, so the stored count can only come from the message.
TEST(RecoveryBackupWorker, EncryptsTheMessageWithItsOwnCount) {
    const QByteArray text = RecoveryBackupCodec::encryptInBackground(
        {{"seedPhrase", kPhrase}, {"passphrase", "worker-password"}, {"iterations", 1234}});
    EXPECT_EQ(parseJsonText(text)["iterations"], 1234);
    EXPECT_EQ(RecoveryBackupCodec::decrypt(text, "worker-password"), kPhrase);
}

}  // namespace
}  // namespace zavro
