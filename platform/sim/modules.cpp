/*
 * Answers the Windows library calls either from built-in modules or from real shared libraries
 * opened with dlopen. An HMODULE here is a pointer to a ModuleObject, and the field set in it
 * decides how GetProcAddress, FreeLibrary and GetModuleFileNameW treat it. Names are first cut to
 * a lower-case file name, so a built-in wins over a file of that name in whatever folder the
 * caller gave. Built-in objects are shared for the life of the process, while each load of a real
 * library makes a new object that FreeLibrary deletes.
 */
#include "platform/win/modules.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/sim/builtin_modules.h"
#include "platform/sim/machine.h"

namespace zavro::win {

struct ModuleObject {
    void* dl = nullptr;   // dlopen handle of a real library
    std::string builtin;  // name of a built-in system library
};

namespace {

// Stands for the running program; its address serves as the handle and both fields stay empty.
ModuleObject programModule;

// "C:\Windows\System32\Foo.DLL" gives "foo.dll".
std::string lowerFileName(std::u16string_view path) {
    std::string name = WideToUtf8(path);
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

ModuleObject* builtinModule(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::string, ModuleObject> modules;
    if (!sim::isBuiltinModule(name)) return nullptr;
    // Threads of one process may load the same built-in module at once.
    const std::lock_guard lock(mutex);
    // A std::map keeps its elements in place when it grows, so handles given out earlier stay
    // valid.
    const auto [entry, added] = modules.try_emplace(name);
    // Set once: other threads read a module they were handed without the lock.
    if (added) entry->second.builtin = name;
    return &entry->second;
}

}  // namespace

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string_view path(fileName, WideLength(fileName));
    const std::string name = lowerFileName(path);
    // Taken before the built-in lookup, so a built-in can be made to fail too; the key uses the
    // lower-case name.
    if (const DWORD fault = sim::takeFault("LoadLibraryW:" + name)) {
        SetLastError(fault);
        return nullptr;
    }
    if (ModuleObject* builtin = builtinModule(name)) return builtin;

    std::filesystem::path host = sim::toHostPath(path);
    const bool bare = path.find_first_of(u"\\/") == std::u16string_view::npos;
    // A name without a folder is looked for in the system folder, not in the current one.
    if (bare) host = sim::toHostPath(std::u16string(sim::kSystemFolder) + u"\\" + WString(path));
    std::error_code ec;
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* dl = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    auto* module = new ModuleObject;
    module->dl = dl;
    return module;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName == nullptr) return &programModule;
    const std::string name = lowerFileName({moduleName, WideLength(moduleName)});
    // Libraries loaded from disk are not tracked by name, so they are not found here.
    if (ModuleObject* builtin = builtinModule(name)) return builtin;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (module == nullptr || procName == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (const DWORD fault = sim::takeFault(std::string("GetProcAddress:") + procName)) {
        SetLastError(fault);
        return nullptr;
    }
    void* proc = nullptr;
    if (!module->builtin.empty()) {
        proc = sim::builtinExport(module->builtin, procName);
    } else if (module->dl != nullptr) {
        proc = ::dlsym(module->dl, procName);
    }
    if (proc == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Built-in modules and the program handle are shared, so they are left alone and the call
    // still succeeds.
    if (module->dl != nullptr) {
        ::dlclose(module->dl);
        delete module;
    }
    return 1;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    std::error_code ec;
    std::filesystem::path host;
    if (module == nullptr || module == &programModule) {
        host = std::filesystem::read_symlink("/proc/self/exe", ec);
    } else if (module->dl != nullptr) {
        link_map* map = nullptr;
        if (::dlinfo(module->dl, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) host = map->l_name;
    }
    if (host.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    WString path = sim::toWindowsPath(host);
    if (module == nullptr || module == &programModule) {
        // The search starts at the last backslash, so "C:\a.b\tool" still gets ".exe".
        const std::size_t slash = path.find_last_of(u'\\');
        if (path.find(u'.', slash == WString::npos ? 0 : slash) == WString::npos) path += u".exe";
    }
    if (buffer == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The path is cut to size - 1 characters plus the terminator, and returning size tells the
    // caller it was cut.
    if (path.size() + 1 > size) {
        path.copy(buffer, size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    CopyToBuffer(path, buffer, size);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

}  // namespace zavro::win
