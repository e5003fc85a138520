#pragma once

// The platform's file dialogs behind an interface: one file to open, or a place to save under a
// proposed name. Tests hand in a scripted selector.

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace zavro {

struct FileTypeGroup {
    QString label;
    QStringList mimeTypes;
    QStringList extensions;  // without the dot
};

class FileSelector {
public:
    virtual ~FileSelector() = default;
    // The chosen file's path; none when the user closed the dialog without one.
    virtual QCoro::Task<std::optional<QString>> openFile(QList<FileTypeGroup> groups) = 0;
    virtual QCoro::Task<std::optional<QString>> saveFile(QString suggestedName,
                                                         QList<FileTypeGroup> groups) = 0;
};

// QFileDialog in Qt's own form, application-modal: it looks the same everywhere and runs where
// no native picker exists. Never blocks the event loop.
class QtFileSelector : public FileSelector {
public:
    QCoro::Task<std::optional<QString>> openFile(QList<FileTypeGroup> groups) override;
    QCoro::Task<std::optional<QString>> saveFile(QString suggestedName,
                                                 QList<FileTypeGroup> groups) override;
};

// "Label (*.a *.b)" for each group.
QStringList fileDialogNameFilters(const QList<FileTypeGroup>& groups);

// The process's selector (a QtFileSelector).
std::shared_ptr<FileSelector> defaultFileSelector();

}  // namespace zavro
