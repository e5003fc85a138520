/*
 * Shows Qt's file dialog and lets a coroutine wait for the choice without blocking the event loop.
 * Opening and saving both take a dialog from makeDialog, set its mode and pass it to runDialog,
 * which opens it and suspends until it finishes or is destroyed. The dialog has no parent, so
 * runDialog also sees to its deletion.
 */
#include "app/core/file_selector.h"

#include "app/core/ui/completer.h"

#include <QFileDialog>
#include <QPointer>

namespace zavro {

namespace {

QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    ui::Completer<std::optional<QString>> chosen;
    // Deletion is deferred because the dialog is still emitting this signal. Its later destruction
    // completes the result once more with none, so the first completion has to be the one that
    // counts.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) mutable {
        const QStringList files = dialog->selectedFiles();
        dialog->deleteLater();
        if (result == QDialog::Accepted && !files.isEmpty())
            chosen.complete(files.first());
        else
            chosen.complete(std::nullopt);
    });
    // A dialog torn down with its window counts as cancelled.
    QObject::connect(dialog, &QObject::destroyed,
                     [chosen]() mutable { chosen.complete(std::nullopt); });
    dialog->setWindowModality(Qt::ApplicationModal);
    // Unlike exec, open returns at once, and the result arrives through the signals connected
    // above.
    dialog->open();
    co_return co_await chosen;
}

QFileDialog* makeDialog(const QList<FileTypeGroup>& groups) {
    // Without a parent: the active window may be the last dialog, still waiting for deletion.
    auto* dialog = new QFileDialog;
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setNameFilters(fileDialogNameFilters(groups));
    return dialog;
}

}  // namespace

QStringList fileDialogNameFilters(const QList<FileTypeGroup>& groups) {
    QStringList filters;
    for (const auto& group : groups) {
        QStringList patterns;
        for (const auto& extension : group.extensions) patterns << QStringLiteral("*.") + extension;
        filters << QStringLiteral("%1 (%2)").arg(group.label, patterns.join(QLatin1Char(' ')));
    }
    return filters;
}

QCoro::Task<std::optional<QString>> QtFileSelector::openFile(QList<FileTypeGroup> groups) {
    QFileDialog* dialog = makeDialog(groups);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await runDialog(dialog);
}

QCoro::Task<std::optional<QString>> QtFileSelector::saveFile(QString suggestedName,
                                                             QList<FileTypeGroup> groups) {
    QFileDialog* dialog = makeDialog(groups);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A save target need not exist yet, which ExistingFile would refuse.
    dialog->setFileMode(QFileDialog::AnyFile);
    // A name typed without a suffix gets the first group's first extension: with "json" there,
    // "report" becomes "report.json".
    if (!groups.isEmpty() && !groups.first().extensions.isEmpty())
        dialog->setDefaultSuffix(groups.first().extensions.first());
    dialog->selectFile(suggestedName);
    co_return co_await runDialog(dialog);
}

// One instance can serve all callers, since QtFileSelector holds no state and each call makes its
// own dialog.
std::shared_ptr<FileSelector> defaultFileSelector() {
    static const auto selector = std::make_shared<QtFileSelector>();
    return selector;
}

}  // namespace zavro
