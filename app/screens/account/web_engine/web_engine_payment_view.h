#pragma once

// The payment page's view on QtWebEngine: an off-the-record profile per page, every permission
// denied, https only (pop-ups included, in the same view), Telegram links handed out, and a
// certificate error accepted only for a chain that the application's own trust verifies.

#include "app/core/async_kit.h"
#include "app/screens/account/payment_web_view.h"
#include "app/screens/account/web_engine/web_engine_start.h"

#include <QPointer>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace zavro {

struct WebEnginePaymentViewTimings {
    // How long the engine may take to show its first (empty) document before it counts as
    // unable to start.
    Millis startLimit{15000};
};

class WebEnginePaymentView : public PaymentWebView {
    Q_OBJECT
public:
    // `extraCaFile`: the deployment's extra CA besides the platform's roots (empty for none).
    explicit WebEnginePaymentView(QString extraCaFile, WebEnginePaymentViewTimings timings = {},
                                  QObject* parent = nullptr);
    ~WebEnginePaymentView() override;

    QCoro::Task<void> initialize() override;
    void setTransparentBackground() override;
    void keepPopupsInView() override { m_popupsInView = true; }
    QCoro::Task<void> loadUrl(QUrl url) override;
    QCoro::Task<void> reload() override;
    void goBack() override;
    QWidget* widget() override;

    QWebEnginePage* page() const { return m_page; }
    QWebEngineProfile* profile() const { return m_profile; }

    // Whether the page may go to `url` now (the policy of the view), with the Telegram hand-out.
    bool admitNavigation(const QUrl& url, bool mainFrame);

signals:
    void startProbeDone(bool started);

private:
    void wirePage();
    void updateCanGoBack();

    QString m_extraCaFile;
    WebEnginePaymentViewTimings m_timings;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
    QPointer<QWebEngineView> m_view;
    bool m_popupsInView = false;
    bool m_canGoBack = false;
};

// Whether the engine's helper process and resources are installed; false (and a console line)
// when they are not: the engine would abort the process.
bool paymentWebEngineInstalled();

}  // namespace zavro
