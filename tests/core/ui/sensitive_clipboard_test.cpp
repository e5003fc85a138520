// The recovery phrase's copy: Windows' history, cloud and monitor formats ride along, and the
// clipboard is cleared after a minute only while it still holds our copy.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "app/core/async_kit.h"
#include "app/core/ui/sensitive_clipboard.h"

namespace zavro::ui {
namespace {

using namespace std::chrono_literals;

QString board() { return QGuiApplication::clipboard()->text(); }

TEST(SensitiveClipboard, CopyCarriesTheExclusionFormats) {
    ManualClock clock;
    SensitiveClipboard clipboard(clock);
    clipboard.copy("1. abandon  2. ability");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "1. abandon  2. ability");
    // History and cloud upload say no with a zero DWORD; the monitor exclusion is a presence.
    for (const char* format :
         {kExcludeFromMonitorsMime, kClipboardHistoryMime, kCloudClipboardMime}) {
        SCOPED_TRACE(format);
        EXPECT_TRUE(data->hasFormat(QString::fromLatin1(format)));
        EXPECT_EQ(data->data(QString::fromLatin1(format)), QByteArray(4, '\0'));
    }
    EXPECT_TRUE(
        QString::fromLatin1(kClipboardHistoryMime).endsWith("\"CanIncludeInClipboardHistory\""));
}

TEST(SensitiveClipboard, ClearedAfterAMinuteOnlyWhileUnchanged) {
    struct Case {
        const char* name;
        // What happens 30 s after our copy; empty: nothing.
        std::function<void(SensitiveClipboard&)> meanwhile;
        QString at60s;  // the clipboard's text a minute after our first copy
        QString at90s;  // and half a minute later
    };
    const Case cases[] = {
        {"left alone", {}, "", ""},
        {"the user copied something else",
         [](SensitiveClipboard&) { QGuiApplication::clipboard()->setText("their own text"); },
         "their own text", "their own text"},
        {"copied again: the minute starts anew",
         [](SensitiveClipboard& c) { c.copy("second secret"); }, "second secret", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        SensitiveClipboard clipboard(clock);
        clipboard.copy("first secret");
        clock.advance(30s);
        if (c.meanwhile) c.meanwhile(clipboard);
        clock.advance(29s);
        EXPECT_NE(board(), "");  // nothing is cleared early
        clock.advance(1s);
        EXPECT_EQ(board(), c.at60s);
        clock.advance(30s);
        EXPECT_EQ(board(), c.at90s);
        EXPECT_FALSE(clipboard.clearPending());
    }
}

}  // namespace
}  // namespace zavro::ui
