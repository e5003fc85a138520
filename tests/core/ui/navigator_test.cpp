/*
 * Drives a Navigator through pages, dialogs and bottom sheets and checks when a route closes and
 * what it answers. Each test hands the route's task to record(), which appends the answer to
 * results once the route closes, so the vector shows both the values and the order of closing. A
 * route closed without a value answers an invalid QVariant. Mouse input goes to the content's
 * parent widget, the frame that holds the scrim and the drag handle, while Escape goes to the
 * navigator itself.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include "app/core/ui/navigator.h"

namespace zavro::ui {
namespace {

// QCoro tasks start at once, so the route is already being awaited when this returns. The out
// vector must outlive the wait.
QCoro::Task<void> record(QCoro::Task<QVariant> route, std::vector<QVariant>* out) {
    out->push_back(co_await std::move(route));
}

class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        navigator = std::make_unique<Navigator>();
        navigator->resize(530, 810);
        navigator->setHome(new QLabel("home"));
        navigator->show();
    }
    std::unique_ptr<Navigator> navigator;
    // Destroyed before navigator, as members go in reverse order. A dying navigator still answers
    // its open routes into this vector, so a test closes its routes, or resets the navigator,
    // before it ends.
    std::vector<QVariant> results;
};

TEST_F(NavigatorTest, PushedPageAnswersThePoppedValue) {
    auto* page = new QLabel("page");
    auto task = record(navigator->push(page), &results);
    EXPECT_EQ(navigator->topContent(), page);
    EXPECT_EQ(Navigator::of(page), navigator.get());
    EXPECT_FALSE(navigator->home()->isVisible());  // covered by the page
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(navigator->pop(42));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].toInt(), 42);
    EXPECT_TRUE(navigator->home()->isVisible());
    // With just the home left, pop() reports false and removes nothing.
    EXPECT_FALSE(navigator->pop());  // the home stays
}

TEST_F(NavigatorTest, ClosingALowerRouteClosesThoseAboveWithNull) {
    auto* page = new QLabel("page");
    auto a = record(navigator->push(page), &results);
    auto b = record(navigator->showDialog(new QLabel("dialog")), &results);
    auto c = record(navigator->showBottomSheet(new QLabel("sheet")), &results);
    EXPECT_EQ(navigator->routeCount(), 3);
    // Routes are counted from the bottom without the home: page 0, dialog 1, sheet 2.
    EXPECT_EQ(navigator->routeKind(1), RouteKind::dialog);
    // The value goes to the named route alone; the sheet and the dialog above it are closed first
    // and answer null.
    EXPECT_TRUE(navigator->popRoute(page, QStringLiteral("done")));
    EXPECT_EQ(navigator->routeCount(), 0);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(results[0].isValid());  // the sheet, top first
    EXPECT_FALSE(results[1].isValid());
    EXPECT_EQ(results[2].toString(), "done");
}

TEST_F(NavigatorTest, DismissibleDialogClosesOnScrimAndEscapeOthersDoNot) {
    auto* content = new QLabel("confirm");
    auto a = record(navigator->showDialog(content, {.dismissible = false}), &results);
    QWidget* frame = content->parentWidget();
    // A point 3 pixels from the frame's corner lies outside the content, so the click lands on the
    // scrim.
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(3, 3));
    QTest::keyClick(navigator.get(), Qt::Key_Escape);
    EXPECT_TRUE(results.empty());
    // A dialog that ignores scrim and Escape can still be closed by code, with a value.
    navigator->pop(true);
    auto* other = new QLabel("info");
    auto b = record(navigator->showDialog(other), &results);
    QTest::mouseClick(other->parentWidget(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].toBool());
    EXPECT_FALSE(results[1].isValid());
}

// A dialog whose content grows after it opened (an error line shown) is made tall enough for it.
TEST_F(NavigatorTest, DialogFollowsItsContentsHeight) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addWidget(new QLabel("Pick one"));
    auto* error = new QLabel("Could not update devices.\nTry again.");
    // A hidden widget takes no room in the layout, so the dialog opens at the height of the first
    // label alone.
    error->hide();
    column->addWidget(error);
    auto a = record(navigator->showDialog(content), &results);
    const int before = content->height();
    error->show();
    // Showing the label merely posts a layout request; the height changes when the event is
    // delivered here.
    QCoreApplication::processEvents();
    EXPECT_GT(content->height(), before);
    EXPECT_GE(content->height(), content->sizeHint().height());
    navigator->pop();
}

TEST_F(NavigatorTest, DraggableSheetClosesWhenDraggedFarEnoughAndSpringsBackOtherwise) {
    auto* content = new QLabel("sheet");
    content->setMinimumHeight(200);
    auto a = record(navigator->showBottomSheet(content, {.draggable = true}), &results);
    QWidget* frame = content->parentWidget();
    // The middle of the 530-pixel width, 12 pixels above the content: the strip of the frame that
    // holds the grip.
    const QPoint handle(265, content->geometry().top() - 12);
    const QRect before = content->geometry();
    QTest::mousePress(frame, Qt::LeftButton, {}, handle);
    // A 20-pixel drag is too short to close the sheet, and the content must be back in place right
    // after the release. The 150-pixel drag below is far enough.
    QTest::mouseMove(frame, handle + QPoint(0, 20));
    QTest::mouseRelease(frame, Qt::LeftButton, {}, handle + QPoint(0, 20));
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(content->geometry(), before);
    QTest::mousePress(frame, Qt::LeftButton, {}, handle);
    QTest::mouseMove(frame, handle + QPoint(0, 150));
    QTest::mouseRelease(frame, Qt::LeftButton, {}, handle + QPoint(0, 150));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].isValid());
}

// A sheet that paints its own surface and grip: no strip above it, its top strip drags it.
TEST_F(NavigatorTest, SheetWithItsOwnSurfaceDragsByItsTopStrip) {
    auto* content = new QLabel("sheet");
    content->setMinimumHeight(200);
    auto a = record(
        navigator->showBottomSheet(
            content, {.dismissible = false, .draggable = true, .transparentBackground = true}),
        &results);
    QWidget* frame = content->parentWidget();
    // Six pixels inside the content, unlike the handle above, yet the events are still sent to the
    // frame.
    const QPoint top(265, content->geometry().top() + 6);
    QTest::mousePress(frame, Qt::LeftButton, {}, top);
    QTest::mouseMove(frame, top + QPoint(0, 150));
    QTest::mouseRelease(frame, Qt::LeftButton, {}, top + QPoint(0, 150));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].isValid());
}

TEST_F(NavigatorTest, DestroyedNavigatorAnswersOpenRoutesWithNull) {
    auto a = record(navigator->push(new QLabel("page")), &results);
    // The answer must arrive during the destruction itself, since no event loop runs before the
    // check.
    navigator.reset();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].isValid());
}

}  // namespace
}  // namespace zavro::ui
