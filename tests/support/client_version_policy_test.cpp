// The version policy controller over a scripted fetch and a manual clock.

#include <gtest/gtest.h>

#include "app/api/version_gate.h"
#include "app/support/client_version_policy.h"
#include "tests/support/test_tasks.h"

#include <deque>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::start;
using usermanager::ClientVersionPolicyDecision;

// The fixed title marks an answer as coming from the backend, since a state made by the client has
// an empty title. With the default ttl of 0 the controller uses its own lifetime of six hours.
ClientVersionPolicyResponse answer(ClientVersionPolicyDecision decision, unsigned ttl = 0,
                                   std::vector<std::string> disabled = {}, std::string body = {}) {
    ClientVersionPolicyResponse response;
    response.set_decision(decision);
    response.set_cache_ttl_seconds(ttl);
    for (auto& key : disabled) response.add_features_disabled(key);
    response.set_body(body);
    response.set_title("Backend title");
    return response;
}

// Each call takes the next scripted step: an answer or a failure, after `latency` on the clock.
struct ScriptedPolicy {
    // The controller gets pointers to this object, so a ScriptedPolicy must be declared before the
    // controller and outlive it.
    ManualClock clock;
    Millis latency{0};
    std::deque<std::optional<ClientVersionPolicyResponse>> script;
    std::vector<QString> locales;
    std::optional<AppLocale> storedLocale;

    ClientVersionPolicyDependencies deps() {
        ClientVersionPolicyDependencies d;
        d.clock = &clock;
        d.storedLocale = [this] { return storedLocale; };
        // Not a coroutine itself: the locale is recorded and the script step taken as soon as
        // fetch is called, before any latency passes. An empty script leaves next unset, which
        // fails in the same way as a scripted nullopt.
        d.fetch = [this](QString locale) -> QCoro::Task<ClientVersionPolicyResponse> {
            locales.push_back(locale);
            std::optional<ClientVersionPolicyResponse> next;
            if (!script.empty()) {
                next = script.front();
                script.pop_front();
            }
            return run(next);
        };
        return d;
    }
    // Takes the step by value because the coroutine may be suspended after the caller's local
    // variable is gone.
    QCoro::Task<ClientVersionPolicyResponse> run(std::optional<ClientVersionPolicyResponse> next) {
        // With no latency the wait is skipped, so a started refresh is complete when start returns
        // and the clock need not move.
        if (latency.count() > 0) co_await delay(clock, latency);
        if (!next) throw std::runtime_error("UNAVAILABLE: connection refused");
        co_return *next;
    }
    // Counts requests that were begun, including those still waiting or failed.
    int calls() const { return int(locales.size()); }
};

TEST(ClientVersionPolicy, forcedRefreshJoinsTheRunningOneAndStartsNoSecondRequest) {
    ScriptedPolicy backend;
    backend.latency = 100ms;
    backend.script = {answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE)};
    ClientVersionPolicyController policy(backend.deps());
    int changes = 0;
    QObject::connect(&policy, &ClientVersionPolicyController::stateChanged, [&] { ++changes; });

    // The latency keeps the first request open while a forced refresh and a feature check arrive;
    // both have to wait for it and not send their own.
    auto first = start(policy.refresh());
    auto forced = start(policy.refresh(true));
    auto check = start(policy.isFeatureAllowed(QStringLiteral("payment_v1")));
    EXPECT_FALSE(first->done);
    EXPECT_FALSE(forced->done);
    backend.clock.advance(100ms);
    ASSERT_TRUE(first->done && forced->done && check->done);
    // Three callers, one request and one state change.
    EXPECT_EQ(backend.calls(), 1);
    EXPECT_EQ(changes, 1);
    // A soft update does not block features, and the answer disables none.
    EXPECT_TRUE(*check->value);
    EXPECT_EQ(policy.state().mode, ClientVersionPolicyMode::softUpdate);

    // The request is over: the next forced refresh asks again.
    backend.script = {answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED)};
    // Forcing ignores that the last answer is still fresh, so this makes request number two.
    auto again = start(policy.refresh(true));
    backend.clock.advance(100ms);
    EXPECT_EQ(backend.calls(), 2);
    EXPECT_EQ(policy.state().mode, ClientVersionPolicyMode::supported);
}

