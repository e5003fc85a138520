/*
 * Launches files through the shell, copying the request into the system's record and the results
 * back into the caller's.
 */
#include "platform/native/native_handles.h"

#include <shellapi.h>

namespace zavro::win {

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (info == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::SHELLEXECUTEINFOW os{};
    os.cbSize = sizeof os;
    os.fMask = info->fMask;
    os.hwnd = static_cast<::HWND>(info->hwnd);
    os.lpVerb = native::W(info->lpVerb);
    os.lpFile = native::W(info->lpFile);
    os.lpParameters = native::W(info->lpParameters);
    os.lpDirectory = native::W(info->lpDirectory);
    os.nShow = info->nShow;
    const BOOL ok = ::ShellExecuteExW(&os);
    info->hInstApp = os.hInstApp;
    // The system sets hProcess only when fMask holds SEE_MASK_NOCLOSEPROCESS and a process was
    // started; the caller then owns the wrapped handle.
    info->hProcess = os.hProcess != nullptr ? native::Wrap(os.hProcess) : nullptr;
    return ok;
}

}  // namespace zavro::win
