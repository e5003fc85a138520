#pragma once

// One runner per user logon: the first instance holds a named mutex for its lifetime; a second
// start brings the first instance's window forward and ends. Runs before any Qt object exists.

#include <chrono>

#include "platform/win/user_objects.h"

namespace zavro::runner {

inline constexpr char16_t kSingleInstanceMutex[] = u"Local\\ZavroVpnSingleInstance";
// The main window's class, by which a second start finds the first instance.
inline constexpr char16_t kRunnerWindowClass[] = u"APP_RUNNER_WIN32_WINDOW";

struct SingleInstanceTimings {
    // Rounds of the window search and the pause between them (about 3 s in all).
    int searchRounds = 30;
    std::chrono::milliseconds searchPause{100};
};

// Stores the first window of the runner's class whose title holds "Zavro VPN" or "Завро VPN"
// into *(HWND*)found and stops the enumeration.
win::BOOL FindExistingWindowCallback(win::HWND window, win::LPARAM found);

// Shows (restoring a minimised one), raises and focuses the first instance's window once found;
// gives up after the rounds.
void ActivateExistingWindow(const SingleInstanceTimings& timings);

// The mutex held by the first instance, closed with the object.
class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True for the first instance (also when the mutex cannot be created at all). False when
    // another instance holds it: its window was activated and the caller ends with 0.
    bool Claim(const SingleInstanceTimings& timings = {});

private:
    win::HANDLE m_mutex = nullptr;
};

}  // namespace zavro::runner
