/*
 * Lets one instance run by holding a named mutex. A later start finds the mutex already there,
 * looks for the first instance's window by class and title, brings it forward and gives up its own
 * handle.
 */
#include "runner/single_instance.h"

#include <string_view>
#include <thread>

namespace zavro::runner {

win::BOOL FindExistingWindowCallback(win::HWND window, win::LPARAM found) {
    win::WCHAR text[256] = {};
    const int classLength = win::GetClassNameW(window, text, 256);
    if (classLength <= 0 || std::u16string_view(text, classLength) != kRunnerWindowClass) return 1;
    const int titleLength = win::GetWindowTextW(window, text, 256);
    const std::u16string_view title(text, titleLength > 0 ? titleLength : 0);
    if (title.find(u"Zavro VPN") == title.npos && title.find(u"Завро VPN") == title.npos) return 1;
    *reinterpret_cast<win::HWND*>(found) = window;
    // Returning 0 stops the enumeration at the first match; the 1 returned above moves on to the
    // next window.
    return 0;
}

void ActivateExistingWindow(const SingleInstanceTimings& timings) {
    win::HWND found = nullptr;
    // Pauses only between rounds: 3 rounds without a match sleep twice.
    for (int round = 0; round < timings.searchRounds && !found; ++round) {
        if (round > 0) std::this_thread::sleep_for(timings.searchPause);
        win::EnumWindows(FindExistingWindowCallback, reinterpret_cast<win::LPARAM>(&found));
    }
    if (!found) return;
    win::ShowWindow(found, win::IsIconic(found) ? win::SW_RESTORE : win::SW_SHOW);
    win::BringWindowToTop(found);
    win::SetForegroundWindow(found);
}

SingleInstance::~SingleInstance() {
    if (m_mutex) win::CloseHandle(m_mutex);
}

bool SingleInstance::Claim(const SingleInstanceTimings& timings) {
    m_mutex = win::CreateMutexW(nullptr, 1, kSingleInstanceMutex);
    // If no mutex could be created, the claim still succeeds. GetLastError must directly follow
    // CreateMutexW, before another call can replace its value.
    if (!m_mutex || win::GetLastError() != win::ERROR_ALREADY_EXISTS) return true;
    ActivateExistingWindow(timings);
    win::CloseHandle(m_mutex);
    m_mutex = nullptr;
    return false;
}

}  // namespace zavro::runner
