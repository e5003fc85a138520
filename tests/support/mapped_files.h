#pragma once

// Which font files a process has loaded: a face the toolkit opens maps its file.

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace zavro::testing {

// Font files that hold a glyph for "中", as fontconfig lists them.
inline QStringList cjkFaceFiles() {
    QProcess list;
    list.start(QStringLiteral("fc-list"), {QStringLiteral(":charset=4e2d"), QStringLiteral("file")});
    if (!list.waitForFinished(10'000)) return {};
    QStringList files;
    for (QString line : QString::fromUtf8(list.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.endsWith(QLatin1Char(':'))) line.chop(1);
        if (!line.isEmpty()) files << line;
    }
    return files;
}

// The ones of `files` this process has mapped.
inline QStringList mappedFiles(const QStringList& files) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {};
    const QString text = QString::fromUtf8(maps.readAll());
    QStringList found;
    for (const QString& file : files)
        if (text.contains(file)) found << file;
    return found;
}

}  // namespace zavro::testing
