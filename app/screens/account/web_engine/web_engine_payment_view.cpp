/*
 * Shows a payment page in a Qt WebEngine view and answers what the page asks for: navigation,
 * pop-ups, permissions and certificates. initialize has to finish before loadUrl: it tests the
 * engine with a throwaway page, then creates the real page and view and connects their signals.
 * Navigations run through admitNavigation, which keeps them in the view, hands them out by signal
 * or refuses them. Load state, address and back history are passed on as signals of the view
 * object.
 */
#include "app/screens/account/web_engine/web_engine_payment_view.h"

#include "app/api/backend_endpoint.h"
#include "app/core/console_log.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <qcoro/qcorosignal.h>

namespace zavro {

namespace {

const QString kEngineFailure = QStringLiteral("engine_unavailable");

// Every navigation, main frame or not, passes the view's policy.
class PaymentEnginePage : public QWebEnginePage {
public:
    PaymentEnginePage(QWebEngineProfile* profile, WebEnginePaymentView* owner)
        : QWebEnginePage(profile), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // If the owner is gone there is no policy left to ask, and the navigation is refused.
        return m_owner && m_owner->admitNavigation(url, isMainFrame);
    }

private:
    QPointer<WebEnginePaymentView> m_owner;
};

}  // namespace

// Only stores its arguments. Profile, page and view are made in initialize, so until then the
// other methods meet a null page.
WebEnginePaymentView::WebEnginePaymentView(QString extraCaFile, WebEnginePaymentViewTimings timings,
                                           QObject* parent)
    : PaymentWebView(parent), m_extraCaFile(std::move(extraCaFile)), m_timings(timings) {}

WebEnginePaymentView::~WebEnginePaymentView() {
    // The view before its page, the page before its profile.
    delete m_view.data();
    delete m_page;
    delete m_profile;
}

// Returns true only for an address that may load in this view. An external one is announced with
// externalLinkRequested and still returns false, so the page stays where it is while the listener
// deals with the link.
bool WebEnginePaymentView::admitNavigation(const QUrl& url, bool mainFrame) {
    switch (paymentNavigationFor(url, mainFrame)) {
        case PaymentNavigation::inView:
            return true;
        case PaymentNavigation::external:
            emit externalLinkRequested(url);
            return false;
        case PaymentNavigation::refused:
            break;
    }
    // Only the scheme is logged, which keeps the rest of the address out of the console.
    consoleLine(QStringLiteral("⚠️ Payment page: refused an address with the scheme ") +
                url.scheme());
    return false;
}

