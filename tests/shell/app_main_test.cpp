#include <QFile>
#include <QPaintEvent>
#include <QLabel>
#include <QLineEdit>

#include <stdexcept>

#include "app/core/app_localizations.h"
#include "app/screens/account/sign_in_screen.h"
#include "app/screens/account/sign_in_widgets.h"
#include "app/shell/app_main.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/fake_sign_in_session.h"
#include "tests/support/mapped_files.h"
#include "tests/support/test_tasks.h"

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

// Counts the credential blocks the sign-in screens take in: each one is a build of its fields.
class BlockCount : public QObject {
public:
    BlockCount() { QCoreApplication::instance()->installEventFilter(this); }
    ~BlockCount() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded && qobject_cast<CredentialBlockSwitcher*>(watched))
            ++blocks;
        return false;
    }
    int blocks = 0;
};

// Captions of the sign-in fields on screen (a replaced block lingers hidden until deleted).
QStringList fieldCaptions(const SignInScreen& screen) {
    QStringList captions;
    for (auto* email : screen.findChildren<QLineEdit*>("auth_email_field")) {
        if (!email->isVisible()) continue;
        for (auto* label : email->parentWidget()->findChildren<QLabel*>()) captions << label->text();
    }
    return captions;
}

// The real sign-in screen is built once at start, in the stored language and its direction;
// another language later builds its fields again.
TEST_F(AppMainTest, TheSignInScreenIsBuiltOnceInTheStoredLanguage) {
    const std::pair<QString, QString> cases[] = {{"en", "ru"}, {"ar", "en"}};
    for (const auto& [code, later] : cases) {
        setLocale(code);
        shell::FakeSignInSession signIn;
        AppMainEnvironment env = environment();
        env.shell.makeSignIn = nullptr;
        env.shell.signIn = &signIn;
        BlockCount count;
        QCoro::waitFor(appMain({}, env));
        ASSERT_TRUE(app);
        app->show();
        QCoreApplication::processEvents();
        auto* screen = app->findChild<SignInScreen*>();
        ASSERT_TRUE(screen);
        EXPECT_EQ(count.blocks, 1) << code.toStdString();
        EXPECT_EQ(screen->currentPageName(), "form");
        const AppLocalizations& l10n = lookupAppLocalizations(AppLocale::language(code));
        EXPECT_TRUE(fieldCaptions(*screen).contains(l10n.signInFieldEmail()));
        EXPECT_EQ(screen->findChild<QLineEdit*>("auth_email_field")->layoutDirection(),
                  l10n.textDirection());

        setLocale(later);
        const AppLocalizations& next = lookupAppLocalizations(AppLocale::language(later));
        EXPECT_TRUE(fieldCaptions(*screen).contains(next.signInFieldEmail()))
            << fieldCaptions(*screen).join('|').toStdString();
        EXPECT_EQ(count.blocks, 2);
        app.reset();
    }
}

// Font files and font caches this process has mapped: loading the font database maps both.
QStringList mappedFontFiles() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) return {QStringLiteral("unreadable /proc/self/maps")};
    QStringList files;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && (path.contains(QLatin1String("/fonts/")) ||
                                   path.contains(QLatin1String("fontconfig/"))))
            files << path;
    }
    return files;
}

// What a start shows first (the sign-in screen's progress page while the session loads) is
// painted before the font database is loaded: nothing on it is text.
TEST_F(AppMainTest, TheFirstFrameWaitsForNoFont) {
    // Only a process of its own shows it (ctest gives each test one).
    if (!mappedFontFiles().isEmpty()) GTEST_SKIP() << "an earlier test in this process drew text";
    shell::FakeSignInSession signIn;
    signIn.statusValue = AuthGateStatus::loading;
    AppMainEnvironment env = environment();
    env.shell.makeSignIn = nullptr;
    env.shell.signIn = &signIn;
    QCoro::waitFor(appMain({}, env));
    ASSERT_TRUE(app);
    struct FirstPaint : QObject {
        bool painted = false;
        QStringList fonts;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !painted) {
                painted = true;
                fonts = mappedFontFiles();
            }
            return false;
        }
    } firstPaint;
    app->installEventFilter(&firstPaint);
    app->show();
    ASSERT_TRUE(testing::spinUntil([&] { return firstPaint.painted; }));
    app->removeEventFilter(&firstPaint);
    EXPECT_TRUE(firstPaint.fonts.isEmpty()) << firstPaint.fonts.join(' ').toStdString();
    EXPECT_EQ(app->findChild<SignInScreen*>()->currentPageName(), "progress");
}

// A start to the idle sign-in form draws no CJK text, so it loads no CJK face (megabytes): not
// for the language menu's "中文" nor the unsupported-version note's mark, both laid out by any
// render of the page (a page effect's, here a grab) while hidden.
TEST_F(AppMainTest, TheIdleSignInFormLoadsNoCjkFace) {
    const QStringList cjk = testing::cjkFaceFiles();
    if (cjk.isEmpty()) GTEST_SKIP() << "no font here draws CJK text";
    if (!testing::mappedFiles(cjk).isEmpty()) GTEST_SKIP() << "an earlier test here drew CJK";
    setLocale("en");
    shell::FakeSignInSession signIn;
    AppMainEnvironment env = environment();
    env.shell.makeSignIn = nullptr;
    env.shell.signIn = &signIn;
    QCoro::waitFor(appMain({}, env));
    ASSERT_TRUE(app);
    app->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(app->findChild<SignInScreen*>()->currentPageName(), "form");
    app->grab();
    const QStringList loaded = testing::mappedFiles(cjk);
    EXPECT_TRUE(loaded.isEmpty()) << loaded.join(' ').toStdString();
}

}  // namespace
}  // namespace zavro
