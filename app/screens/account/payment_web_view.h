#pragma once

// The embedded web view of the payment page, behind an interface: the QtWebEngine backend lives
// in a target of its own that only the programs link and register; a build or process without
// it has the "missing" view, whose start fails as a missing plug-in so the page offers the
// browser instead.
//
// Any backend denies every permission request (camera, microphone, location, notifications),
// navigates and opens pop-ups in the same view only for https addresses, hands Telegram links
// to the application's link opener, and keeps nothing of the provider's on disk.

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>

class QWidget;

namespace zavro {

enum class PaymentWebViewLoading { idle, loading, finished, failed };

// A failure of the web view's platform side; `missingPlugin` when the running build has no
// web view at all.
class PaymentWebViewFailure : public std::runtime_error {
public:
    PaymentWebViewFailure(QString code, QString message, bool missingPlugin = false)
        : std::runtime_error(message.toStdString()),
          code(std::move(code)),
          message(std::move(message)),
          missingPlugin(missingPlugin) {}

    QString code;
    QString message;
    bool missingPlugin;
};

class PaymentWebView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Throws PaymentWebViewFailure when the view cannot be set up.
    virtual QCoro::Task<void> initialize() = 0;
    virtual void setTransparentBackground() = 0;
    // Pop-up windows open in the same view; nothing opens a second window.
    virtual void keepPopupsInView() = 0;
    // Starts loading the page; throws when the load cannot start (a refused address included).
    virtual QCoro::Task<void> loadUrl(QUrl url) = 0;
    virtual QCoro::Task<void> reload() = 0;
    virtual void goBack() {}
    // The widget that shows the page once initialised; none for a view without one.
    virtual QWidget* widget() { return nullptr; }

signals:
    void urlChanged(const QUrl& url);
    void loadingChanged(zavro::PaymentWebViewLoading state);
    void canGoBackChanged(bool canGoBack);
    // The page asked for a link that leaves the application (a Telegram link).
    void externalLinkRequested(const QUrl& url);
};

// The view of a build without an embedded browser.
class MissingPaymentWebView : public PaymentWebView {
    Q_OBJECT
public:
    using PaymentWebView::PaymentWebView;

    QCoro::Task<void> initialize() override;
    void setTransparentBackground() override {}
    void keepPopupsInView() override {}
    QCoro::Task<void> loadUrl(QUrl url) override;
    QCoro::Task<void> reload() override;
};

// Where the payment view lets an address go: shown in the same view (https, and the empty
// documents frames start from), handed to the application's opener (Telegram), or refused.
enum class PaymentNavigation { inView, external, refused };
PaymentNavigation paymentNavigationFor(const QUrl& url, bool mainFrame);

using PaymentWebViewFactory = std::function<std::unique_ptr<PaymentWebView>()>;

// The program registers its embedded browser once at start; unset: the missing view.
void setPaymentWebViewFactory(PaymentWebViewFactory factory);

// Makes the payment page's view: the registered backend's, else the missing one.
std::unique_ptr<PaymentWebView> makePaymentWebView();

}  // namespace zavro