void WebEnginePaymentView::wirePage() {
    // Nothing is granted: camera, microphone, location, notifications, screen capture.
    connect(m_page, &QWebEnginePage::featurePermissionRequested, m_page,
            [page = m_page](const QUrl& origin, QWebEnginePage::Feature feature) {
                // Each request gets an explicit denial, so the page has its answer and is not left
                // waiting.
                page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(m_page, &QWebEnginePage::fileSystemAccessRequested, m_page,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(m_page, &QWebEnginePage::registerProtocolHandlerRequested, m_page,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(m_page, &QWebEnginePage::fullScreenRequested, m_page,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    // The engine checks against roots of its own; a chain that the application's trust (the
    // platform's roots and the deployment's extra CA) verifies for the host is accepted.
    connect(m_page, &QWebEnginePage::certificateError, m_page,
            [this](const QWebEngineCertificateError& error) {
                // The signal passes a const object, while accepting or rejecting needs one that
                // can be changed. The copy refers to the same pending decision, so the answer
                // given on it counts.
                QWebEngineCertificateError decision = error;
                if (chainVerifiesAgainstBackendTrust(error.certificateChain(), error.url().host(),
                                                     m_extraCaFile)) {
                    decision.acceptCertificate();
                } else {
                    consoleLine(QStringLiteral("⚠️ Payment page: refused the certificate of ") +
                                error.url().host());
                    decision.rejectCertificate();
                }
            });
    // A pop-up is a navigation of this view; no second window is made.
    connect(m_page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
                // Returning without opening the request anywhere drops the pop-up.
                if (!m_popupsInView) return;
                const QUrl url = request.requestedUrl();
                // The pop-up's address is judged as a main frame one, since it would replace the
                // current page. An external address is thereby handed out by signal and this page
                // does not load it.
                if (admitNavigation(url, true)) m_page->load(url);
            });
    connect(m_page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        emit urlChanged(url);
        updateCanGoBack();
    });
    connect(m_page, &QWebEnginePage::loadStarted, this,
            [this] { emit loadingChanged(PaymentWebViewLoading::loading); });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        emit loadingChanged(ok ? PaymentWebViewLoading::finished : PaymentWebViewLoading::failed);
        updateCanGoBack();
    });
    // The back action can change without a new address or a finished load, so it is a third
    // trigger. updateCanGoBack filters out repeats, which makes overlapping triggers harmless.
    connect(m_page->action(QWebEnginePage::Back), &QAction::changed, this,
            [this] { updateCanGoBack(); });
}

// Emits on a real change only: three calls in a row that all find a history to go back to give one
// signal.
void WebEnginePaymentView::updateCanGoBack() {
    const bool canGoBack = m_page && m_page->history()->canGoBack();
    if (canGoBack == m_canGoBack) return;
    m_canGoBack = canGoBack;
    emit canGoBackChanged(canGoBack);
}

QCoro::Task<void> WebEnginePaymentView::initialize() {
    // Off the record: the provider's cookies, cache and form data stay in memory.
    m_profile = new QWebEngineProfile();

    // The engine is ready once a page of its own has shown an empty document; a helper process
    // that cannot start (no sandbox, no GPU fallback) ends the probe, the limit ends a silent
    // one. The probe has a page of its own, so the payment page's history starts empty.
    QPointer<WebEnginePaymentView> self(this);
    auto* probe = new QWebEnginePage(m_profile, this);
    // The timer is a local of the coroutine, so it lives on in the coroutine's frame while the
    // wait below is suspended.
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [this] { emit startProbeDone(false); });
    // Load result, crash and time limit all end in the same signal. The wait takes the first one
    // to arrive, and its bool says whether the engine works.
    connect(probe, &QWebEnginePage::loadFinished, this,
            [this](bool ok) { emit startProbeDone(ok); });
    connect(probe, &QWebEnginePage::renderProcessTerminated, this,
            [this] { emit startProbeDone(false); });
    limit.start(m_timings.startLimit);
    probe->setHtml(QStringLiteral("<!doctype html><html><body></body></html>"));
    const bool started = co_await qCoro(this, &WebEnginePaymentView::startProbeDone);
    // This object may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self) co_return;
    // Stopping the timer and deleting the probe silences both sources, so no late result follows
    // the one already taken.
    limit.stop();
    delete probe;
    // On failure the page is never made, so a later loadUrl throws the same engine_unavailable
    // code.
    if (!started) {
        throw PaymentWebViewFailure(kEngineFailure,
                                    QStringLiteral("The embedded browser could not start"));
    }

    m_page = new PaymentEnginePage(m_profile, this);
    QWebEngineSettings* settings = m_page->settings();
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // Links of other schemes reach the page's policy (above) before anything opens them.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
    // The view is created without a parent widget, for the caller to place through widget(). The
    // page belongs to this object and not to the view.
    m_view = new QWebEngineView();
    m_view->setObjectName(QStringLiteral("payment_web_view"));
    m_view->setPage(m_page);
    wirePage();
}

// Has an effect only after initialize; an earlier call is not remembered.
void WebEnginePaymentView::setTransparentBackground() {
    if (m_page) m_page->setBackgroundColor(Qt::transparent);
}

QCoro::Task<void> WebEnginePaymentView::loadUrl(QUrl url) {
    // Failures reach the caller as exceptions with a code: engine_unavailable when there is no
    // page yet, "refused" for an address the policy does not keep in the view. An external address
    // counts as refused here, and no externalLinkRequested is sent for it.
    if (!m_page) throw PaymentWebViewFailure(kEngineFailure, QStringLiteral("not initialised"));
    if (paymentNavigationFor(url, true) != PaymentNavigation::inView)
        throw PaymentWebViewFailure(QStringLiteral("refused"),
                                    QStringLiteral("refused payment page address"));
    // This only starts the load. The task completes at once, and the outcome arrives later through
    // loadingChanged.
    m_page->load(url);
    co_return;
}

QCoro::Task<void> WebEnginePaymentView::reload() {
    if (m_page) m_page->triggerAction(QWebEnginePage::Reload);
    co_return;
}

void WebEnginePaymentView::goBack() {
    if (m_page) m_page->history()->back();
}

QWidget* WebEnginePaymentView::widget() { return m_view.data(); }

// Looks for the two files checked here, the helper program and the resource pack, without starting
// the engine; whether it runs is for the probe in initialize to find out. The exported factory
// asks once per process and returns null on false.
bool paymentWebEngineInstalled() {
    // An environment variable goes before Qt's own install path; an empty one counts as unset.
    QString process = qEnvironmentVariable("QTWEBENGINE_PROCESS_PATH");
    if (process.isEmpty())
        process = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) +
                  QStringLiteral("/QtWebEngineProcess");
    QString resources = qEnvironmentVariable("QTWEBENGINE_RESOURCES_PATH");
    if (resources.isEmpty())
        resources = QLibraryInfo::path(QLibraryInfo::DataPath) + QStringLiteral("/resources");
    const QString pak = resources + QStringLiteral("/qtwebengine_resources.pak");
    // Both are required: the helper must be executable, while for the pack it is enough to exist.
    if (!QFileInfo(process).isExecutable() || !QFileInfo::exists(pak)) {
        consoleLine(
            QStringLiteral("⚠️ The embedded browser is not installed; payment pages "
                           "open in the browser"));
        return false;
    }
    return true;
}

}  // namespace zavro
