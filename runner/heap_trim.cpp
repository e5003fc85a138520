/*
 * Wraps glibc's malloc_trim and a one-shot Qt timer that calls it; without glibc, trimming does
 * nothing and reports false.
 */
#include "runner/heap_trim.h"

#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zavro::runner {

bool trimHeap() {
#if defined(__GLIBC__)
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}

void trimHeapAfter(std::chrono::milliseconds delay, QObject* context) {
    QTimer::singleShot(delay, context, [] { trimHeap(); });
}

}  // namespace zavro::runner
