// The main window follows a change of the screen's scale and of the application font: it keeps
// its size in logical units (the window policy fixes it there) and draws again at the new scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <private/qhighdpiscaling_p.h>
#include <qpa/qwindowsysteminterface.h>

#include "app/shell/qt_window_platform.h"
#include "app/shell/window_policy.h"
#include "platform/sim/temp_machine.h"
#include "runner/runner_window.h"

namespace zavro::runner {
namespace {

// Remembers the scale it was last drawn at.
class Root : public QWidget {
public:
    Root() {
        auto* layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("Zavro VPN"), this);
        layout->addWidget(label, 0, Qt::AlignTop);
    }
    QLabel* label;
    qreal paintedAt = 0;

protected:
    void paintEvent(QPaintEvent*) override { paintedAt = devicePixelRatioF(); }
};

TEST(RunnerWindowScale, FollowsTheScreensScaleAndTheApplicationFont) {
    sim::TempMachine machine;
    MainWindowHost host;
    host.holdShowUntilRoot();
    QtWindowPlatform platform(&host);
    RunnerWindow window(&host, platform);
    ASSERT_TRUE(window.Create());
    const WindowTimings timings;
    applyWindowPolicy(platform, timings);
    auto* root = new Root;
    host.setRoot(root);
    platform.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->paintedAt == 1.0; }));
    QScreen* screen = host.screen();

    for (const qreal scale : {2.0, 1.5, 1.0}) {
        SCOPED_TRACE(scale);
        root->paintedAt = 0;
        // The new scale, and the change as the platform reports it.
        QHighDpiScaling::setScreenFactor(screen, scale);
        QWindowSystemInterface::handleScreenLogicalDotsPerInchChange(screen, 96 * scale,
                                                                     96 * scale);
        EXPECT_EQ(host.windowHandle()->devicePixelRatio(), scale);
        EXPECT_EQ(host.size(), timings.windowSize);
        EXPECT_EQ(root->size(), timings.windowSize);
        EXPECT_TRUE(QTest::qWaitFor([&] { return root->paintedAt == scale; }))
            << "drawn at " << root->paintedAt;
        EXPECT_EQ(host.grab().size(), timings.windowSize * scale);
    }

    const QFont font = QApplication::font();
    const QSize before = root->label->sizeHint();
    QFont larger = font;
    larger.setPointSizeF(font.pointSizeF() * 2);
    QApplication::setFont(larger);
    EXPECT_TRUE(QTest::qWaitFor([&] { return root->label->height() > before.height(); }))
        << root->label->height() << " against " << before.height();
    EXPECT_EQ(host.size(), timings.windowSize);
    QApplication::setFont(font);
}

}  // namespace
}  // namespace zavro::runner
