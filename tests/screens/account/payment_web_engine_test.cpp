// The payment page's embedded browser on the real engine (offscreen), against loopback HTTPS
// servers of the local stack: what it lets a provider's page do, and what it keeps.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>

#include "app/core/ui/line_limited_label.h"
#include "app/screens/account/payment_page.h"
#include "app/screens/account/payment_web_view_screen_state.h"
#include "app/screens/account/web_engine/web_engine_payment_view.h"
#include "tests/support/fake_screen_host.h"
#include "tests/support/test_tasks.h"
#include "tools/dev_backend/loopback_https.h"
#include "tools/dev_backend/loopback_tls.h"

#include <QPushButton>

namespace zavro {
namespace {

// Before the application object: shared GL contexts, and no sandbox when run as root. A fake
// camera and microphone, so that a granted capture request would succeed here.
const bool kEnginePrepared = [] {
    // The flag is appended so that flags already in the environment survive. The initializer runs
    // before main, and the engine reads the variable when it starts, so setting it from a test
    // body would be too late.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --use-fake-device-for-media-stream");
    preparePaymentWebEngine();
    return true;
}();

using dev::HttpsAnswer;
using dev::LoopbackHttpsServer;
using dev::LoopbackTls;
using testing::awaitTask;
using testing::FakeScreenHost;
using testing::spinUntil;

// The title is how the tests recognise which page is showing. Both strings go into the markup
// unescaped, so a body may carry elements and scripts.
HttpsAnswer html(const std::string& title, const std::string& body = {}) {
    return HttpsAnswer::ok("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                               "</title></head><body>" + body + "</body></html>",
                           "text/html; charset=utf-8");
}

// Lets the engine act for a while when a test waits for something not to happen.
void settle(int ms = 800) {
    // This always uses up the whole time, unlike spinUntil, which returns as soon as its condition
    // holds. Events have to be processed meanwhile, or the engine's signals would not be delivered
    // and nothing could go wrong to be noticed.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Records the links the engine would open by itself through the desktop.
class DesktopLinks : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name through the meta-object, so it has to remain an
    // invokable slot, and renaming it means changing the string given to setUrlHandler.
    void open(const QUrl& url) { opened.append(url); }
};

// Gives each test its own CA, HTTPS server and two folders. `storage` takes what the engine writes
// and `files` holds the CA file; they are separate so that a test can demand that `storage`
// contains no file at all.
class PaymentWebEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kEnginePrepared);
        // Whatever the engine would keep goes below a folder of this test.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            qputenv(name, storage.filePath(QString::fromLatin1(name)).toUtf8());
        caFile = files.filePath(QStringLiteral("stack-ca.pem"));
        QFile ca(caFile);
        // The file object is local to SetUp, so it is closed and flushed before a test body hands
        // the path to a view.
        ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
        ca.write(QByteArray::fromStdString(tls.caPem));
    }

    QUrl at(const LoopbackHttpsServer& server, const std::string& path) const {
        return QUrl(QString::fromStdString(server.url(path)));
    }

    // `trust` is the path of the CA file to accept, and an empty string stands for none
    // configured. The view is initialized before its page is used, and it is shown at a fixed size
    // because clicks need a visible widget with known geometry.
    std::unique_ptr<WebEnginePaymentView> makeView(QString trust) {
        auto made = std::make_unique<WebEnginePaymentView>(std::move(trust));
        awaitTask(made->initialize());
        made->keepPopupsInView();
        made->widget()->resize(480, 640);
        made->widget()->show();
        return made;
    }

    // Loads `url` and waits for the load to end; true when it succeeded.
    bool load(WebEnginePaymentView& shown, const QUrl& url) {
        // The spy has to exist before the load starts, or the signal of a quick load could be
        // missed. A load that doesn't finish in time counts as failed.
        QSignalSpy finished(shown.page(), &QWebEnginePage::loadFinished);
        awaitTask(shown.loadUrl(url));
        if (!spinUntil([&] { return !finished.isEmpty(); })) return false;
        return finished.last().at(0).toBool();
    }

    // Turns the engine's asynchronous answer into a return value. The optional separates "no
    // answer yet" from an answer that is itself empty; the caller gets an invalid QVariant both
    // for a script that yields undefined and for a timeout.
    QVariant run(WebEnginePaymentView& shown, const QString& script) {
        std::optional<QVariant> result;
        shown.page()->runJavaScript(script, [&result](const QVariant& value) { result = value; });
        spinUntil([&] { return result.has_value(); });
        return result.value_or(QVariant());
    }

    // A user's click on the element's middle, as the engine's input widget gets it. A loaded
    // machine can drop input that arrives before the renderer has taken the widget's size, so
    // the click is repeated until the page has seen one.
    void clickElement(WebEnginePaymentView& shown, const char* id) {
        const QString element =
            QStringLiteral("document.getElementById('%1')").arg(QLatin1String(id));
        // The counter lives on the page's window and is added beside the element's own handler, so
        // it shows that the click arrived without changing what the page does with it.
        run(shown, element + QStringLiteral(".addEventListener('click', () => "
                                            "window.zvClicks = (window.zvClicks || 0) + 1)"));
        ASSERT_TRUE(spinUntil(
            [&] {
                return run(shown, QStringLiteral("window.innerWidth")).toInt() ==
                       shown.widget()->width();
            },
            10000));
        // The engine takes mouse input in a child widget that it sets as focus proxy, so events
        // sent to the outer widget might not reach the page.
        QWidget* input =
            shown.widget()->focusProxy() ? shown.widget()->focusProxy() : shown.widget();
        for (int attempt = 0; attempt < 10; ++attempt) {
            // The middle is measured anew for each attempt, as the layout may have moved. An
            // element at (8, 8) of 100 by 40 pixels is clicked at (58, 28).
            const QVariantList box =
                run(shown, QStringLiteral("(r => [r.x + r.width / 2, r.y + r.height / 2])("
                                          "%1.getBoundingClientRect())")
                               .arg(element))
                    .toList();
            ASSERT_EQ(box.size(), 2);
            // One click is followed by up to 1.5 s of waiting before the next, so ten attempts
            // take about 15 s at most. Returning at the first counted click keeps the handler from
            // being triggered again.
            QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
            if (spinUntil(
                    [&] { return run(shown, QStringLiteral("window.zvClicks || 0")).toInt() > 0; },
                    1500))
                return;
        }
        // A fatal failure leaves only this helper, not the test that called it, so the test goes
        // on to its own checks.
        FAIL() << "the page never saw the click";
    }

    bool titleBecomes(WebEnginePaymentView& shown, const QString& title) {
        return spinUntil([&] { return shown.page()->title() == title; }, 10000);
    }

    QTemporaryDir storage;
    QTemporaryDir files;
    QString caFile;
    // Must stay above `server`, which is built from it: members are initialized in the order of
    // their declaration.
    LoopbackTls tls = dev::makeLoopbackTls();
    LoopbackHttpsServer server{tls};
};

