#pragma once

// The root of the screen tree under the navigator: the whole application, the application with
// the soft-update banner above it, or the full-screen version gate in its place.

#include "app/screens/connection/version_gate_screen.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace zavro {

enum class ClientVersionGateView { child, banner, gate };

// The gate's decisions, without widgets: which view the policy state asks for, and the
// refreshes (forced at creation, normal when the application is resumed).
class ClientVersionGateState : public QObject {
    Q_OBJECT
public:
    explicit ClientVersionGateState(ClientVersionPolicyController* policy,
                                    QObject* parent = nullptr);

    ClientVersionPolicyController* policy() const { return m_policy; }
    ClientVersionGateView view() const;
    static ClientVersionGateView viewOf(const ClientVersionPolicyState& state);
    void start();
    void onResumed();

signals:
    void changed();

private:
    QPointer<ClientVersionPolicyController> m_policy;
};

struct ClientVersionGateDependencies {
    ClientVersionPolicyController* policy = nullptr;
    // Makes the application under the gate; called again whenever the full gate goes away.
    std::function<QWidget*()> makeChild;
    // Unset openUrl: openUrlTextExternally. Unset diagnosticsUpload: an upload that fails.
    VersionGateActions actions;
};

class ClientVersionGate : public QWidget {
    Q_OBJECT
public:
    explicit ClientVersionGate(ClientVersionGateDependencies deps, QWidget* parent = nullptr);

    ClientVersionGateState& state() { return *m_state; }
    // "gate", "banner" or "child".
    QString currentMode() const;
    QWidget* child() const { return m_child; }
    VersionGateScreen* gateScreen() const { return m_gate; }
    SoftUpdateBanner* banner() const { return m_banner; }

public slots:
    // The session's status moved: the gate's log-out button follows it.
    void sessionChanged();

private:
    void apply(bool force);

    ClientVersionGateDependencies m_deps;
    ClientVersionGateState* m_state;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_child;
    QPointer<VersionGateScreen> m_gate;
    QPointer<SoftUpdateBanner> m_banner;
    // What the shown widgets were built from; an unchanged state keeps them (and a running
    // update button).
    std::optional<ClientVersionGateView> m_shownView;
    std::string m_shownResponse;
};

}  // namespace zavro
