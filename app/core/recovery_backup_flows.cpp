/*
 * Runs the import and export of a recovery backup as coroutines that act on a host through its
 * callbacks. Each asks for a password, marks the host busy, awaits the codec and then reports the
 * outcome. The host may vanish during a wait, so both flows check it again before the next
 * callback and otherwise end silently. Host and codec are taken by value, which keeps them alive
 * in the coroutine frame across the waits.
 */
#include "app/core/recovery_backup_flows.h"

#include "app/core/app_localizations.h"
#include "app/core/ui/line_limited_label.h"

#include <utility>

namespace zavro {

namespace {

// The order matters: mounted must not be called once the object is gone.
bool shown(const RecoveryBackupHost& host) { return host.alive && host.mounted(); }

// A closed dialog and a vanished host both give none, so the callers stop on one test, before the
// busy state is set. The reference stays valid because the caller's frame holds the host while it
// awaits.
QCoro::Task<std::optional<QString>> askPassword(const RecoveryBackupHost& host, bool forImport) {
    auto asking = host.askBackupPassword(forImport);
    std::optional<QString> password = co_await std::move(asking);
    if (!shown(host)) co_return std::nullopt;
    co_return password;
}

}  // namespace

QCoro::Task<void> importRecoveryBackup(RecoveryBackupHost host, RecoveryBackupCodec codec) {
    auto asking = askPassword(host, true);
    const std::optional<QString> password = co_await std::move(asking);
    if (!password) co_return;
    host.setBusy(true);
    if (host.clearErrorText) host.clearErrorText();
    std::optional<QString> phrase;
    bool failed = false;
    try {
        auto importing = codec.importFromFile(*password);
        phrase = co_await std::move(importing);
    } catch (...) {
        // Only noted here, since the host must be checked before a message is shown.
        failed = true;
    }
    if (!shown(host)) co_return;
    const AppLocalizations& texts = host.localizations();
    if (failed) {
        host.showMessage(texts.backupOpenFailed(), true);
    } else if (!phrase || phrase->isEmpty()) {
        host.showMessage(texts.backupFileNotSelected(), true);
    } else {
        host.fillSeedPhrase(*phrase);
        host.showMessage(texts.backupKeyImported(), false);
    }
    host.setBusy(false);
}

QCoro::Task<void> exportRecoveryBackup(RecoveryBackupHost host, RecoveryBackupCodec codec) {
    // Read before the dialog opens, so the saved phrase is the one present when the export began.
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
        // The flow and method chips stay live while the worker encrypts: a new phrase drawn
        // meanwhile is not the one in the file, so neither the box nor the path may claim it.
        if (host.readSeedPhrase() == phrase) {
            host.backupSaved(saved->path);
            // A path keeps its reading order inside a right-to-left sentence.
            host.showMessage(texts.backupSavedAt(ui::leftToRightRun(saved->path)), false);
        }
    } else if (passwordRefused) {
        // Any other exception leaves both flags false and ends in the general failure text.
        host.showMessage(texts.backupPasswordTooShort(), true);
    } else if (!cancelled) {
        host.showMessage(texts.backupSaveFailed(), true);
    }
    host.setBusy(false);
}

}  // namespace zavro
