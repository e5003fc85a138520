#include <QFile>

#include <stdexcept>

#include "app/shell/app_main.h"
#include "tests/shell/shell_fixture.h"

namespace zavro {
namespace {

using namespace std::chrono_literals;

// Runs `task` to its end on the loop and hands back its failure, if any.
QCoro::Task<void> capture(QCoro::Task<void> task, std::exception_ptr* failure, bool* done) {
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

class AppMainTest : public testing::ShellFixture {
protected:
    AppMainEnvironment environment() {
        AppMainEnvironment env;
        env.shell = dependencies();
        env.runApp = [this](ZavroVpnApp* root) { app.reset(root); };
        return env;
    }
};

TEST_F(AppMainTest, DamagedPreferenceFileStillStartsTheRoot) {
    QFile file(dir.filePath("preferences.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"locale\": \"ru\", truncated");
    file.close();
    QCoro::waitFor(appMain({}, environment()));
    ASSERT_TRUE(app);
    EXPECT_FALSE(log.contains("🚨 Fatal error in main: "));
    const QStringList expected = {"🚀 Starting Zavro VPN...",
                                  "✅ Qt Widgets binding initialized",
                                  "🪟 Initializing window manager...",
                                  "✅ Settings preloaded before app run",
                                  "✅ Google Analytics initialized when supported",
                                  "🎯 Starting app...",
                                  "🎯 ZavroVpnApp initState started"};
    const QStringList lines = log.lines();
    qsizetype at = 0;
    for (const QString& line : expected) {
        at = lines.indexOf(line, at);
        EXPECT_GE(at, 0) << line.toStdString();
    }
    EXPECT_EQ(state().appTitle(), "Zavro VPN");  // the damaged file's locale is not trusted
}

TEST_F(AppMainTest, AnyOtherFailureLogsFatalAndRethrowsWithoutRoot) {
    auto env = environment();
    env.preloadSettings = []() -> QCoro::Task<void> {
        throw std::runtime_error("disk unavailable");
        co_return;
    };
    std::exception_ptr failure;
    bool done = false;
    auto run = capture(appMain({}, env), &failure, &done);
    ASSERT_TRUE(done);
    EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
    EXPECT_FALSE(app);
    EXPECT_TRUE(log.contains("🚨 Fatal error in main: disk unavailable"));
    EXPECT_TRUE(log.contains("📍 Stack trace: "));
}

TEST_F(AppMainTest, WindowIsPreparedInOrderWithAHundredMillisecondPulse) {
    window.maximized = true;
    window.fullScreen = true;
    QCoro::waitFor(appMain({}, environment()));
    // The preparation and the root's own window set-up interleave; pick the preparation's part.
    const QStringList ops = window.ops;
    const qsizetype begin = ops.indexOf("titleBarNormal");
    ASSERT_GE(begin, 0);
    const QStringList head = ops.mid(begin, 12);
    EXPECT_EQ(head, (QStringList{"titleBarNormal", "fullScreen:off", "unmaximize", "size:530x810",
                                 "center", "min:530x810", "max:530x810", "fullScreen:off",
                                 "background:00000000", "skipTaskbar:off", "title:Zavro VPN",
                                 "fullScreen:off"}));
    EXPECT_EQ(window.size, QSize(530, 810));
    EXPECT_FALSE(window.maximized);
    EXPECT_FALSE(window.fullScreen);
    EXPECT_TRUE(window.visible);
    EXPECT_FALSE(log.contains("✅ Window shown successfully"));
    clock.advance(100ms);
    EXPECT_TRUE(log.contains("✅ Window shown successfully"));
    EXPECT_EQ(window.title, "Zavro VPN");
}

TEST_F(AppMainTest, WindowPreparationFailureEndsAtThePlatformErrorHook) {
    window.failing.insert("center");
    QCoro::waitFor(appMain({}, environment()));
    EXPECT_TRUE(app);
    EXPECT_TRUE(log.contains("🚨 Platform Error: cannot center"));
}

TEST_F(AppMainTest, FrameworkErrorsAreLoggedAndTheAppGoesOn) {
    QCoro::waitFor(appMain({}, environment()));
    qCritical("QPainter::begin: Paint device returned engine == 0");
    qWarning("not an error");
    EXPECT_TRUE(log.contains("🚨 Qt framework error: QPainter::begin: Paint device returned"));
    EXPECT_FALSE(log.contains("not an error"));
    EXPECT_TRUE(app);
}

}  // namespace
}  // namespace zavro
