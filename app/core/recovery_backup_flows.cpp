#include "app/core/recovery_backup_flows.h"

#include "app/core/app_localizations.h"

#include <utility>

namespace zavro {

namespace {

bool shown(const RecoveryBackupHost& host) { return host.alive && host.mounted(); }

QCoro::Task<std::optional<QString>> askPassword(const RecoveryBackupHost& host, bool forImport) {
    auto asking = host.askBackupPassword(forImport);
    std::optional<QString> password = co_await std::move(asking);
    if (!shown(host)) co_return std::nullopt;
    co_return password;
}

// The codec's import; a failure becomes `failed` so that the caller reports it in one place.
QCoro::Task<std::optional<QString>> runImport(const RecoveryBackupCodec& codec, QString password,
                                              bool& failed) {
    try {
        auto importing = codec.importFromFile(std::move(password));
        co_return co_await std::move(importing);
    } catch (...) {
        failed = true;
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<void> importRecoveryBackupIntoForm(RecoveryBackupHost host, RecoveryBackupCodec codec) {
    auto asking = askPassword(host, true);
    const std::optional<QString> password = co_await std::move(asking);
    if (!password) co_return;
    host.setBusy(true);
    bool failed = false;
    auto importing = runImport(codec, *password, failed);
    const std::optional<QString> phrase = co_await std::move(importing);
    if (!shown(host)) co_return;
    const AppLocalizations& texts = host.localizations();
    if (failed) {
        host.showSnackMessage(texts.backupOpenFailed(), true);
    } else if (!phrase || phrase->isEmpty()) {
        host.showSnackMessage(texts.backupFileNotSelected(), true);
    } else {
        host.fillSeedPhrase(*phrase);
        host.showSnackMessage(texts.backupKeyImported(), false);
    }
    host.setBusy(false);
}

QCoro::Task<void> exportRecoveryBackupFromForm(RecoveryBackupHost host, RecoveryBackupCodec codec) {
    const QString phrase = host.readSeedPhrase();
    auto asking = askPassword(host, false);
    const std::optional<QString> password = co_await std::move(asking);
    if (!password) co_return;
    host.setBusy(true);
    std::optional<RecoveryBackupSaveResult> saved;
    bool cancelled = false, passwordRefused = false;
    try {
        auto exporting = codec.exportToFile(*password, phrase);
        saved = co_await std::move(exporting);
    } catch (const BackupSaveCancelled&) {
        cancelled = true;
    } catch (const BackupPasswordException&) {
        passwordRefused = true;
    } catch (...) {
    }
    if (!shown(host)) co_return;
    const AppLocalizations& texts = host.localizations();
    if (saved) {
        host.backupSaved(saved->path);
        host.showSnackMessage(texts.backupSavedAt(saved->path), false);
    } else if (passwordRefused) {
        host.showSnackMessage(texts.backupPasswordTooShort(), true);
    } else if (!cancelled) {
        host.showSnackMessage(texts.backupSaveFailed(), true);
    }
    host.setBusy(false);
}

QCoro::Task<void> importRecoveryBackupIntoDialog(RecoveryBackupHost host,
                                                 RecoveryBackupCodec codec) {
    auto asking = askPassword(host, true);
    const std::optional<QString> password = co_await std::move(asking);
    if (!password) co_return;
    host.setBusy(true);
    host.setErrorText(std::nullopt);
    bool failed = false;
    auto importing = runImport(codec, *password, failed);
    const std::optional<QString> phrase = co_await std::move(importing);
    if (!shown(host)) co_return;
    const AppLocalizations& texts = host.localizations();
    if (failed) {
        host.setErrorText(texts.backupOpenFailed());
    } else if (!phrase || phrase->isEmpty()) {
        host.setErrorText(texts.backupFileNotSelected());
    } else {
        host.setPhrase(*phrase);
        host.setErrorText(std::nullopt);
    }
    host.setBusy(false);
}

}  // namespace zavro
