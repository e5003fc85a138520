/*
 * Provides named mutexes and a table of top-level windows that separate processes can share.
 * Mutexes rest on flock locks on files under the simulated root. Windows are JSON records in the
 * machine state: changes go through sim::update, queries read a sim::snapshot, and an HWND is just
 * the record's id. A record counts only while the process that registered it is alive, so lookups
 * treat windows of ended processes as gone.
 */
#include "platform/win/user_objects.h"
#include "platform/win/dwm.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/sim/machine.h"
#include "platform/sim/process_identity.h"

namespace zavro::win {

namespace {

namespace fs = std::filesystem;
using sim::Json;

// A waiter retries at this interval, so it may notice a released mutex about 5 ms late.
constexpr auto kLockPoll = std::chrono::milliseconds(5);

// Existence: every handle holds a shared lock on <name>.exists. Ownership: the owner holds an
// exclusive lock on <name>.owner.
struct MutexObject : HandleObject {
    // Stays -1 for an unnamed mutex, as only the named branch of CreateMutexW opens it.
    int existFd = -1;
    int ownerFd = -1;
    bool owned = false;
    // Counts nested acquisitions by ownerThread; the file lock is dropped when it returns to 0.
    unsigned recursion = 0;
    std::thread::id ownerThread;

    // Closing the last descriptor of an open file also drops its flock, so destroying an owned
    // mutex frees it for other handles.
    ~MutexObject() override {
        if (ownerFd >= 0) ::close(ownerFd);
        if (existFd >= 0) ::close(existFd);
    }
    bool tryOwn() {
        // The owning thread only raises the count here, so two successful waits need two calls of
        // ReleaseMutex.
        if (owned && ownerThread == std::this_thread::get_id()) {
            ++recursion;
            return true;
        }
        // flock belongs to the open file, and each CreateMutexW call opens its own, so two handles
        // to one name compete even within a single process.
        if (::flock(ownerFd, LOCK_EX | LOCK_NB) != 0) return false;
        owned = true;
        recursion = 1;
        ownerThread = std::this_thread::get_id();
        return true;
    }
    DWORD wait(DWORD milliseconds) override {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Ownership is tried before the deadline is checked, so a wait of 0 ms still makes one
        // attempt. With INFINITE the deadline is ignored.
        while (!tryOwn()) {
            if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline)
                return WAIT_TIMEOUT;
            std::this_thread::sleep_for(kLockPoll);
        }
        return WAIT_OBJECT_0;
    }
};

HWND toHwnd(std::uint64_t id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }
std::uint64_t idOf(HWND w) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w));
}

// The start time goes along with the pid so that a reused pid can be told from the process that
// registered the window.
bool alive(const Json& w) { return sim::processAlive(w.value("pid", 0), w.value("start", "")); }

