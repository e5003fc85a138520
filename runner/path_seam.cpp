/*
 * Gives the application a pair of lambdas that convert a path between the host's form and the
 * Windows form, each going through std::filesystem::path.
 */
#include "runner/path_seam.h"

#include <QString>

#include <filesystem>

#include "app/core/windows_path.h"
#include "platform/win/paths.h"

namespace zavro::runner {

void InstallMachinePathMapping() {
    installWindowsPathMapping(
        [](const QString& nativePath) {
            // toStdString encodes as UTF-8, while the Windows side stays UTF-16.
            const std::filesystem::path host(nativePath.toStdString());
            return QString::fromStdU16String(win::HostPathToWindows(host));
        },
        [](const QString& windowsPath) {
            const std::filesystem::path host = win::WindowsPathToHost(windowsPath.toStdU16String());
            return QString::fromStdString(host.string());
        });
}

}  // namespace zavro::runner
