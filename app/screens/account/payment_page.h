#pragma once

// The in-app payment page: a header with back, the page's host, reload and close; the provider's
// page in the embedded web view with a thin progress line while it loads; before that the
// opening or failed status, and on failure the way out to the browser.

#include "app/core/ui/screen_host.h"
#include "app/screens/account/payment_web_view_screen_state.h"

#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zavro {

class AppLocalizations;

namespace ui {
class LineLimitedLabel;
}

// The address's host, else "Secure payment window".
QString paymentPageHostText(const QString& url, const AppLocalizations& l10n);

class PaymentPage : public QWidget {
    Q_OBJECT
public:
    // Without a view: the one the program registered (else the stand-in).
    explicit PaymentPage(QString paymentUrl, std::unique_ptr<PaymentWebView> view = {},
                         QWidget* parent = nullptr);

    PaymentWebViewScreenState& state() { return *m_state; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void renderStatus();

    ui::QtScreenHost m_host;
    PaymentWebViewScreenState* m_state;
    QPushButton* m_back;
    QLabel* m_title;
    ui::LineLimitedLabel* m_hostLine;
    QPushButton* m_reload;
    QPushButton* m_close;
    QFrame* m_body;
    QVBoxLayout* m_bodyColumn;
    QProgressBar* m_progress;
    QWidget* m_status = nullptr;
    QPointer<QWidget> m_web;
    QPushButton* m_browser;
};

}  // namespace zavro