// Runs `fn` on the window's record; FALSE with ERROR_INVALID_HANDLE when it is gone.
template <class Fn>
BOOL withWindow(HWND window, Fn&& fn) {
    const std::uint64_t id = idOf(window);
    const bool found = sim::update([&](Json& state) {
        for (Json& w : sim::section(state, "windows"))
            if (w.value("id", std::uint64_t{0}) == id && alive(w)) {
                // w refers into the state being updated, so whatever fn changes in it becomes part
                // of the update. The state is passed too, for callers that need counters or
                // machine-wide fields.
                fn(state, w);
                return true;
            }
        return false;
    });
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

Json findWindow(HWND window) {
    const std::uint64_t id = idOf(window);
    for (const Json& w : sim::snapshot().value("windows", Json::array()))
        if (w.value("id", std::uint64_t{0}) == id && alive(w)) return w;
    // Becomes a JSON null, which callers test with is_null. A found record is returned as a copy,
    // so changing it would not change the machine.
    return nullptr;
}

int copyOut(const std::string& utf8, LPWSTR buffer, int maxCount) {
    if (!buffer || maxCount <= 0) return 0;
    WString text = Utf8ToWide(utf8);
    // One place is kept for the closing NUL: Hello with maxCount 4 is stored as Hel plus NUL, and
    // 3 is returned.
    if (int(text.size()) > maxCount - 1) text.resize(size_t(maxCount - 1));
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return int(text.size());
}

void raise(Json& state, Json& w) {
    // z comes from the counter that new windows also draw from, and EnumWindows sorts by it.
    // raiseCount belongs to this window alone and starts at 0, so its first raise makes it 1.
    w["z"] = sim::nextCounter(state, "windowZ", 1);
    w["raiseCount"] = w.value("raiseCount", std::uint64_t{0}) + 1;
}

}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name) {
    if (DWORD fault = sim::takeFault("CreateMutexW")) {
        SetLastError(fault);
        return nullptr;
    }
    // Held by a unique_ptr so that the early return below closes whichever descriptor did open.
    auto mutex = std::make_unique<MutexObject>();
    bool existed = false;
    if (name && *name) {
        const fs::path dir = sim::root() / "mutexes";
        std::error_code ec;
        fs::create_directories(dir, ec);
        const std::string base = sim::escapeFileName(WideToUtf8(WString(name, WideLength(name))));
        // The files stay on disk after the handles close, so finding one proves nothing; whether
        // the mutex exists is decided by the lock taken on it.
        mutex->existFd =
            ::open((dir / (base + ".exists")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        mutex->ownerFd =
            ::open((dir / (base + ".owner")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (mutex->existFd < 0 || mutex->ownerFd < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // Nobody else holds it when an exclusive lock is free.
        existed = ::flock(mutex->existFd, LOCK_EX | LOCK_NB) != 0;
        ::flock(mutex->existFd, LOCK_SH);
    } else {
        // An unnamed mutex cannot be opened by name, so it needs no existence file. The memory
        // file merely gives flock something to lock.
        mutex->ownerFd = ::memfd_create("zavro-mutex", MFD_CLOEXEC);
    }
    // A mutex that already existed is not acquired here even if initialOwner is set; the caller
    // has to wait on the handle.
    if (initialOwner && !existed) mutex->tryOwn();
    // ERROR_ALREADY_EXISTS accompanies a valid handle, so callers must read the last error even on
    // success.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return mutex.release();
}

BOOL ReleaseMutex(HANDLE handle) {
    // A null handle or one of another kind gives nullptr here and ends in ERROR_INVALID_HANDLE.
    auto* mutex = dynamic_cast<MutexObject*>(handle);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!mutex->owned || mutex->ownerThread != std::this_thread::get_id()) {
        SetLastError(288);  // ERROR_NOT_OWNER
        return 0;
    }
    // After two acquisitions the first release leaves the count at 1 and keeps the lock; the
    // second reaches 0 and frees it.
    if (--mutex->recursion == 0) {
        mutex->owned = false;
        ::flock(mutex->ownerFd, LOCK_UN);
    }
    return 1;
}

HWND RegisterTopLevelWindow(LPCWSTR className, LPCWSTR title) {
    if (DWORD fault = sim::takeFault("RegisterTopLevelWindow")) {
        SetLastError(fault);
        return nullptr;
    }
    const pid_t pid = ::getpid();
    const std::string start = sim::processStartTime(pid);
    const std::uint64_t id = sim::update([&](Json& state) {
        Json& windows = sim::section(state, "windows");
        Json kept = Json::array();
        // A process that ends without unregistering leaves its records behind, so each
        // registration and unregistration drops the dead ones.
        for (const Json& w : windows)
            if (alive(w)) kept.push_back(w);
        const std::uint64_t newId = sim::nextCounter(state, "windowId", 0x10010);
        kept.push_back({{"id", newId},
                        {"pid", pid},
                        {"start", start},
                        {"className", className ? WideToUtf8(className) : ""},
                        {"title", title ? WideToUtf8(title) : ""},
                        {"visible", true},
                        {"minimized", false},
                        {"raiseCount", 0},
                        {"z", sim::nextCounter(state, "windowZ", 1)}});
        windows = std::move(kept);
        return newId;
    });
    return toHwnd(id);
}

void UnregisterTopLevelWindow(HWND window) {
    const std::uint64_t id = idOf(window);
    sim::update([&](Json& state) {
        Json& windows = sim::section(state, "windows");
        Json kept = Json::array();
        for (const Json& w : windows)
            if (w.value("id", std::uint64_t{0}) != id && alive(w)) kept.push_back(w);
        windows = std::move(kept);
        // Zero stands for no foreground window, which GetForegroundWindow reports as null.
        if (state.value("foregroundWindow", std::uint64_t{0}) == id) state["foregroundWindow"] = 0;
    });
}

BOOL SetWindowTextW(HWND window, LPCWSTR title) {
    return withWindow(window, [&](Json&, Json& w) { w["title"] = title ? WideToUtf8(title) : ""; });
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) {
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The callback runs on a copied list, outside any state update, so it can call the other
    // window functions. Windows changed meanwhile are still visited in the old order.
    std::vector<Json> windows;
    for (const Json& w : sim::snapshot().value("windows", Json::array()))
        if (alive(w)) windows.push_back(w);
    // The highest z comes first, so windows with z 3, 9 and 5 are visited as 9, 5, 3.
    std::sort(windows.begin(), windows.end(), [](const Json& a, const Json& b) {
        return a.value("z", std::uint64_t{0}) > b.value("z", std::uint64_t{0});
    });
    for (const Json& w : windows)
        if (!callback(toHwnd(w.value("id", std::uint64_t{0})), param)) break;
    return 1;
}

int GetClassNameW(HWND window, LPWSTR buffer, int maxCount) {
    const Json w = findWindow(window);
    if (w.is_null()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return copyOut(w.value("className", ""), buffer, maxCount);
}

int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount) {
    const Json w = findWindow(window);
    if (w.is_null()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return copyOut(w.value("title", ""), buffer, maxCount);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    const Json w = findWindow(window);
    if (w.is_null()) return 0;
    if (processId) *processId = w.value("pid", DWORD{0});
    // Records hold no thread id, so the pid serves as the return value as well.
    return w.value("pid", DWORD{0});
}

BOOL IsIconic(HWND window) {
    const Json w = findWindow(window);
    return !w.is_null() && w.value("minimized", false);
}

BOOL IsWindowVisible(HWND window) {
    const Json w = findWindow(window);
    return !w.is_null() && w.value("visible", false);
}

BOOL ShowWindow(HWND window, int command) {
    bool wasVisible = false;
    withWindow(window, [&](Json& state, Json& w) {
        // Read before the switch changes it, because the result is the earlier visibility, not
        // success. A window that is gone also gives 0.
        wasVisible = w.value("visible", false);
        switch (command) {
            case 0:  // SW_HIDE
                w["visible"] = false;
                break;
            case SW_MINIMIZE:
                w["visible"] = true;
                w["minimized"] = true;
                break;
            case 1:  // SW_SHOWNORMAL
                w["visible"] = true;
                w["minimized"] = false;
                break;
            case SW_RESTORE:
                w["visible"] = true;
                w["minimized"] = false;
                // Among the commands here only restoring also moves the window to a new z.
                raise(state, w);
                break;
            // Other commands just show the window; a minimized one stays minimized.
            default:
                w["visible"] = true;
                break;
        }
    });
    return wasVisible;
}

BOOL BringWindowToTop(HWND window) {
    return withWindow(window, [&](Json& state, Json& w) { raise(state, w); });
}

BOOL SetForegroundWindow(HWND window) {
    return withWindow(window, [&](Json& state, Json& w) {
        raise(state, w);
        // The foreground is a single id for the whole machine, so setting it replaces the previous
        // window without touching that window's record.
        state["foregroundWindow"] = w.value("id", std::uint64_t{0});
    });
}

HWND GetForegroundWindow() {
    const Json state = sim::snapshot();
    const std::uint64_t id = state.value("foregroundWindow", std::uint64_t{0});
    // The stored id can outlive its window when the owning process ends without unregistering,
    // hence the lookup before it is returned.
    return id && !findWindow(toHwnd(id)).is_null() ? toHwnd(id) : nullptr;
}

SimWindowState GetSimWindowState(HWND window) {
    SimWindowState s;
    const Json w = findWindow(window);
    if (w.is_null()) return s;
    s.exists = true;
    s.visible = w.value("visible", false);
    s.minimized = w.value("minimized", false);
    s.raiseCount = w.value("raiseCount", std::uint64_t{0});
    // -1 means the attribute was never set; DwmSetWindowAttribute stores 0 or 1.
    s.immersiveDarkMode = w.value("immersiveDarkMode", -1);
    s.foreground = sim::snapshot().value("foregroundWindow", std::uint64_t{0}) == idOf(window);
    return s;
}

HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size) {
    if (attribute != DWMWA_USE_IMMERSIVE_DARK_MODE || !value || size != sizeof(BOOL))
        return E_INVALIDARG;
    const BOOL dark = *static_cast<const BOOL*>(value);
    // Any nonzero BOOL is stored as 1. A window that is gone gives E_INVALIDARG, just as a wrong
    // attribute or size does.
    if (!withWindow(window, [&](Json&, Json& w) { w["immersiveDarkMode"] = dark ? 1 : 0; }))
        return E_INVALIDARG;
    return S_OK;
}

}  // namespace zavro::win
