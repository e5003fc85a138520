/*
 * Keeps one column filled according to the client version policy: the application, the application
 * under a banner, or a gate that replaces it. The state object turns a policy state into one of
 * these views and passes policy changes on, and the widget's apply() does the swapping. apply()
 * compares the wanted view and the serialized response with what it last showed, so a repeated
 * signal does not rebuild the widgets. The first view is built before the first refresh starts,
 * and later refreshes follow the application becoming active.
 */
#include "app/screens/connection/client_version_gate.h"

#include "app/core/external_links.h"

#include <QGuiApplication>
#include <QVBoxLayout>

namespace zavro {

ClientVersionGateState::ClientVersionGateState(ClientVersionPolicyController* policy,
                                               QObject* parent)
    : QObject(parent), m_policy(policy) {
    connect(policy, &ClientVersionPolicyController::stateChanged, this,
            &ClientVersionGateState::changed);
}

// The lock is tested first, so a state that locks the application gets the gate even if its mode
// is softUpdate.
ClientVersionGateView ClientVersionGateState::viewOf(const ClientVersionPolicyState& state) {
    if (state.locksApplication()) return ClientVersionGateView::gate;
    if (state.mode == ClientVersionPolicyMode::softUpdate) return ClientVersionGateView::banner;
    return ClientVersionGateView::child;
}

// A missing or already destroyed policy leaves the application open, since m_policy is then null.
ClientVersionGateView ClientVersionGateState::view() const {
    return m_policy ? viewOf(m_policy->state()) : ClientVersionGateView::child;
}

void ClientVersionGateState::start() {
    if (m_policy) runDetached(m_policy->refresh(true), QStringLiteral("🚨 Platform Error: "));
}

void ClientVersionGateState::onResumed() {
    if (m_policy) runDetached(m_policy->refresh(false), QStringLiteral("🚨 Platform Error: "));
}

ClientVersionGate::ClientVersionGate(ClientVersionGateDependencies deps, QWidget* parent)
    : QWidget(parent), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("client_version_gate"));
    // The defaults go in before the first apply(), because the gate and the banner are handed
    // these actions when they are built.
    if (!m_deps.actions.openUrl) m_deps.actions.openUrl = openUrlTextExternally;
    if (!m_deps.actions.diagnosticsUpload) {
        // The co_return makes the lambda a coroutine, so the exception is kept in the task and
        // reaches whoever awaits it instead of leaving the call itself.
        m_deps.actions.diagnosticsUpload = []() -> QCoro::Task<void> {
            throw std::runtime_error("Diagnostics upload is not available in this build");
            co_return;
        };
    }
    m_state = new ClientVersionGateState(m_deps.policy, this);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    connect(m_state, &ClientVersionGateState::changed, this, [this] { apply(false); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) m_state->onResumed();
                });
    }
    apply(true);
    m_state->start();
}

QString ClientVersionGate::currentMode() const {
    if (m_gate) return QStringLiteral("gate");
    return m_banner ? QStringLiteral("banner") : QStringLiteral("child");
}

// Forced, because the policy state may be unchanged and the comparison in apply() would then keep
// the old gate.
void ClientVersionGate::sessionChanged() {
    if (m_gate) apply(true);
}

void ClientVersionGate::apply(bool force) {
    const ClientVersionPolicyState policyState =
        m_deps.policy ? m_deps.policy->state() : ClientVersionPolicyState{};
    const ClientVersionGateView view = ClientVersionGateState::viewOf(policyState);
    const std::string response =
        policyState.response ? policyState.response->SerializeAsString() : std::string();
    if (!force && m_shownView == view && m_shownResponse == response) return;
    m_shownView = view;
    m_shownResponse = response;

    if (m_gate) {
        m_column->removeWidget(m_gate);
        delete m_gate;
    }
    if (m_banner) {
        m_column->removeWidget(m_banner);
        delete m_banner;
    }
    if (view == ClientVersionGateView::gate) {
        // The application is not kept behind the gate; it is made again when the gate goes.
        if (m_child) {
            m_column->removeWidget(m_child);
            delete m_child;
        }
        m_gate = new VersionGateScreen(policyState, m_deps.actions, this);
        m_column->addWidget(m_gate, 1);
        m_gate->show();
        m_column->activate();
        return;
    }
    // A child that survived a banner change is reused, so its state is kept; after a gate it is
    // made anew.
    if (!m_child) {
        m_child = m_deps.makeChild ? m_deps.makeChild() : new QWidget;
        m_child->setParent(this);
        m_column->addWidget(m_child, 1);
    }
    if (view == ClientVersionGateView::banner) {
        m_banner = new SoftUpdateBanner(policyState, m_deps.actions.openUrl,
                                        m_deps.actions.updateService, this);
        m_column->insertWidget(0, m_banner, 0);
        m_banner->show();
    }
    m_child->show();
    m_column->activate();
}

}  // namespace zavro
