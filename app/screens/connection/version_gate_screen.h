#pragma once

// What the user sees of the version policy: the full-screen gate while an update is required or
// the build is blocked, and the banner above the application while an update is offered.

#include "app/screens/connection/self_update_button.h"
#include "app/support/client_version_policy.h"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace zavro {

namespace ui {
class LineLimitedLabel;
}

// Texts of a policy state, localised, or English of their own without a localisation.
QString versionGateTitle(const ClientVersionPolicyState& state, const AppLocalizations* l10n);
QString versionGateMessage(const ClientVersionPolicyState& state, const AppLocalizations* l10n);
QString versionGateUpdateUrl(const ClientVersionPolicyState& state);
QString versionGateSupportUrl(const ClientVersionPolicyState& state);

// The session as the gate needs it.
struct VersionGateSession {
    std::function<bool()> isSignedOut;
    // Started, not awaited.
    std::function<QCoro::Task<void>()> logout;
};

// What the gate's buttons run.
struct VersionGateActions {
    OpenUrlAction openUrl;
    // Uploads a diagnostic report; fails when it could not.
    std::function<QCoro::Task<void>()> diagnosticsUpload;
    VersionGateSession session;
    DesktopSelfUpdateService* updateService = nullptr;
};

// Shows a 4 s snack bar on the window's messenger as it was taken: a flow holding one may outlive
// its screen, and a gone window drops the text.
using GateMessenger = std::function<void(const QString& text)>;

class VersionGateScreenState {
public:
    // `takeMessenger` answers the window's messenger as it is now.
    VersionGateScreenState(ClientVersionPolicyState policyState, VersionGateActions actions,
                           std::function<GateMessenger()> takeMessenger);

    const ClientVersionPolicyState& policyState() const { return m_policyState; }
    const VersionGateActions& actions() const { return m_actions; }
    bool supportShown() const;
    bool logOutShown() const;

    void openPolicyLink();
    QCoro::Task<void> sendDiagnostics(const AppLocalizations* l10n);
    void logOut();

private:
    ClientVersionPolicyState m_policyState;
    VersionGateActions m_actions;
    std::function<GateMessenger()> m_takeMessenger;
};

class VersionGateScreen : public QWidget {
    Q_OBJECT
public:
    VersionGateScreen(ClientVersionPolicyState policyState, VersionGateActions actions,
                      QWidget* parent = nullptr);
    ~VersionGateScreen() override;

    VersionGateScreenState& state() { return *m_state; }
    SelfUpdateButton* updateButton() const { return m_update; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    std::unique_ptr<VersionGateScreenState> m_state;
    QLabel* m_title;
    QLabel* m_message;
    SelfUpdateButton* m_update;
    QAbstractButton* m_support;
    QAbstractButton* m_diagnostics;
    QAbstractButton* m_logOut;
};

class SoftUpdateBanner : public QWidget {
    Q_OBJECT
public:
    SoftUpdateBanner(ClientVersionPolicyState policyState, OpenUrlAction openUrl,
                     DesktopSelfUpdateService* updateService, QWidget* parent = nullptr);

    SelfUpdateButton* updateButton() const { return m_update; }
    QString title() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();

    ClientVersionPolicyState m_policyState;
    ui::LineLimitedLabel* m_title;
    SelfUpdateButton* m_update;
};

}  // namespace zavro
