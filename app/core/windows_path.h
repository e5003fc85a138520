#pragma once

#include <QString>

#include <functional>

namespace zavro {

// Paths that pass to or from the runner are in Windows form (drive letters, "\"); the
// application's own file I/O uses native paths. On Windows both are the same; here the
// simulated machine maps C:\... to $ZAVRO_SIM_ROOT/drive_c/... and Z:\... to /....
// This belongs with the other platform seams of the application core; until it lands there,
// routing keeps this small one, and the core can install its own conversion through it.
class RoutingPathSeam {
public:
    using Convert = std::function<QString(const QString&)>;

    static QString toWindowsPath(const QString& nativePath);
    // An empty text when the Windows path has no native counterpart.
    static QString fromWindowsPath(const QString& windowsPath);

    // Replaces both conversions (null functions restore the defaults).
    static void install(Convert toWindows, Convert fromWindows);
};

}  // namespace zavro