TEST(ClientVersionPolicy, lifetimeComesFromTheTtlOrSixHours) {
    struct Case {
        unsigned ttl;
        Millis later;
        bool fetchesAgain;
    };
    // The limit itself counts as expired. With ttl 0 the answer is reused at 21,599,999 ms and
    // fetched again at 21,600,000 ms; with ttl 1 it is reused at 999 ms and fetched again at 1000
    // ms.
    for (const Case c :
         {Case{0, 6h - 1ms, false}, Case{0, 6h, true}, Case{1, 999ms, false}, Case{1, 1s, true}}) {
        ScriptedPolicy backend;
        // Two answers are scripted so that a second request, where one is expected, succeeds as
        // well.
        backend.script = {answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED, c.ttl),
                          answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED, c.ttl)};
        ClientVersionPolicyController policy(backend.deps());
        start(policy.refresh());
        ASSERT_EQ(backend.calls(), 1);
        // The clock moves only after the first answer has arrived, so this step is exactly the age
        // of the answer.
        backend.clock.advance(c.later);
        start(policy.refresh());
        EXPECT_EQ(backend.calls(), c.fetchesAgain ? 2 : 1)
            << "ttl " << c.ttl << " after " << c.later.count() << " ms";
    }
}

TEST(ClientVersionPolicy, firstFailureIsSupportedAndLaterFailuresKeepTheLastAnswer) {
    ScriptedPolicy backend;
    // In order: a failure with nothing known yet, a good answer, then a failure with that answer
    // in hand.
    backend.script = {std::nullopt, answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE),
                      std::nullopt};
    ClientVersionPolicyController policy(backend.deps());
    start(policy.refresh());
    // A failed first request must not lock the user out, so the mode is supported, but neither an
    // answer nor a fetch time is stored.
    EXPECT_EQ(policy.state().mode, ClientVersionPolicyMode::supported);
    EXPECT_FALSE(policy.state().response);
    EXPECT_FALSE(policy.state().fetchedAt);
    // Never fresh without fetchedAt: a plain refresh asks again.
    start(policy.refresh());
    EXPECT_EQ(backend.calls(), 2);
    EXPECT_EQ(policy.state().mode, ClientVersionPolicyMode::softUpdate);
    // Forced because the soft-update answer is still fresh and a plain refresh would not reach the
    // scripted failure.
    start(policy.refresh(true));
    EXPECT_EQ(backend.calls(), 3);
    EXPECT_EQ(policy.state().mode, ClientVersionPolicyMode::softUpdate);
    // The earlier answer itself is kept too, not just its mode.
    ASSERT_TRUE(policy.state().response);
}

TEST(ClientVersionPolicy, sendsTheStoredLanguageCode) {
    ScriptedPolicy backend;
    backend.script = {answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED),
                      answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED)};
    ClientVersionPolicyController policy(backend.deps());
    // With no stored language the request carries an empty code. Both refreshes are forced so that
    // the second is not answered from the fresh result.
    start(policy.refresh(true));
    backend.storedLocale = AppLocale::fromTag(QStringLiteral("iw_IL"));
    start(policy.refresh(true));
    // The region is dropped and the old code iw becomes he, so "iw_IL" is sent as "he".
    EXPECT_EQ(backend.locales, (std::vector<QString>{QString(), QStringLiteral("he")}));
}

TEST(ClientVersionPolicy, featureChecksByKeyAndMode) {
    struct Case {
        ClientVersionPolicyDecision decision;
        const char* key;
        bool allowed;
    };
    // Keys are trimmed and lower-cased and blank ones dropped, so these three entries reduce to
    // the single key payment_v1.
    const std::vector<std::string> disabled = {"  PAYMENT_v1 ", "", "   "};
    // The key asked for is normalised in the same way, so " Payment_V1  " is refused as well. A
    // blank key passes while the mode allows use. Update-required and blocked refuse any key,
    // listed or not, and an unspecified decision behaves like supported here.
    for (const Case c : {
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED, "payment_v1", false},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED, " Payment_V1  ", false},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED, "promo_code_v1", true},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED, "", true},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED, "  ", true},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE, "promo_code_v1", true},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE, "payment_v1", false},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_UPDATE_REQUIRED, "", false},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_BLOCKED, "promo_code_v1", false},
             Case{usermanager::CLIENT_VERSION_POLICY_DECISION_UNSPECIFIED, "promo_code_v1", true},
         }) {
        ScriptedPolicy backend;
        backend.script = {answer(c.decision, 0, disabled)};
        ClientVersionPolicyController policy(backend.deps());
        // No refresh comes first: the check has to fetch the policy itself before it can answer.
        auto check = start(policy.isFeatureAllowed(QString::fromLatin1(c.key)));
        ASSERT_TRUE(check->done);
        EXPECT_EQ(*check->value, c.allowed) << c.decision << " '" << c.key << "'";
        EXPECT_EQ(policy.state().disabledFeatures(), QSet<QString>{QStringLiteral("payment_v1")});
    }
}