TEST_F(PaymentWebEngineTest, PopUpsAndNavigationsStayInTheViewAndOnlyForHttps) {
    // Built without TLS material, so it serves plain http. The route exists so that a request
    // slipping through would succeed and show up in both the title and the request list.
    LoopbackHttpsServer plain;
    plain.route("/plain", html("Plain"));
    server.route("/start", html("Start"));
    server.route("/popup", html("Popup"));
    const std::string plainUrl = plain.url("/plain");
    auto view = makeView(caFile);
    ASSERT_TRUE(load(*view, at(server, "/start")));

    // Refused: nothing is asked of the plain server and the page stays where it is.
    const struct {
        const char* what;
        std::string script;
    } refused[] = {
        {"http pop-up", "window.open('" + plainUrl + "')"},
        {"http navigation", "location.href = '" + plainUrl + "'"},
        {"data navigation", "location.href = 'data:text/html,<title>Data</title>'"},
        {"file navigation", "location.href = 'file:///etc/hostname'"},
    };
    for (const auto& attempt : refused) {
        SCOPED_TRACE(attempt.what);
        run(*view, QString::fromStdString(attempt.script));
        settle();
        // Each attempt has to leave the start page in place, which also gives the next script the
        // same page to run in.
        EXPECT_EQ(view->page()->url().path(), "/start");
        EXPECT_EQ(view->page()->title(), "Start");
    }
    EXPECT_TRUE(plain.requests().empty());

    // An https pop-up replaces the page in the same view.
    QSignalSpy urls(view.get(), &PaymentWebView::urlChanged);
    run(*view, QString::fromStdString("window.open('" + server.url("/popup") + "', '_blank')"));
    ASSERT_TRUE(titleBecomes(*view, "Popup"));
    EXPECT_EQ(view->page()->url().path(), "/popup");
    // The spy was set up after the start page had loaded, so its entries belong to the pop-up. The
    // last one is compared because a navigation may report more than one address.
    ASSERT_FALSE(urls.isEmpty());
    EXPECT_EQ(urls.last().at(0).toUrl().path(), "/popup");
}

