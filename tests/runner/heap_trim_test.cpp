#include <gtest/gtest.h>

#include <QFile>
#include <QObject>
#include <QTest>

#include <cstdlib>
#include <vector>

#include "runner/heap_trim.h"

namespace zavro::runner {
namespace {

using namespace std::chrono_literals;

// Resident kilobytes of the main thread's heap.
long heapResidentKiB() {
    QFile smaps("/proc/self/smaps");
    if (!smaps.open(QIODevice::ReadOnly)) return -1;
    bool inHeap = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        if (line.contains(" rw-p ") || line.contains(" r--p ") || line.contains(" r-xp ") ||
            line.contains(" ---p "))
            inHeap = line.trimmed().endsWith("[heap]");
        else if (inHeap && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// A start-up's burst leaves freed blocks between ones still in use: the heap cannot shrink from
// its top, and the pages stay with the process until the trim after the start hands them back.
TEST(HeapTrimTest, PagesFreedByTheStartGoBackOnceItSettled) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's allocator takes the place of glibc's heap";
#endif
    constexpr int kBlocks = 256;
    constexpr size_t kBlock = 64 * 1024;  // under the allocator's own mmap threshold
    std::vector<void*> freed;
    std::vector<void*> kept;
    for (int i = 0; i < kBlocks; ++i) {
        auto* block = static_cast<char*>(std::malloc(kBlock));
        for (size_t at = 0; at < kBlock; at += 4096) block[at] = 1;
        freed.push_back(block);
        kept.push_back(std::malloc(kBlock));  // from the heap's top, as the freed ones
    }
    for (void* block : freed) std::free(block);
    const long before = heapResidentKiB();
    ASSERT_GT(before, kBlocks * 60);

    QObject context;
    trimHeapAfter(10ms, &context);
    QTest::qWait(5);
    EXPECT_GT(heapResidentKiB(), kBlocks * 60) << "trimmed before the start settled";
    QTest::qWait(100);
    EXPECT_LT(heapResidentKiB(), before - kBlocks * 40);
    for (void* keeper : kept) std::free(keeper);
}

}  // namespace
}  // namespace zavro::runner
