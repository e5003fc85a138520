/*
 * Runs each read, write and delete of a secret as a one-shot QtKeychain job. The three methods
 * build their job with makeJob, await it in run and only then look at its error, which fail turns
 * into a SecureStorageException. A missing entry is an answer for read and no problem for remove,
 * but any other error throws.
 */
#include "app/core/keychain_secure_storage.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace zavro {
namespace {

// Deletion waits for a later turn of the loop, because the coroutine that owns the job may be
// resumed from inside the job's own finished signal.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};

template <typename JobT>
std::unique_ptr<JobT, JobDeleter> makeJob(const QString& service, const QString& key) {
    std::unique_ptr<JobT, JobDeleter> job(new JobT(service));
    // The unique_ptr owns the job. With auto-delete on, the job would also delete itself after
    // finishing, while the callers still read its error and text.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never keep secrets in a plain file
    job->setKey(key);
    return job;
}

[[noreturn]] void fail(const char* action, const QKeychain::Job& job) {
    const QString reason = job.error() == QKeychain::NoBackendAvailable
                               ? QStringLiteral("no secret service is available")
                               : job.errorString();
    throw SecureStorageException(QStringLiteral("Secure storage could not %1: %2")
                                     .arg(QLatin1String(action), reason)
                                     .toStdString());
}

// Some backends finish inside start(); listen first so that no finish is missed.
QCoro::Task<void> run(QKeychain::Job* job) {
    auto finished = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [finished] { *finished = true; });
    job->start();
    if (!*finished) co_await qCoro(job, &QKeychain::Job::finished);
}

}  // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    // Tested before the general check: EntryNotFound also differs from NoError, so in the other
    // order an absent key would throw.
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) fail("read a value", *job);
    co_return job->textData();
}

QCoro::Task<void> KeychainSecureStorage::write(QString key, QString value) {
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) fail("write a value", *job);
}

QCoro::Task<void> KeychainSecureStorage::remove(QString key) {
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) co_return;
    if (job->error() != QKeychain::NoError) fail("delete a value", *job);
}

}  // namespace zavro