TEST_F(PaymentWebEngineTest, TelegramLinksGoToTheApplicationsOpenerOnly) {
    DesktopLinks desktop;
    // Catches tg links that reach the desktop by any way other than the host. The host's own list
    // and this one together tell which side opened a link.
    QDesktopServices::setUrlHandler(QStringLiteral("tg"), &desktop, "open");
    server.route(
        "/start",
        html("Start",
             "<a id=\"tg\" href=\"tg://resolve?domain=zavro_pay\" style=\"display:block;"
             "height:40px\">Telegram</a><button id=\"popup\" style=\"height:40px\" "
             "onclick=\"window.open('tg://resolve?domain=zavro_popup')\">Pop-up</button>"));
    FakeScreenHost host;
    auto made = std::make_unique<WebEnginePaymentView>(caFile);
    // The state takes ownership of the view; this pointer serves to look into the page while the
    // state is alive.
    WebEnginePaymentView* view = made.get();
    PaymentWebViewScreenState state(QString::fromStdString(server.url("/start")), std::move(made),
                                    host);
    awaitTask(state.initWebView());
    ASSERT_TRUE(state.ready());
    ASSERT_TRUE(titleBecomes(*view, "Start"));

    // The view was not made by makeView, so it still needs a size and has to be shown before it
    // can take a click.
    view->widget()->resize(480, 640);
    view->widget()->show();
    run(*view, QStringLiteral("location.href = 'tg://resolve?domain=zavro_pay'"));
    ASSERT_TRUE(spinUntil([&] { return host.links.size() == 1; }, 10000))
        << desktop.opened.size() << " " << view->page()->url().toString().toStdString();
    clickElement(*view, "popup");
    ASSERT_TRUE(spinUntil([&] { return host.links.size() == 2; }, 10000));
    EXPECT_EQ(host.links[0], QUrl("tg://resolve?domain=zavro_pay"));
    EXPECT_EQ(host.links[1], QUrl("tg://resolve?domain=zavro_popup"));
    // A second opening by the engine could come after the host's, so time has to pass before an
    // empty list means anything.
    settle();
    EXPECT_TRUE(desktop.opened.isEmpty()) << "the engine opened a link by itself";
    EXPECT_EQ(view->page()->url().path(), "/start");
    // The handler is registered for the whole process and points to a local object, so it is
    // removed before that object goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("tg"));
}

