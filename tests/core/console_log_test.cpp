/*
 * Checks the text of a captured stack, the two-line report of a failure, and nested log captures.
 * A LogCapture takes the log from its construction to the end of its scope, so it has to exist
 * before the call whose output it checks.
 */
#include "app/core/console_log.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <stdexcept>

using namespace zavro;

namespace {

QCoro::Task<QString> stackInsideACoroutine() {
    co_return currentStack();
}

}  // namespace

TEST(ConsoleLog, StackNamesTheFunctionAndASourceRelativeFile) {
    // One stack is taken inside a coroutine and one in this plain function, because both must come
    // out in the same readable form.
    for (const QString& stack : {QCoro::waitFor(stackInsideACoroutine()), currentStack()}) {
        SCOPED_TRACE(stack.toStdString());
        EXPECT_TRUE(stack.startsWith(QStringLiteral("tests/core/console_log_test.cpp:")));
        EXPECT_FALSE(stack.contains(QStringLiteral("Frame")));
        // Mangled C++ names begin with _Z on Linux, so finding it would mean that a symbol was
        // printed undecoded.
        EXPECT_FALSE(stack.contains(QStringLiteral("_Z")));
    }
    EXPECT_TRUE(QCoro::waitFor(stackInsideACoroutine())
                    .endsWith(QStringLiteral("stackInsideACoroutine())")));
}

TEST(ConsoleLog, FailureIsTwoLinesWithStackFollowUp) {
    LogCapture capture;
    logFailure(QStringLiteral("🚨 Platform Error: "),
               std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("frame"));
    EXPECT_EQ(capture.lines(), QStringList({QStringLiteral("🚨 Platform Error: boom"),
                                            QStringLiteral("📍 Stack trace: frame")}));
}

TEST(ConsoleLog, CapturesNestAndRestore) {
    LogCapture outer;
    {
        LogCapture inner;
        devLog(QStringLiteral("HomePage"), QStringLiteral("inner"));
        ASSERT_EQ(inner.records().size(), 1);
        EXPECT_EQ(inner.records()[0].tag, QStringLiteral("HomePage"));
    }
    // The inner capture has ended, so this line must reach the outer one again.
    consoleLine(QStringLiteral("✅ outer"));
    EXPECT_EQ(outer.lines(), QStringList({QStringLiteral("✅ outer")}));
}
