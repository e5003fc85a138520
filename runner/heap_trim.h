#pragma once

// Handing the allocator's free pages back to the system once the start-up is over.

#include <chrono>

class QObject;

namespace zavro::runner {

// Time from the event loop's start until the start-up's work (first frame, session restore,
// version policy, core prewarm) has settled.
inline constexpr std::chrono::milliseconds kStartSettled{2'000};

// Hands the free pages back now; true when any went back. glibc keeps what a burst of
// allocations freed (the heap's top, whole pages inside it, each thread's arena) until asked;
// other allocators give them back themselves.
bool trimHeap();

// Calls trimHeap once, `delay` after the event loop runs, unless `context` is gone by then.
void trimHeapAfter(std::chrono::milliseconds delay, QObject* context);

}  // namespace zavro::runner