TEST_F(PaymentWebEngineTest, OnlyCertificatesThatTheApplicationsRootsVerifyAreAccepted) {
    const LoopbackTls strangerTls = dev::makeLoopbackTls("Stranger CA");
    LoopbackHttpsServer stranger(strangerTls);
    server.route("/page", html("Stack"));
    stranger.route("/page", html("Stranger"));
    const struct {
        const char* what;
        const LoopbackHttpsServer* server;
        QString trust;
        bool shown;
    } cases[] = {
        {"the local stack's CA", &server, caFile, true},
        {"an unknown CA", &stranger, caFile, false},
        {"the stack without its CA configured", &server, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first and third case share a server, whose list already holds the first case's
        // requests by then. Only growth since this point says whether the current case got
        // through.
        const size_t before = c.server->requests().size();
        auto view = makeView(c.trust);
        EXPECT_EQ(load(*view, at(*c.server, "/page")), c.shown);
        // A refused certificate ends the connection before any request is sent.
        EXPECT_EQ(c.server->requests().size() > before, c.shown);
        if (c.shown) {
            EXPECT_EQ(view->page()->title(), "Stack");
        }
    }
}

TEST_F(PaymentWebEngineTest, EveryPermissionRequestIsDenied) {
    // Granted, each of these succeeds on this engine: a position request stays pending (no
    // position source), the rest end granted, with a stream, or locked.
    server.route(
        "/start",
        html(
            "Start",
            "<button id=\"lock\" style=\"height:40px\" onclick=\""
            "document.onpointerlockchange = () => window.lock = 'locked';"
            "document.onpointerlockerror = () => window.lock = 'refused';"
            "Promise.resolve(document.body.requestPointerLock()).catch(() => {})\">Lock</button>"));
    auto view = makeView(caFile);
    // Records what the page actually asked for, so that a denial can't pass merely because the
    // engine never raised the request.
    QSignalSpy asked(view->page(), &QWebEnginePage::featurePermissionRequested);
    ASSERT_TRUE(load(*view, at(server, "/start")));
    const struct {
        const char* what;
        const char* script;
        const char* outcome;
    } requests[] = {
        {"location",
         "navigator.geolocation.getCurrentPosition(() => document.title = 'granted',"
         " e => document.title = 'denied ' + e.code)",
         "denied 1"},
        {"notifications", "Notification.requestPermission().then(p => document.title = p)",
         "denied"},
        {"microphone",
         "navigator.mediaDevices.getUserMedia({audio: true}).then(() => document.title = "
         "'granted', e => document.title = e.name)",
         "NotAllowedError"},
        {"camera",
         "navigator.mediaDevices.getUserMedia({video: true}).then(() => document.title = "
         "'granted', e => document.title = e.name)",
         "NotAllowedError"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.what);
        // Clears the previous outcome. Microphone and camera both end in NotAllowedError, so
        // without this the camera case would pass on the title left by the microphone. The
        // promises settle after the script has returned, which is why the outcome travels through
        // the title.
        run(*view, QStringLiteral("document.title = 'asking'"));
        run(*view, QString::fromLatin1(request.script));
        EXPECT_TRUE(titleBecomes(*view, QString::fromLatin1(request.outcome)))
            << view->page()->title().toStdString();
    }
    // Pointer lock needs a user's click.
    clickElement(*view, "lock");
    // window.lock is undefined, hence invalid here, until one of the page's two pointer lock
    // handlers has run. Waiting for any value lets the next line tell a refusal from a lock.
    EXPECT_TRUE(spinUntil([&] { return run(*view, QStringLiteral("window.lock")).isValid(); }));
    EXPECT_EQ(run(*view, QStringLiteral("window.lock")).toString(), "refused");

    // The signal's second argument is the feature. A set is compared because one feature may be
    // asked for more than once, for instance when the click on the button is repeated.
    QSet<int> features;
    for (const QList<QVariant>& request : asked) features.insert(request.at(1).toInt());
    EXPECT_EQ(features, (QSet<int>{QWebEnginePage::Geolocation, QWebEnginePage::Notifications,
                                   QWebEnginePage::MediaAudioCapture,
                                   QWebEnginePage::MediaVideoCapture, QWebEnginePage::MouseLock}));
}

TEST_F(PaymentWebEngineTest, NothingOfTheProvidersPageIsKeptOnDisk) {
    HttpsAnswer page = html("Kept?",
                            "<script>localStorage.setItem('card', '4111');"
                            "indexedDB.open('provider', 1);"
                            "document.cookie = 'script=1; max-age=86400';</script>"
                            "<img src=\"/logo.png\">");
    // Max-Age makes this a persistent cookie, valid for 86400 s = 24 h, which a profile with
    // storage would write to disk; a cookie without a lifetime would prove little. The cache
    // headers do the same for the page and the image.
    page.headers.push_back({"Set-Cookie", "session=abc; Max-Age=86400; Secure"});
    page.headers.push_back({"Cache-Control", "max-age=86400"});
    server.route("/page", page);
    HttpsAnswer logo = HttpsAnswer::ok(std::string(2048, 'x'), "image/png");
    logo.headers.push_back({"Cache-Control", "max-age=86400"});
    server.route("/logo.png", logo);
    {
        auto view = makeView(caFile);
        EXPECT_TRUE(view->profile()->isOffTheRecord());
        ASSERT_TRUE(load(*view, at(server, "/page")));
        // Reading the value back shows that storage worked inside the page, so an empty folder
        // later isn't due to a script that failed.
        EXPECT_EQ(run(*view, QStringLiteral("localStorage.getItem('card')")).toString(), "4111");
        settle(1500);
    }
    // The first wait gives delayed writes time while the view lives, this one covers what might be
    // written as the view and its profile shut down.
    settle(1500);
    QStringList written;
    // Hidden and system files count as well, while empty folders don't: only files are collected.
    QDirIterator walk(storage.path(), QDir::Files | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) written << walk.next();
    EXPECT_TRUE(written.isEmpty()) << written.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PaymentWebEngineTest, TheHeaderFollowsThePageAndBackReturns) {
    server.route("/pay/d-1",
                 html("Pay", "<a id=\"details\" href=\"/pay/d-1/details\">Details</a>"));
    server.route("/pay/d-1/details", html("Details"));
    auto made = std::make_unique<WebEnginePaymentView>(caFile);
    WebEnginePaymentView* view = made.get();
    auto* page = new PaymentPage(QString::fromStdString(server.url("/pay/d-1")), std::move(made));
    // Owns the page, and with it the view that was moved in, so `view` and the buttons found below
    // are valid until the end of the test.
    std::unique_ptr<QWidget> window(page);
    page->resize(530, 810);
    page->show();
    auto* back = page->findChild<QPushButton*>(QStringLiteral("payment_back"));
    auto* reload = page->findChild<QPushButton*>(QStringLiteral("payment_reload"));
    auto* browser = page->findChild<QPushButton*>(QStringLiteral("payment_open_browser"));
    auto* hostLine = page->findChild<ui::LineLimitedLabel*>(QStringLiteral("payment_page_host"));
    ASSERT_TRUE(back && reload && browser && hostLine);
    ASSERT_TRUE(spinUntil([&] { return page->state().ready(); }, 20000));
    ASSERT_TRUE(titleBecomes(*view, "Pay"));
    EXPECT_TRUE(reload->isEnabled());
    EXPECT_FALSE(back->isEnabled());
    EXPECT_FALSE(browser->isVisible());
    EXPECT_TRUE(view->widget()->isVisible());
    EXPECT_TRUE(hostLine->text().endsWith("127.0.0.1"));

    // A click made by script is enough for an ordinary link, so this needs none of the input
    // handling in clickElement.
    run(*view, QStringLiteral("document.getElementById('details').click()"));
    ASSERT_TRUE(titleBecomes(*view, "Details"));
    // The button follows a signal of its own and can lag behind the title, so its state is awaited
    // instead of read once.
    EXPECT_TRUE(spinUntil([&] { return back->isEnabled(); }));
    EXPECT_TRUE(page->state().currentUrl().endsWith("/pay/d-1/details"));

    back->click();
    ASSERT_TRUE(titleBecomes(*view, "Pay"))
        << view->page()->url().toString().toStdString() << " "
        << view->page()->title().toStdString() << " back " << back->isEnabled();
    EXPECT_TRUE(spinUntil([&] { return !back->isEnabled(); }));
    // The ending tells the two pages apart: "/pay/d-1/details" does not end with "/pay/d-1".
    EXPECT_TRUE(spinUntil([&] { return page->state().currentUrl().endsWith("/pay/d-1"); }))
        << page->state().currentUrl().toStdString();
}

TEST_F(PaymentWebEngineTest, AnEngineThatDoesNotStartInTimeLeavesTheWayToTheBrowser) {
    server.route("/page", html("Page"));
    // With a limit of 0 ms the start runs out of time, however fast the machine is.
    auto made =
        std::make_unique<WebEnginePaymentView>(caFile, WebEnginePaymentViewTimings{Millis(0)});
    FakeScreenHost host;
    PaymentWebViewScreenState state(QString::fromStdString(server.url("/page")), std::move(made),
                                    host);
    awaitTask(state.initWebView());
    EXPECT_FALSE(state.ready());
    // Checked fatally because the next line dereferences the optional.
    ASSERT_TRUE(state.errorText());
    EXPECT_EQ(*state.errorText(),
              "Could not open payment inside the app. Open it in the browser with the button "
              "below.");
    awaitTask(state.openInBrowser());
    ASSERT_EQ(host.links.size(), 1);
    EXPECT_EQ(host.links[0].path(), "/page");
    // The provider's page was not requested by the embedded view, and the host only recorded the
    // link, so the server has seen nothing.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace zavro

#include "payment_web_engine_test.moc"
