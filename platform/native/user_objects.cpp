#include "platform/native/native_handles.h"

// Mutexes and the desktop's top-level windows. The layer's HWND is opaque and carries the
// system's value. RegisterTopLevelWindow and GetSimWindowState belong to the simulated machine's
// window list; on Windows the toolkit's own window is the runner's top-level window.
namespace zavro::win {

namespace {
::HWND Os(HWND window) { return reinterpret_cast<::HWND>(window); }
HWND Layer(::HWND window) { return reinterpret_cast<HWND>(window); }

struct Enumeration {
    WNDENUMPROC callback;
    LPARAM param;
};

BOOL CALLBACK Forward(::HWND window, ::LPARAM param) {
    const auto* enumeration = reinterpret_cast<const Enumeration*>(param);
    return enumeration->callback(Layer(window), enumeration->param);
}
}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name) {
    native::OsSecurityAttributes os(attributes);
    if (os.failed()) return nullptr;
    // The wrap keeps the last error (ERROR_ALREADY_EXISTS) of the creation.
    ::HANDLE mutex = ::CreateMutexW(os.get(), initialOwner, native::W(name));
    const ::DWORD error = ::GetLastError();
    if (mutex == nullptr) return nullptr;
    HANDLE wrapped = native::Wrap(mutex);
    ::SetLastError(error);
    return wrapped;
}

BOOL ReleaseMutex(HANDLE mutex) { return ::ReleaseMutex(native::Os(mutex)); }

BOOL SetWindowTextW(HWND window, LPCWSTR title) {
    return ::SetWindowTextW(Os(window), native::W(title));
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param) {
    Enumeration enumeration{callback, param};
    return ::EnumWindows(Forward, reinterpret_cast<::LPARAM>(&enumeration));
}

int GetClassNameW(HWND window, LPWSTR buffer, int maxCount) {
    return ::GetClassNameW(Os(window), native::W(buffer), maxCount);
}

int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount) {
    return ::GetWindowTextW(Os(window), native::W(buffer), maxCount);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    return native::WithOptional<::DWORD>(processId, [&](::DWORD* id) {
        return static_cast<DWORD>(::GetWindowThreadProcessId(Os(window), id));
    });
}

BOOL IsIconic(HWND window) { return ::IsIconic(Os(window)); }

BOOL IsWindowVisible(HWND window) { return ::IsWindowVisible(Os(window)); }

BOOL ShowWindow(HWND window, int command) { return ::ShowWindow(Os(window), command); }

BOOL BringWindowToTop(HWND window) { return ::BringWindowToTop(Os(window)); }

BOOL SetForegroundWindow(HWND window) { return ::SetForegroundWindow(Os(window)); }

HWND GetForegroundWindow() { return Layer(::GetForegroundWindow()); }

}  // namespace zavro::win
