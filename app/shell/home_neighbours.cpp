#include "app/shell/home_neighbours.h"

#include "app/core/app_localizations.h"
#include "app/shell/placeholder_pages.h"

namespace zavro::shell {

ShellHomeVpnController::ShellHomeVpnController(VpnControllerPort* port, QObject* parent)
    : HomeVpnController(parent), m_port(port) {
    // The controller publishes on a later turn of the loop; so does this view of it.
    QObject::connect(port, &VpnControllerPort::connectionStateChanged, this,
                     &HomeVpnController::connectedStream, Qt::QueuedConnection);
}

QCoro::Task<void> ShellHomeVpnController::connect(XrayConfig) {
    m_userStop = false;
    if (!m_port) co_return;
    co_await m_port->connectBuiltIn(m_port->selectedLocation());
}

QCoro::Task<void> ShellHomeVpnController::disconnect(bool userInitiated) {
    if (userInitiated) {
        m_userStop = true;
        emit userStopStream();
    }
    if (!m_port) co_return;
    co_await m_port->disconnect(userInitiated);
}

QCoro::Task<void> ShellHomeVpnController::prewarm(XrayConfig config) {
    if (!m_port) co_return;
    co_await m_port->prewarm(std::move(config));
}

ShellHomeSession::ShellHomeSession(SessionStatusPort* port, QObject* parent)
    : HomeSession(parent), m_port(port) {
    QObject::connect(port, &SessionStatusPort::statusChanged, this, &HomeSession::statusChanged);
}

QCoro::Task<void> ShellHomeSession::refreshSession() {
    if (m_port) co_await m_port->restore();
}

namespace {

class ProfilePlaceholderPage : public PlaceholderPage {
public:
    explicit ProfilePlaceholderPage(bool openTopUp)
        : PlaceholderPage(openTopUp ? QStringLiteral("profile_top_up_placeholder")
                                    : QStringLiteral("profile_placeholder")),
          m_openTopUp(openTopUp) {
        addBackButton();
    }

protected:
    void retranslate() override {
        const auto& l10n = AppLocalizations::of(this);
        setTexts(l10n.homeProfilePlaceholderTitle(),
                 m_openTopUp ? l10n.homeTopUpPlaceholderBody() : l10n.homeProfilePlaceholderBody());
    }

private:
    bool m_openTopUp;
};

class PlansPlaceholderSheet : public PlaceholderPage {
public:
    PlansPlaceholderSheet() : PlaceholderPage(QStringLiteral("plans_placeholder")) {
        addBackButton();
        setMinimumHeight(320);
    }

protected:
    void retranslate() override {
        const auto& l10n = AppLocalizations::of(this);
        setTexts(l10n.homePlansPlaceholderTitle(), l10n.homePlansPlaceholderBody());
    }
};

}  // namespace

HomeScreenPages placeholderHomePages() {
    HomeScreenPages pages;
    pages.makeSettings = [] { return new SettingsPlaceholderPage; };
    pages.makeProfile = [](bool openTopUp, bool) { return new ProfilePlaceholderPage(openTopUp); };
    pages.makePlansSheet = [](PlansSheetContent) { return new PlansPlaceholderSheet; };
    return pages;
}

}  // namespace zavro::shell
