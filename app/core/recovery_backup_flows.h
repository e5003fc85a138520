#pragma once

// The recovery backup flows the screens run: import into the sign-in form or the sign-in
// confirmation dialog, and export from the form. They sit here, below the screens that host
// them, and reach their host only through the callbacks below.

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

    // The phrase: read for an export, filled by an import.
    std::function<QString()> readSeedPhrase;
    std::function<void(const QString&)> fillSeedPhrase;
    // The flow's outcome. The sign-in screen shows it as a snack message (an error one asks for
    // the haptic tap first); the confirmation dialog puts an error in its error line and clears
    // the line otherwise.
    std::function<void(const QString& text, bool error)> showMessage;
    // Where set, run before the codec: the dialog clears its error line.
    std::function<void()> clearErrorText;
    // An export's path.
    std::function<void(const QString& path)> backupSaved;
};

// Asks the password, opens a file and fills the phrase; every failure ends in one generic text.
QCoro::Task<void> importRecoveryBackup(RecoveryBackupHost host, RecoveryBackupCodec codec);
// Asks the password and saves the phrase read from the host; a cancelled save says nothing, and
// a save whose phrase is no longer the host's marks nothing.
QCoro::Task<void> exportRecoveryBackup(RecoveryBackupHost host, RecoveryBackupCodec codec);

}  // namespace zavro
