#include "tests/support/fake_neighbours.h"

#include "app/core/console_log.h"

namespace zavro::shell {

// `call` is the log entry and may carry an argument, while `operation` is the bare name failNext()
// matches: "connectBuiltIn:germany" is logged, "connectBuiltIn" is compared. Logging comes before
// the gate, so a test can see an operation that is still held open.
QCoro::Task<void> FakeVpnController::step(QString call, QString operation) {
    m_calls << call;
    if (m_gate) co_await m_gate();
    // Checked after the gate, so an error planned while the operation is held still hits it.
    if (m_failError && m_failOperation == operation) {
        // Emptying the stored error before the throw makes it fire once; an error planned for
        // another operation stays in place.
        auto error = std::exchange(m_failError, nullptr);
        m_failOperation.clear();
        std::rethrow_exception(error);
    }
}

QCoro::Task<void> FakeVpnController::startupCleanup() {
    if (m_connected || m_routesApplied) {
        m_calls << QStringLiteral("startupCleanup:skipped");
        consoleLine(
            QStringLiteral("🪟 Startup cleanup skipped: Windows VPN session is already active"));
        co_return;
    }
    auto work = step(QStringLiteral("startupCleanup"), QStringLiteral("startupCleanup"));
    co_await std::move(work);
}

QCoro::Task<void> FakeVpnController::prewarm(nlohmann::ordered_json config) {
    // One flag is enough: setRoutesApplied(true) alone causes the skip.
    if (m_connected || m_routesApplied) {
        m_calls << QStringLiteral("prewarm:skipped");
        co_return;
    }
    // Prewarm failures stay inside the controller.
    try {
        auto work = step(QStringLiteral("prewarm"), QStringLiteral("prewarm"));
        co_await std::move(work);
        // Reached only when step() succeeds, so a failed or skipped prewarm leaves the earlier
        // configuration in lastPrewarmConfig().
        m_prewarm = config;
    } catch (...) {
        logFailure(QStringLiteral("⚠️ Windows xray prewarm skipped/failed: "),
                   std::current_exception());
    }
}

QCoro::Task<void> FakeVpnController::connectBuiltIn(std::optional<VpnLocation> location) {
    // The fallback is fixed and does not look at selectedLocation().
    const QString target = location ? location->id : QStringLiteral("germany");
    auto work = step(QStringLiteral("connectBuiltIn:") + target, QStringLiteral("connectBuiltIn"));
    co_await std::move(work);
    // Set before publish(), so a directly connected slot already sees both flags up.
    m_routesApplied = true;
    publish(true);
}

QCoro::Task<void> FakeVpnController::disconnect(bool userInitiated) {
    auto work = step(QStringLiteral("disconnect:") +
                         (userInitiated ? QStringLiteral("user") : QStringLiteral("system")),
                     QStringLiteral("disconnect"));
    co_await std::move(work);
    m_routesApplied = false;
    publish(false);
}

QCoro::Task<void> FakeVpnController::shutdownForExit() {
    auto work = step(QStringLiteral("shutdownForExit"), QStringLiteral("shutdownForExit"));
    co_await std::move(work);
    m_routesApplied = false;
    // Written directly rather than through publish(), so unlike disconnect() this emits no
    // connectionStateChanged.
    m_connected = false;
}

// Emits even when the value is unchanged.
void FakeVpnController::publish(bool connected) {
    m_connected = connected;
    emit connectionStateChanged(connected);
}

// There is one slot: a second plan replaces the first, even for another operation.
void FakeVpnController::failNext(const QString& operation, std::exception_ptr error) {
    m_failOperation = operation;
    m_failError = std::move(error);
}

// ordered_json keeps the keys in the order written, and json::array makes lists stay arrays even
// when empty.
nlohmann::ordered_json placeholderXrayConfig() {
    using json = nlohmann::ordered_json;
    return json{
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         json::array(
             {json{{"tag", "socks-in"},
                   {"listen", "127.0.0.1"},
                   {"port", 10808},
                   {"protocol", "socks"},
                   {"settings", {{"udp", true}}}},
              json{{"tag", "dns-in"},
                   {"listen", "127.0.0.1"},
                   {"port", 10853},
                   {"protocol", "dokodemo-door"},
                   {"settings", {{"address", "127.0.0.1"}, {"port", 53}, {"network", "udp"}}}}})},
        {"outbounds",
         json::array({json{{"tag", "proxy"},
                           {"protocol", "vless"},
                           {"settings",
                            {{"vnext", json::array({json{{"address", "127.0.0.1"},
                                                         {"port", 10443},
                                                         {"users", json::array()}}})}}}}})},
        {"dns", {{"servers", json::array({"127.0.0.1"})}}},
        {"routing", {{"domainStrategy", "AsIs"}, {"rules", json::array()}}},
        {"policy", {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}}},
        {"stats", json::object()}};
}

QCoro::Task<void> FakeSessionStatus::restore() {
    // A status the test has already set survives the restore.
    if (m_status == AuthGateStatus::loading) setStatus(AuthGateStatus::unauthenticated);
    co_return;
}

void FakeSessionStatus::setStatus(AuthGateStatus status) {
    if (status == m_status) return;
    m_status = status;
    emit statusChanged(status);
}

}  // namespace zavro::shell
