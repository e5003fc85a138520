/*
 * Copies the two geo databases that Xray reads from the program's bundled assets into the support
 * folder. The source is reached through AssetSource, so the copying does not depend on where
 * assets live. Each file is checked, loaded and written in its own round of the loop, with errors
 * turned into log lines.
 */
#include "app/routing/geo_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/core/console_log.h"
#include "app/core/windows_path.h"
#include "app/routing/routing_errors.h"

namespace zavro {

ProgramFolderAssets::ProgramFolderAssets(QString programDir)
    : m_dataDir(QDir(programDir).filePath("data")) {}

// applicationDirPath needs the Qt application object, so construct this one after it exists.
ProgramFolderAssets::ProgramFolderAssets()
    : ProgramFolderAssets(QCoreApplication::applicationDirPath()) {}

QByteArray ProgramFolderAssets::load(const QString& key) const {
    QFile file(QDir(m_dataDir).filePath(key));
    if (!file.open(QIODevice::ReadOnly)) {
        throw RoutingStateError("Unable to load asset: " + key + " (" + file.errorString() + ")");
    }
    return file.readAll();
}

void copyGeoFiles(const QString& supportFolder, const AssetSource& assets) {
    if (!QDir().mkpath(supportFolder)) {
        throw RoutingStateError("Cannot create folder " + toWindowsPath(supportFolder));
    }
    static const char* const kKeys[] = {"assets/xray/common/geoip.dat",
                                        "assets/xray/common/geosite.dat"};
    for (const char* keyText : kKeys) {
        const QString key = QString::fromLatin1(keyText);
        // "assets/xray/common/geoip.dat" becomes "geoip.dat": everything after the last slash.
        const QString name = key.mid(key.lastIndexOf('/') + 1);
        const QString target = QDir(supportFolder).filePath(name);
        const QString shownTarget = toWindowsPath(target);
        // The try sits inside the loop so that a failure with geoip.dat still lets geosite.dat be
        // copied.
        try {
            const QFileInfo info(target);
            // An empty file counts as absent. Opening with Truncate creates the file before any
            // byte is written, so a copy that stopped there is tried again on the next call.
            if (info.exists() && info.size() != 0) continue;
            const QByteArray bytes = assets.load(key);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                throw RoutingStateError("Cannot write " + shownTarget + ": " + file.errorString());
            }
            // QFile buffers writes, so a full disk may show up only at flush; checking the byte
            // count alone could miss it.
            if (file.write(bytes) != bytes.size() || !file.flush()) {
                throw RoutingStateError("Cannot write " + shownTarget + ": " + file.errorString());
            }
            file.close();
            consoleLine("📁 Copied " + name + " to " + shownTarget);
        } catch (const std::exception& error) {
            consoleLine(QStringLiteral("⚠️ Failed to copy geo file: ") +
                        QString::fromUtf8(error.what()));
        }
    }
}

}  // namespace zavro
