#pragma once

// The embedded web view of the payment page, behind an interface: the QtWebEngine backend is
// optional, and a build without it has the "missing" view, whose start fails as a missing
// plug-in so the page offers the browser instead.
//
// Any backend denies every permission request (camera, microphone, location, notifications)
// and navigates only to https addresses: the page shows what the payment provider serves.

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>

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
    // Throws when the page cannot be loaded (a refused address included).
    virtual QCoro::Task<void> loadUrl(QUrl url) = 0;
    virtual QCoro::Task<void> reload() = 0;

signals:
    void urlChanged(const QUrl& url);
    void loadingChanged(zavro::PaymentWebViewLoading state);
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

// Makes the payment page's view; the build's backend, else the missing one.
std::unique_ptr<PaymentWebView> makePaymentWebView();

}  // namespace zavro
