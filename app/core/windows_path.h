#pragma once

#include <QString>

#include <functional>

namespace zavro {

// Paths that pass to or from the runner are in Windows form (drive letters, "\"); the
// application's own file I/O uses native paths. On Windows both are the same; here the
// simulated machine maps C:\... to $ZAVRO_SIM_ROOT/drive_c/... and Z:\... to /....
using PathConversion = std::function<QString(const QString&)>;

QString toWindowsPath(const QString& nativePath);
// An empty text when the Windows path has no native counterpart.
QString fromWindowsPath(const QString& windowsPath);

// Replaces both conversions (null functions restore the defaults).
void installWindowsPathMapping(PathConversion toWindows, PathConversion fromWindows);

}  // namespace zavro
