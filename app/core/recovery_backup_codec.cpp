/*
 * Saves a recovery phrase to an encrypted backup file that the user chooses, and reads one back.
 * exportToFile checks the phrase and password, asks for a path, encrypts and writes;
 * importFromFile checks the password, asks for a file, reads and decrypts. Encryption and
 * decryption go through onWorker to keep the calling loop free, while the file itself is read and
 * written on the calling side.
 */
#include "app/core/recovery_backup_codec.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include "app/core/seed_phrase.h"
#include "app/core/ui/completer.h"

namespace zavro {

namespace {

// Applies to the password after trimPassword, in UTF-16 units: seven left over are refused, eight
// pass. Export and import share the limit.
constexpr int kMinPasswordLength = 8;

// Runs `work` on the thread pool with what it captured; its result, or its exception with its
// type intact, comes back on a later turn of the calling loop, never on the caller's stack.
template <typename T>
QCoro::Task<T> onWorker(std::function<T()> work) {
    // Holds either the value or the exception. Catching inside the job keeps the exception's type;
    // QtConcurrent would otherwise deliver one that is no QException as QUnhandledException.
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> running = QtConcurrent::run([work = std::move(work)] {
        Outcome outcome;
        try {
            outcome.value = work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    QFutureWatcher<Outcome> watcher;
    ui::Completer<bool> finished;
    QObject::connect(&watcher, &QFutureWatcherBase::finished,
                     [finished]() mutable { finished.complete(true); });
    // Set only after the signal is connected, so a job that has already finished is still noticed.
    watcher.setFuture(running);
    co_await finished;
    Outcome outcome = running.result();
    if (outcome.error) std::rethrow_exception(outcome.error);
    // Without an error, work() returned normally, so the value is present.
    co_return std::move(*outcome.value);
}

[[noreturn]] void fileFailed(const QString& path, const QString& error) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, error).toStdString());
}

QByteArray readBackupFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fileFailed(path, file.errorString());
    // Asks for one byte more than allowed, which reveals an oversized file without loading all of
    // it: a file of exactly kMaxFileSize bytes passes, and one byte more trips the check below.
    const QByteArray text = file.read(RecoveryBackupCodec::kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) fileFailed(path, file.errorString());
    if (text.size() > RecoveryBackupCodec::kMaxFileSize) {
        throw RecoveryBackupFormatError("Invalid recovery backup");
    }
    return text;
}

// Written beside the target and renamed over it, so a failed write leaves no half file.
void writeBackupFile(const QString& path, const QByteArray& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fileFailed(path, file.errorString());
    if (file.write(text) != text.size() || !file.commit()) fileFailed(path, file.errorString());
}

}  // namespace

// Opening also accepts the json extension, while saving offers only zavrobak.
FileTypeGroup RecoveryBackupCodec::openTypeGroup() {
    return {QStringLiteral("Zavro encrypted recovery backup"),
            {QStringLiteral("application/json")},
            {QStringLiteral("zavrobak"), QStringLiteral("json")}};
}

FileTypeGroup RecoveryBackupCodec::saveTypeGroup() {
    return {QStringLiteral("Zavro encrypted recovery backup"),
            {QStringLiteral("application/json")},
            {QStringLiteral("zavrobak")}};
}

std::shared_ptr<FileSelector> RecoveryBackupCodec::files() const {
    return m_files ? m_files : defaultFileSelector();
}

QCoro::Task<std::optional<QString>> RecoveryBackupCodec::pickBackupFile() const {
    // The local pointer keeps the selector alive while its dialog is open, even if the codec goes
    // away.
    const std::shared_ptr<FileSelector> selector = files();
    QList<FileTypeGroup> groups{openTypeGroup()};
    auto picking = selector->openFile(std::move(groups));
    co_return co_await std::move(picking);
}

QCoro::Task<std::optional<QString>> RecoveryBackupCodec::chooseSaveFile() const {
    const std::shared_ptr<FileSelector> selector = files();
    QList<FileTypeGroup> groups{saveTypeGroup()};
    auto choosing = selector->saveFile(QString::fromLatin1(kSuggestedFileName), std::move(groups));
    co_return co_await std::move(choosing);
}

// Takes all its input from the map, so the worker needs nothing from the codec that started it.
// The names must match those in exportToFile: a missing one raises no error here but reads as an
// empty text or 0.
QByteArray RecoveryBackupCodec::encryptInBackground(const QVariantMap& message) {
    const RecoveryBackupCodec codec(message.value(QStringLiteral("iterations")).toInt());
    return encrypt(message.value(QStringLiteral("seedPhrase")).toString(), codec.iterations(),
                   message.value(QStringLiteral("passphrase")).toString());
}

// `this` is only read before the first wait: the caller's codec may be gone by the end.
QCoro::Task<RecoveryBackupSaveResult> RecoveryBackupCodec::exportToFile(QString password,
                                                                        QString phrase) const {
    // The phrase and password are checked before the dialog opens, so the user is not asked for a
    // file that could not be written.
    const QString normal = normalizeSeedPhrase(phrase);
    if (normal.isEmpty()) throw RecoveryBackupFormatError("Recovery phrase is empty");
    const QString trimmed = trimPassword(password);
    if (trimmed.size() < kMinPasswordLength) throw BackupPasswordException();
    const QVariantMap message{{QStringLiteral("seedPhrase"), normal},
                              {QStringLiteral("passphrase"), trimmed},
                              {QStringLiteral("iterations"), m_iterations}};
    auto choosing = chooseSaveFile();
    const std::optional<QString> path = co_await std::move(choosing);
    // A dismissed dialog is an exception here, whereas importFromFile answers it with no value.
    if (!path) throw BackupSaveCancelled();
    auto encrypting = onWorker<QByteArray>([message] { return encryptInBackground(message); });
    const QByteArray text = co_await std::move(encrypting);
    // Reached only once encryption has succeeded, so a failure there leaves an existing file at
    // this path untouched.
    writeBackupFile(*path, text);
    co_return RecoveryBackupSaveResult{QDir::toNativeSeparators(*path)};
}

QCoro::Task<std::optional<QString>> RecoveryBackupCodec::importFromFile(QString password) const {
    const QString trimmed = trimPassword(password);
    // exportToFile refuses shorter passwords, so one of that length cannot open a backup made
    // there and no dialog is needed.
    if (trimmed.size() < kMinPasswordLength) throw BackupPasswordException();
    auto picking = pickBackupFile();
    const std::optional<QString> path = co_await std::move(picking);
    if (!path) co_return std::nullopt;
    const QByteArray text = readBackupFile(*path);
    // Both values are captured by copy because the work runs on another thread. An exception from
    // decrypt reaches the caller through onWorker with its type intact.
    auto decrypting = onWorker<QString>([text, trimmed] { return decrypt(text, trimmed); });
    co_return co_await std::move(decrypting);
}

}  // namespace zavro
