/*
 * Chooses the process's console and ties COM initialisation to an object's lifetime.
 */
#include "runner/process_start.h"

#include "platform/win/console.h"

namespace zavro::runner {

void AttachDebugConsole() {
    if (win::AttachConsole(win::ATTACH_PARENT_PROCESS)) return;
    if (win::IsDebuggerPresent()) CreateDebugConsole();
}

void CreateDebugConsole() {
    if (win::AllocConsole()) win::ReopenStandardStreamsOnConsole();
}

ComApartment::ComApartment() {
    // S_FALSE (already initialised the same way) also needs its CoUninitialize.
    const win::HRESULT result = win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
    // Any other result, such as RPC_E_CHANGED_MODE, took no reference, so the destructor must not
    // release one.
    m_initialised = result == win::S_OK || result == win::S_FALSE;
}

ComApartment::~ComApartment() {
    if (m_initialised) win::CoUninitialize();
}

}  // namespace zavro::runner
