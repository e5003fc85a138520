#pragma once

// The three recovery backup flows the screens run: import into the sign-in form, export from
// it, and import into the sign-in confirmation dialog. They sit here, below the screens that
// host them, and reach their host only through the callbacks below.

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "app/core/recovery_backup_codec.h"

namespace zavro {

class AppLocalizations;

// What a screen or dialog lends a flow. No callback runs once `alive` is gone; after every wait
// the flow also asks `mounted`.
struct RecoveryBackupHost {
    QPointer<QObject> alive;
    std::function<bool()> mounted;
    std::function<const AppLocalizations&()> localizations;
    std::function<void(bool)> setBusy;
    // The password dialog; none when the user closed it.
    std::function<QCoro::Task<std::optional<QString>>(bool forImport)> askBackupPassword;

    // The sign-in form: its phrase, its snack messages (an error one asks for the haptic tap
    // first) and the path of an export.
    std::function<QString()> readSeedPhrase;
    std::function<void(const QString&)> fillSeedPhrase;
    std::function<void(const QString& text, bool error)> showSnackMessage;
    std::function<void(const QString& path)> backupSaved;

    // The confirmation dialog: its error line and phrase field.
    std::function<void(std::optional<QString>)> setErrorText;
    std::function<void(const QString&)> setPhrase;
};

QCoro::Task<void> importRecoveryBackupIntoForm(RecoveryBackupHost host, RecoveryBackupCodec codec);
QCoro::Task<void> exportRecoveryBackupFromForm(RecoveryBackupHost host, RecoveryBackupCodec codec);
QCoro::Task<void> importRecoveryBackupIntoDialog(RecoveryBackupHost host,
                                                 RecoveryBackupCodec codec);

}  // namespace zavro