TEST(ClientVersionPolicy, messageIsTheTrimmedBodyElseTheModesEnglishText) {
    ClientVersionPolicyState state;
    // A state with no mode and no answer has nothing to say.
    EXPECT_EQ(state.message(), QString());
    state.mode = ClientVersionPolicyMode::blocked;
    EXPECT_EQ(
        state.message(),
        QStringLiteral("This Zavro VPN build has been disabled. Install the current version."));
    // A body of spaces and line breaks counts as missing, so the mode's own text is used and not
    // the caller's fallback.
    state.response = answer(usermanager::CLIENT_VERSION_POLICY_DECISION_BLOCKED, 0, {}, "  \n ");
    EXPECT_EQ(versionRefusalText(state, QStringLiteral("fallback")), state.message());
    state.response->set_body("  Please update.  ");
    EXPECT_EQ(state.message(), QStringLiteral("Please update."));
    state = {};
    state.mode = ClientVersionPolicyMode::supported;
    // The fallback is used when the mode refuses nothing, because the state then offers no text of
    // its own.
    EXPECT_EQ(versionRefusalText(state, QStringLiteral("fallback")), QStringLiteral("fallback"));
}

// The hook, reached through the process-wide slot as a failed call would.
TEST(ClientVersionPolicy, versionErrorsMoveTheApplicationBehindTheGate) {
    struct Case {
        const char* key;
        const char* message;
        std::optional<ClientVersionPolicyResponse> backendAnswer;
        ClientVersionPolicyMode mode;
        const char* reason;
    };
    const auto supported = answer(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED);
    // The first case is recognised by its key. The second has no key, so the code is found inside
    // the message, ignoring case. In the third the message still triggers the gate, but the
    // unknown key keeps its code from being used, so the result is the general
    // client_update_required. The last shows that the gate closes even when the backend cannot be
    // reached.
    for (const Case& c : {
             Case{"client_capability_disabled", "", supported,
                  ClientVersionPolicyMode::updateRequired, "client_capability_disabled"},
             Case{"", "Backend says CLIENT_Version_Blocked now", supported,
                  ClientVersionPolicyMode::blocked, "client_version_blocked"},
             Case{"  some_other_key ", "client_version_blocked", supported,
                  ClientVersionPolicyMode::updateRequired, "client_update_required"},
             Case{" client_update_required ", "", std::nullopt,
                  ClientVersionPolicyMode::updateRequired, "client_update_required"},
         }) {
        ScriptedPolicy backend;
        backend.script = {c.backendAnswer};
        // checkVersionGateSignal is given no controller, so this one has to exist before the hook
        // is called.
        ClientVersionPolicyController policy(backend.deps());
        auto hook = start(
            checkVersionGateSignal(QString::fromLatin1(c.key), QString::fromLatin1(c.message)));
        ASSERT_TRUE(hook->done);
        // The hook asks the backend once before settling on a state.
        EXPECT_EQ(backend.calls(), 1) << c.key << c.message;
        // In the first three cases the backend answered "supported", yet the refused call counts
        // for more and the mode is set by the client.
        EXPECT_EQ(policy.state().mode, c.mode) << c.key << c.message;
        ASSERT_TRUE(policy.state().response);
        EXPECT_EQ(policy.state().response->reason_code(), c.reason);
        // An empty title shows that the stored answer was made by the client and is not the
        // backend's.
        EXPECT_TRUE(policy.state().response->title().empty());
        EXPECT_TRUE(policy.state().fetchedAt);
        // Fresh for six hours: a plain refresh keeps the client-made state.
        start(policy.refresh());
        EXPECT_EQ(backend.calls(), 1);
    }
}

TEST(ClientVersionPolicy, backendDecisionStandsOverTheHookAndUnrelatedErrorsAreIgnored) {
    ScriptedPolicy backend;
    auto blocked = answer(usermanager::CLIENT_VERSION_POLICY_DECISION_BLOCKED, 0, {}, "Gone.");
    // Only one answer is needed, because the first error below must not cause a request.
    backend.script = {blocked};
    ClientVersionPolicyController policy(backend.deps());
    start(policy.handleVersionError(QStringLiteral("invalid_email"), QStringLiteral("nope")));
    // An unrelated error leaves the controller untouched: no request, and the mode is still
    // unknown.
    EXPECT_EQ(backend.calls(), 0);
    EXPECT_EQ(policy.state().mode, ClientVersionPolicyMode::unknown);
    // The backend itself says blocked, which already closes the gate, so its answer is kept with
    // its title and text and not replaced by updateRequired.
    start(policy.handleVersionError(QStringLiteral("client_update_required"), {}));
    EXPECT_EQ(policy.state().mode, ClientVersionPolicyMode::blocked);
    EXPECT_EQ(policy.state().response->title(), "Backend title");
    EXPECT_EQ(policy.state().message(), QStringLiteral("Gone."));
}

}  // namespace
}  // namespace zavro
