/*
 * Loads the gRPC module once and publishes its entry table through an atomic pointer, so later
 * lookups take no lock. A mutex serialises the load, the path override and the once-only console
 * line. A failed attempt stores no table, which leaves the next call free to try again.
 */
#include "app/api/backend_wire.h"

#include "app/core/console_log.h"
#include "app/core/module_path.h"

#include <atomic>
#include <mutex>

#include <QLibrary>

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

}  // namespace

const BackendWire* loadedBackendWire() {
    return wireModule().loaded.load(std::memory_order_acquire);
}

const BackendWire* loadBackendWire(QString* error) {
    WireModule& module = wireModule();
    std::lock_guard lock(module.mutex);
    // Checked under the lock, so a thread that waited for another's load takes that result.
    if (const BackendWire* wire = module.loaded.load(std::memory_order_acquire)) return wire;
    // QLibrary does not unload in its destructor, so the table outlives this local object.
    QLibrary library(module.path.isEmpty() ? besideAppModule(kBackendWireModule) : module.path);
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
