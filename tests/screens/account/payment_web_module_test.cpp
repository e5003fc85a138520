// The program's payment view comes from the embedded browser's own module, loaded at the first
// payment page: the engine is not in the process before it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QOpenGLContext>

#include "app/core/console_log.h"
#include "app/screens/account/payment_web_view.h"
#include "app/screens/account/web_engine/web_engine_start.h"

namespace zavro {
namespace {

// Before the application object, as the program does.
const bool kEnginePrepared = (preparePaymentWebEngine(), true);

bool engineMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

QStringList qtWarnings;

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) qtWarnings << text;
}

// The engine's GL context shared with the window's, too, comes with the engine: made at start, it
// would load the GL driver before the first frame.
TEST(PaymentWebModuleTest, TheEngineLoadsAtTheFirstPaymentView) {
    ASSERT_TRUE(kEnginePrepared);
    installPaymentWebModule(QStringLiteral(ZV_PAYMENT_WEB_MODULE));
    EXPECT_FALSE(engineMapped()) << "the engine was in the process before any payment page";
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));

    const QtMessageHandler previous = qInstallMessageHandler(keepWarning);
    std::unique_ptr<PaymentWebView> view = makePaymentWebView();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(engineMapped());
    // The engine finds the shared context it needs when it loads, so it does not warn about it.
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
    EXPECT_TRUE(qtWarnings.filter(QStringLiteral("initialized from a plugin")).isEmpty())
        << qtWarnings.join('\n').toStdString();
    EXPECT_STREQ(view->metaObject()->className(), "zavro::WebEnginePaymentView");
    // The module loads once; each page gets a view of its own.
    std::unique_ptr<PaymentWebView> second = makePaymentWebView();
    EXPECT_STREQ(second->metaObject()->className(), "zavro::WebEnginePaymentView");
    EXPECT_NE(second.get(), view.get());
    setPaymentWebViewFactory({});
}

TEST(PaymentWebModuleTest, AModuleThatCannotLoadGivesTheMissingView) {
    LogCapture log;
    installPaymentWebModule(QStringLiteral("/nonexistent/zavro_payment_web.dll"));
    for (int page = 0; page < 2; ++page) {
        std::unique_ptr<PaymentWebView> view = makePaymentWebView();
        EXPECT_STREQ(view->metaObject()->className(), "zavro::MissingPaymentWebView");
    }
    EXPECT_EQ(log.lines()
                  .filter(QStringLiteral("⚠️ The embedded browser could not be loaded"))
                  .size(),
              1);
    setPaymentWebViewFactory({});
}

}  // namespace
}  // namespace zavro
