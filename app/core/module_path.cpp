/*
 * Asks the dynamic loader which module contains besideAppModule itself and joins that module's
 * folder with the name; a failed lookup yields the bare name.
 */
#include "app/core/module_path.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace zavro {

QString besideAppModule(const char* fileName) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideAppModule), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(fileName);
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QLatin1String(fileName);
}

}  // namespace zavro
