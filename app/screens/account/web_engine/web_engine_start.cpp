#include "app/screens/account/web_engine/web_engine_start.h"

#include "app/core/console_log.h"
#include "app/screens/account/payment_web_view.h"

#include <QCoreApplication>
#include <QLibrary>

#include <memory>

#include <unistd.h>

namespace zavro {

namespace {

// The module's one entry: a new view, or null when the engine is not installed.
using MakeView = PaymentWebView* (*)();

struct PaymentWebModule {
    QString path;
    bool loaded = false;
    MakeView make = nullptr;
};

}  // namespace

void preparePaymentWebEngine() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

void installPaymentWebModule(const QString& path) {
    auto module = std::make_shared<PaymentWebModule>();
    module->path = path;
    setPaymentWebViewFactory([module]() -> std::unique_ptr<PaymentWebView> {
        if (!module->loaded) {
            module->loaded = true;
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
