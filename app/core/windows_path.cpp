/*
 * Converts paths between native form and Windows form through two replaceable functions. A
 * conversion takes the shared lock, then uses the installed function or, if there is none, the
 * built-in mapping, in which C is a folder of the simulated machine and Z is the file system root.
 */
#include "app/core/windows_path.h"

#include <QDir>
#include <QMutex>

namespace zavro {

namespace {

QMutex& seamMutex() {
    static QMutex mutex;
    return mutex;
}

PathConversion& toWindowsSlot() {
    static PathConversion convert;
    return convert;
}

PathConversion& fromWindowsSlot() {
    static PathConversion convert;
    return convert;
}

QString simDriveC() {
    const QString root = qEnvironmentVariable("ZAVRO_SIM_ROOT");
    return root.isEmpty() ? QString() : QDir::cleanPath(root + "/drive_c");
}

QString defaultToWindows(const QString& nativePath) {
    const QString path = QDir::cleanPath(nativePath);
    const QString driveC = simDriveC();
    // The added slash keeps a sibling folder such as drive_c2 from being taken for part of
    // drive_c.
    if (!driveC.isEmpty() && (path == driveC || path.startsWith(driveC + "/"))) {
        QString rest = path.mid(driveC.size());
        rest.replace('/', '\\');
        return "C:" + (rest.isEmpty() ? QStringLiteral("\\") : rest);
    }
    QString rest = path;
    rest.replace('/', '\\');
    return "Z:" + rest;
}

QString defaultFromWindows(const QString& windowsPath) {
    // Needs a letter, a colon and a separator, so C:file and \\server\share both give an empty
    // text.
    if (windowsPath.size() < 3 || windowsPath[1] != ':' ||
        (windowsPath[2] != '\\' && windowsPath[2] != '/')) {
        return {};
    }
    QString rest = windowsPath.mid(2);
    rest.replace('\\', '/');
    const QChar drive = windowsPath[0].toUpper();
    if (drive == 'Z') return QDir::cleanPath(rest);
    if (drive == 'C') {
        const QString driveC = simDriveC();
        return driveC.isEmpty() ? QString() : QDir::cleanPath(driveC + rest);
    }
    return {};
}

}  // namespace

QString toWindowsPath(const QString& nativePath) {
    // The lock is held while the conversion runs and is not recursive, so an installed function
    // must not call back into this interface.
    QMutexLocker lock(&seamMutex());
    return toWindowsSlot() ? toWindowsSlot()(nativePath) : defaultToWindows(nativePath);
}

QString fromWindowsPath(const QString& windowsPath) {
    QMutexLocker lock(&seamMutex());
    return fromWindowsSlot() ? fromWindowsSlot()(windowsPath) : defaultFromWindows(windowsPath);
}

// Both slots change under one lock, so a concurrent conversion never runs a half-assigned
// function.
void installWindowsPathMapping(PathConversion toWindows, PathConversion fromWindows) {
    QMutexLocker lock(&seamMutex());
    toWindowsSlot() = std::move(toWindows);
    fromWindowsSlot() = std::move(fromWindows);
}

}  // namespace zavro
