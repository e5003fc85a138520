#include "app/api/backend_wire.h"

#include "app/core/console_log.h"

#include <atomic>
#include <mutex>

#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace zavro {

namespace {

struct WireModule {
    std::mutex mutex;
    QString path;
    bool failureTold = false;
    std::atomic<const BackendWire*> loaded{nullptr};
};

// Never destroyed: calls may still run on workers while the process exits.
WireModule& wireModule() {
    static auto& module = *new WireModule;
    return module;
}

// The module ships beside the app module; tests and tools run from other folders.
QString besideAppModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideAppModule), &info) == 0 || !info.dli_fname)
        return QString::fromLatin1(kBackendWireModule);
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + QLatin1Char('/') +
           QLatin1String(kBackendWireModule);
}

}  // namespace

const BackendWire* loadedBackendWire() {
    return wireModule().loaded.load(std::memory_order_acquire);
}

const BackendWire* loadBackendWire(QString* error) {
    WireModule& module = wireModule();
    std::lock_guard lock(module.mutex);
    if (const BackendWire* wire = module.loaded.load(std::memory_order_acquire)) return wire;
    QLibrary library(module.path.isEmpty() ? besideAppModule() : module.path);
    using Entry = const BackendWire* (*)();
    const auto entry = reinterpret_cast<Entry>(library.resolve(kBackendWireEntry));
    const BackendWire* wire = entry ? entry() : nullptr;
    if (!wire) {
        const QString reason =
            QStringLiteral("backend calls cannot be made: ") + library.errorString();
        if (!module.failureTold) {
            module.failureTold = true;
            consoleLine(QStringLiteral("⚠️ ") + reason);
        }
        if (error) *error = reason;
        return nullptr;
    }
    module.loaded.store(wire, std::memory_order_release);
    return wire;
}

void setBackendWireModulePath(const QString& path) {
    WireModule& module = wireModule();
    std::lock_guard lock(module.mutex);
    module.path = path;
}

}  // namespace zavro
