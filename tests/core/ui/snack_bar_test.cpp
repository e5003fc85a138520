/*
 * Queues texts on a SnackBarHost and moves a ManualClock by hand, so each switch is checked to the
 * millisecond without real waiting. The clock is declared before the window and is therefore
 * destroyed after it.
 */
#include <gtest/gtest.h>

#include <QLabel>

#include "app/core/async_kit.h"
#include "app/core/ui/snack_bar_host.h"

namespace zavro::ui {
namespace {

using namespace std::chrono_literals;

TEST(SnackBarHost, ShowsOneAtATimeForItsDurationInQueueOrder) {
    ManualClock clock;
    QWidget window;
    window.resize(530, 810);
    auto* host = new SnackBarHost(&window, clock);
    host->show("first", SnackDurations::failure);
    host->show("second", SnackDurations::payment);
    host->show("third", SnackDurations::homeResult);
    EXPECT_EQ(host->currentText(), "first");
    EXPECT_EQ(host->queuedCount(), 2);
    clock.advance(3999ms);
    EXPECT_EQ(host->currentText(), "first");
    // A duration runs from the moment its text appears, not from show(): 4000 ms for the first,
    // then 2000 and 3000 for the two queued behind it.
    clock.advance(1ms);
    EXPECT_EQ(host->currentText(), "second");
    clock.advance(2000ms);
    EXPECT_EQ(host->currentText(), "third");
    clock.advance(3000ms);
    EXPECT_FALSE(host->isShowing());
    EXPECT_EQ(SnackBarHost::of(&window), host);
}

TEST(SnackBarHost, HideCurrentShowsTheNextAndItsOwnTimer) {
    ManualClock clock;
    QWidget window;
    auto* host = new SnackBarHost(&window, clock);
    host->show("one");
    host->show("two", 2s);
    clock.advance(1s);
    host->hideCurrent();
    EXPECT_EQ(host->currentText(), "two");
    clock.advance(1999ms);  // the first one's timer is gone
    EXPECT_EQ(host->currentText(), "two");
    // "two" came up at 1 s, so its own 2 s end at 3 s.
    clock.advance(1ms);
    EXPECT_FALSE(host->isShowing());
    host->show("three");
    host->show("four");
    // Hiding alone would bring up "four"; clear() drops the queue as well.
    host->clear();
    EXPECT_FALSE(host->isShowing());
    EXPECT_EQ(host->queuedCount(), 0);
}

TEST(SnackBarHost, MarkupIsShownAsText) {
    ManualClock clock;
    QWidget window;
    auto* host = new SnackBarHost(&window, clock);
    host->show("<b>bold</b> <a href='x'>link</a>");
    auto* label = host->findChild<QLabel*>("snack_bar_text");
    ASSERT_TRUE(label);
    // QLabel's default, AutoText, would render this string as rich text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>bold</b> <a href='x'>link</a>");
}

}  // namespace
}  // namespace zavro::ui
