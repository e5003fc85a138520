#include "app/screens/account/web_engine/web_engine_start.h"

#include "app/core/console_log.h"
#include "app/screens/account/payment_web_view.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibrary>
#include <QOpenGLContext>

#include <memory>

#include <unistd.h>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace zavro {

namespace {

// The module's one entry: a new view, or null when the engine is not installed.
using MakeView = PaymentWebView* (*)();

struct PaymentWebModule {
    QString path;
    bool loaded = false;
    MakeView make = nullptr;
};

QOpenGLContext* ownShareContext = nullptr;

void dropShareContext() {
    if (qt_gl_global_share_context() == ownShareContext) qt_gl_set_global_share_context(nullptr);
    delete ownShareContext;
    ownShareContext = nullptr;
}

// The engine draws through a GL context shared with the window's. Made here, when the engine first
// loads, as the engine itself does when it starts after the application object: set before the
// application object instead, the context (and the GL driver under it) would be made at every
// start, before the first frame.
void shareGlContextsForTheEngine() {
    if (qt_gl_global_share_context() || !qobject_cast<QGuiApplication*>(qApp)) return;
    ownShareContext = new QOpenGLContext;
    ownShareContext->setFormat(QSurfaceFormat::defaultFormat());
    ownShareContext->create();
    qAddPostRoutine(dropShareContext);
    qt_gl_set_global_share_context(ownShareContext);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace

void preparePaymentWebEngine() {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

void installPaymentWebModule(const QString& path) {
    auto module = std::make_shared<PaymentWebModule>();
    module->path = path;
    setPaymentWebViewFactory([module]() -> std::unique_ptr<PaymentWebView> {
        if (!module->loaded) {
            module->loaded = true;
            shareGlContextsForTheEngine();
            // Never unloaded: the engine keeps threads and views of its own.
            QLibrary library(module->path);
            module->make = reinterpret_cast<MakeView>(library.resolve("zavroMakePaymentWebView"));
            if (!module->make)
                consoleLine(QStringLiteral("⚠️ The embedded browser could not be loaded (%1); "
                                           "payment pages open in the browser")
                                .arg(library.errorString()));
        }
        PaymentWebView* view = module->make ? module->make() : nullptr;
        if (!view) return std::make_unique<MissingPaymentWebView>();
        return std::unique_ptr<PaymentWebView>(view);
    });
}

}  // namespace zavro
