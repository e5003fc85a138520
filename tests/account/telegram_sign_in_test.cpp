// Telegram sign-in against the demo backend (TLS on loopback): the screen state's challenge,
// poll and exchange, scripted phases, leaving, the completion callback, the confirmation by
// Telegram, and the free proxy page fetched from a loopback HTTPS server.

#include "app/account/telegram_links.h"
#include "app/api/app_error.h"
#include "app/screens/account/confirm_sign_in_dialog_state.h"
#include "app/screens/account/telegram_sign_in_screen_state.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/support/fake_screen_host.h"
#include "tests/support/telegram_challenges.h"
#include "tools/dev_backend/loopback_https.h"
#include "tools/dev_backend/loopback_tls.h"

#include <QTest>

#include <grpcpp/support/status_code_enum.h>

using namespace zavro;
using namespace zavro::account_test;
using namespace zavro::telegram_test;
using namespace std::chrono_literals;
using policy_test::awaitTask;
using policy_test::spinUntil;

namespace {

// Drives the Telegram sign-in screen from creating a challenge, through timed polls, to the
// exchange that signs in or the callback that takes the challenge over. The demo backend confirms
// a challenge after a set delay, and answers queued for an RPC are used before its own. Outcomes
// are read from the fake host, the session and the recorded calls, so most tests wait for a
// condition instead of a fixed time. The proxy tests need no session: they fetch pages from a
// loopback HTTPS server and compare both the link found and the paths requested.
class TelegramTest : public DemoSessionTest {
protected:
    // The delay is when the demo confirms a challenge. At 150 ms against a 40 ms poll interval the
    // first few polls still find it pending, so a test can see that phase before the confirmation.
    explicit TelegramTest(std::chrono::milliseconds delay = 150ms)
        : DemoSessionTest(confirmingAfter(delay)) {}

    // With no completion the screen exchanges a confirmed challenge for a sign-in; with one, the
    // callback gets the challenge and no exchange is sent. The session and host are passed as
    // plain pointers, so the screen must be gone before the fixture is.
    std::unique_ptr<TelegramSignInScreenState> makeScreen(TelegramCompletion completion = {}) {
        TelegramSignInDependencies deps;
        deps.session = session.get();
        deps.host = &host;
        deps.completion = std::move(completion);
        deps.pollInterval = 40ms;
        return std::make_unique<TelegramSignInScreenState>(std::move(deps));
    }

    // A challenge the demo has confirmed.
    TelegramAuthChallenge confirmedChallenge() {
        // Each refresh feeds its result into the next one until the phase is confirmed. If that
        // does not happen in time the check fails but the test goes on, and the caller gets the
        // last challenge seen.
        auto challenge = awaitTask(session->createTelegramChallenge());
        EXPECT_TRUE(spinUntil([&] {
            challenge = awaitTask(session->refreshTelegramChallenge(challenge));
            return challenge.phase == TelegramAuthChallengePhase::confirmed;
        }));
        return challenge;
    }

    // Shared by the screens of one test, so a test that opens several has to reset what it reads.
    zavro::testing::FakeScreenHost host;
};

// The demo never confirms: phases come from scripted answers.
class TelegramPhaseTest : public TelegramTest {
protected:
    TelegramPhaseTest() : TelegramTest(std::chrono::hours(1)) {}
};

TEST_F(TelegramTest, AConfirmedChallengeSignsInAndClosesTheScreen) {
    auto screen = makeScreen();
    // Awaits only the creation. Confirmation and exchange follow from the poll timer, hence the
    // wait for the host to close.
    awaitTask(screen->createChallenge());
    ASSERT_TRUE(screen->challenge().has_value());
    EXPECT_EQ(screen->challenge()->botUsername, dev::kDemoTelegramBot);
    EXPECT_EQ(screen->challenge()->phase, TelegramAuthChallengePhase::pending);
    ASSERT_TRUE(spinUntil([&] { return host.closed; }));
    EXPECT_EQ(host.closedWith, QVariant(true));
    EXPECT_TRUE(screen->finished());
    EXPECT_FALSE(screen->pollTimerActive());
    EXPECT_EQ(screen->statusText(), "Telegram confirmed sign-in. Finishing authorization...");
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_EQ(session->authMethod(), "telegram");
    EXPECT_EQ(session->identityLabel(), dev::kDemoTelegramUsername);
    EXPECT_EQ(backend.calls(kExchange).size(), 1u);

    // Leaving after a completed sign-in cancels nothing.
    screen.reset();
    // Lets work queued by the destructor run, so that a cancel request would have a chance to
    // appear before the count.
    QCoreApplication::processEvents();
    EXPECT_TRUE(backend.calls(kCancel).empty());
}

TEST_F(TelegramPhaseTest, PhasesStopOrKeepThePolling) {
    struct Case {
        std::function<dev::Answer()> answer;
        std::optional<QString> error;
        std::optional<QString> status;
        bool keepsPolling;
    };
    // The first three rows are final phases, each with its own text. 0 and 42 are neither pending
    // nor final and keep the polling going without a text, so a phase the screen does not know is
    // no dead end. A failed call also keeps polling, but reports it as status and not as an error.
    const Case cases[] = {
        {[] { return dev::Answer::message(phase(3)); },
         "This request has already been used. Create a new one if sign-in did not finish.",
         std::nullopt, false},
        {[] { return dev::Answer::message(phase(4)); },
         "This sign-in request expired. Create a new one and try again.", std::nullopt, false},
        {[] { return dev::Answer::message(phase(5)); },
         "This sign-in request was cancelled. Create a new one and try again.", std::nullopt,
         false},
        {[] { return dev::Answer::message(phase(0)); }, std::nullopt, std::nullopt, true},
        {[] { return dev::Answer::message(phase(42)); }, std::nullopt, std::nullopt, true},
        {[] { return dev::Answer::error(grpc::StatusCode::UNAVAILABLE, "down"); }, std::nullopt,
         "Connection was interrupted. Zavro will keep checking automatically.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.value_or(c.status.value_or("keeps polling")).toStdString());
        // Calls are counted per row, so the record of the previous screen has to go first.
        backend.clearCalls();
        backend.enqueue(kGet, c.answer());
        // A second poll waits here, so the first one's outcome stays to be seen.
        auto gate = backend.newGate();
        // The third poll waits too, so no poll of this screen is still on its way when the
        // next case queues its answers.
        auto last = backend.newGate();
        // A row that stops polling would never take these answers, and they would stay queued for
        // the next row.
        if (c.keepsPolling) {
            backend.enqueue(kGet, dev::Answer::message(phase(1)).heldBy(gate));
            backend.enqueue(kGet, dev::Answer::message(phase(1)).heldBy(last));
        }
        auto screen = makeScreen();
        awaitTask(screen->createChallenge());
        // A second poll starts only once the first has been dealt with, so seeing it means the
        // first outcome is in place, and its held answer keeps that outcome visible. A row that
        // stops has no second poll; there the first must have been sent and be over.
        ASSERT_TRUE(spinUntil([&] {
            return c.keepsPolling ? backend.calls(kGet).size() >= 2
                                  : !backend.calls(kGet).empty() && !screen->polling();
        }));
        EXPECT_EQ(screen->errorText(), c.error);
        EXPECT_EQ(screen->statusText(), c.status);
        EXPECT_EQ(screen->pollTimerActive(), c.keepsPolling);
        gate->release();
        if (c.keepsPolling) {
            // The next tick polls again: still pending.
            EXPECT_TRUE(spinUntil([&] { return backend.calls(kGet).size() >= 3; }));
            EXPECT_EQ(screen->challenge()->phase, TelegramAuthChallengePhase::pending);
        }
        EXPECT_TRUE(backend.calls(kExchange).empty());
        // The screen goes before the last answer is released, so that answer cannot set off
        // another poll.
        screen.reset();
        last->release();
    }
}

TEST_F(TelegramPhaseTest, LeavingWhilePendingCancelsTheChallenge) {
    auto screen = makeScreen();
    awaitTask(screen->createChallenge());
    // Leaves the page only after polling has begun, so that there is a running timer to stop.
    ASSERT_TRUE(spinUntil([&] { return !backend.calls(kGet).empty(); }));
    // Copied now, because the challenge goes away with the screen.
    const QString id = screen->challenge()->challengeId;
    // One poll may already be on its way when the page goes (one at a time); under load it can
    // reach the backend after the cancel. No poll may start afterwards.
    const auto getsWhenLeaving = backend.calls(kGet).size();
    screen.reset();
    // The destructor cannot wait for the cancel request, so it reaches the backend some time after
    // the reset.
    ASSERT_TRUE(spinUntil([&] { return !backend.calls(kCancel).empty(); }));
    const auto& cancel =
        backend.calls(kCancel)[0].requestAs<usermanager::CancelTelegramAuthChallengeRequest>();
    EXPECT_EQ(QString::fromStdString(cancel.challenge_id()), id);
    // Several poll intervals pass: a poll timer that outlived the page would have asked again.
    QTest::qWait(300);
    // The 300 ms wait spans seven intervals of 40 ms, so a surviving timer would go well past the
    // one extra poll allowed.
    EXPECT_LE(backend.calls(kGet).size(), getsWhenLeaving + 1);
}

TEST_F(TelegramTest, ADeviceLimitAfterTheExchangeClosesWithFalseAndKeepsThePrompt) {
    usermanager::AuthenticateResponse refusal;
    refusal.set_error_code("device_limit_exceeded");
    refusal.set_device_limit_ticket("ticket-1");
    refusal.mutable_device_limit_state()->set_effective_limit(2);
    // Takes the place of the demo's own answer for one exchange; the challenge itself is still
    // confirmed by the demo.
    backend.enqueue(kExchange, dev::Answer::message(refusal));
    auto screen = makeScreen();
    awaitTask(screen->createChallenge());
    ASSERT_TRUE(spinUntil([&] { return host.closed; }));
    // Closes with false instead of staying open: the challenge is done with, and the prompt left
    // on the session is what the sign-in continues from.
    EXPECT_EQ(host.closedWith, QVariant(false));
    ASSERT_TRUE(session->deviceLimitPrompt().has_value());
    EXPECT_EQ(session->deviceLimitPrompt()->authMethod, "telegram");
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    EXPECT_FALSE(api->accessToken().has_value());
}

TEST_F(TelegramTest, ARefusedExchangeKeepsTheScreenWithTheError) {
    usermanager::AuthenticateResponse refusal;
    refusal.set_error_code("telegram_challenge_used");
    // Only one refusal is queued, so the second exchange reaches the demo's own answer and
    // succeeds.
    backend.enqueue(kExchange, dev::Answer::message(refusal));
    auto screen = makeScreen();
    awaitTask(screen->createChallenge());
    ASSERT_TRUE(spinUntil([&] { return screen->errorText().has_value(); }));
    EXPECT_FALSE(host.closed);
    // The completing flag has to be cleared after a refusal for the second attempt to be possible.
    EXPECT_FALSE(screen->completing());
    EXPECT_EQ(screen->errorText(), session->lastError());
    // Pressing complete again exchanges the same challenge (the demo has consumed nothing).
    awaitTask(screen->completeChallenge());
    EXPECT_TRUE(host.closed);
}

TEST_F(TelegramTest, TheCompletionCallbackDecidesAndAThrowFreesTheScreen) {
    struct Case {
        std::function<QCoro::Task<std::optional<QString>>()> completion;
        bool closes;
        QString snack;
    };
    // An empty optional means success and closes the screen. A text keeps it open and is shown
    // trimmed, while a blank text or an exception gives the general message.
    const Case cases[] = {
        {[]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, true, ""},
        {[]() -> QCoro::Task<std::optional<QString>> { co_return "  Not linked.  "; }, false,
         "Not linked."},
        {[]() -> QCoro::Task<std::optional<QString>> { co_return "   "; }, false,
         "Could not finish Telegram sign-in."},
        {[]() -> QCoro::Task<std::optional<QString>> {
             // The co_return after the throw is never reached, but it makes the lambda a
             // coroutine. The exception therefore surfaces when the task is awaited and not at the
             // call itself.
             throw AppError("broken");
             co_return std::nullopt;
         },
         false, "Could not finish Telegram sign-in."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.snack.toStdString());
        // The first row closes the shared host, so its state is set back before each screen.
        host.closed = false;
        host.isMounted = true;
        host.snacks.clear();
        std::optional<TelegramAuthChallenge> given;
        auto screen = makeScreen([&](TelegramAuthChallenge challenge) {
            given = challenge;
            return c.completion();
        });
        awaitTask(screen->createChallenge());
        // completing() is also false before the confirmation, so the wait first asks for the
        // challenge to have been handed over.
        ASSERT_TRUE(spinUntil([&] { return given && (host.closed || !screen->completing()); }));
        EXPECT_EQ(given->phase, TelegramAuthChallengePhase::confirmed);
        EXPECT_EQ(screen->statusText(), "Telegram confirmed. Linking the account...");
        EXPECT_EQ(host.closed, c.closes);
        if (!c.closes) {
            ASSERT_EQ(host.snacks.size(), 1);
            EXPECT_EQ(host.snacks[0].text, c.snack);
            EXPECT_TRUE(host.snacks[0].hideCurrent);
            // A failed completion is told in the snack bar alone; the screen's error line stays
            // empty.
            EXPECT_FALSE(screen->errorText().has_value());
        }
        // No sign-in happened: the callback took the challenge.
        EXPECT_TRUE(backend.calls(kExchange).empty());
    }
}

TEST_F(TelegramTest, AConfirmationByTelegramChecksTheAccount) {
    ASSERT_TRUE(awaitTask(session->signInWithTelegramChallenge(confirmedChallenge())));
    // Compared after the confirmation: confirming the same account must not count as a new
    // session.
    const auto generation = session->generation();
    // Takes a newly confirmed challenge, since the one used to sign in cannot be used again.
    EXPECT_TRUE(awaitTask(session->confirmSignInWithTelegramChallenge(confirmedChallenge())));
    EXPECT_EQ(session->generation(), generation);

    // Another account's session: the Telegram account is foreign, nothing changes.
    ASSERT_TRUE(awaitTask(session->signInWithEmailCode(dev::kDemoEmailCode, "mail@example.org")));
    const auto token = api->accessToken();
    // The challenge itself is valid and confirmed. It is refused because it belongs to a different
    // account from the one signed in by email, and the token stays as it was.
    EXPECT_FALSE(awaitTask(session->confirmSignInWithTelegramChallenge(confirmedChallenge())));
    EXPECT_EQ(session->lastError(), "Could not confirm sign-in.");
    EXPECT_EQ(api->accessToken(), token);
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
}

TEST_F(TelegramTest, TheConfirmationDialogsCompletionConfirmsOrGivesTheText) {
    ASSERT_TRUE(awaitTask(session->signInWithTelegramChallenge(confirmedChallenge())));
    // Everything else keeps its default, so the linked flag is what selects Telegram.
    AccountSecurityState account;
    account.telegramLinked = true;
    ConfirmSignInDialogState dialog(account, *session, host);
    EXPECT_EQ(dialog.reauthMethod(), AccountSecurityReauthMethod::telegram);
    const TelegramCompletion completion = dialog.telegramCompletion();
    EXPECT_EQ(awaitTask(completion(confirmedChallenge())), std::nullopt);
    // A used challenge is refused by the backend: its text comes back for the snack bar.
    const auto used = confirmedChallenge();
    // Uses the challenge up. The same copy is passed again below to get the refusal.
    EXPECT_EQ(awaitTask(completion(used)), std::nullopt);
    EXPECT_EQ(awaitTask(completion(used)), session->lastError());
    EXPECT_TRUE(session->lastError().has_value());
}

// ---- the free proxy page ----

class ProxyFetchTest : public ::testing::Test {
protected:
    // The loopback server's certificate comes from a CA made for the test, which has to be added
    // for the TLS handshake to succeed. The 1500 ms limit covers the whole fetch and keeps the
    // endless page short.
    FreeProxyFetchOptions options() const {
        FreeProxyFetchOptions o;
        o.extraCaCertificates = QSslCertificate::fromData(QByteArray::fromStdString(tls.caPem));
        o.totalTimeout = 1500ms;
        return o;
    }
    QString url(const QString& path) const {
        return QString::fromStdString(server.url(path.toStdString()));
    }
    // The link, or the failure's user text.
    QString fetch(const QString& path) {
        // Turns a failure into text with a prefix, so a table row can expect a link or an error in
        // one string.
        try {
            return awaitTask(fetchFreeProxyLink(QUrl(url(path)), options())).toString();
        } catch (...) {
            return "failed: " + describeTelegramSignInError(std::current_exception());
        }
    }
    void answer(const QString& path, dev::HttpsAnswer reply) {
        // The reply is captured by value, so the route gives the same answer however often it is
        // asked.
        server.route(path.toStdString(), [reply](const std::string&) { return reply; });
    }
    void redirect(const QString& path, const QString& to) {
        answer(path, dev::HttpsAnswer::redirect(to.toStdString()));
    }

    // Declared before the server, which is built from it; members are initialised in the order of
    // declaration.
    dev::LoopbackTls tls = dev::makeLoopbackTls("Proxy page test CA");
    dev::LoopbackHttpsServer server{tls};
};

TEST_F(ProxyFetchTest, FindsTheLinkInARedirectOrThePageAndStopsWhereItShould) {
    const QString proxy = "tg://proxy?server=10.0.0.1&port=443&secret=ee11";
    const QString notFound = "failed: По этой ссылке не найден Telegram-прокси.";
    struct Case {
        QString name;
        QString expected;
        QStringList requested;
    };
    // The address is HTML-escaped, and "&amp;" has to come back as "&" to equal the expected link.
    // A redirect straight to a proxy link ends the fetch, so only "/direct" is requested.
    redirect("/direct", "tg://proxy?server=10.0.0.1&amp;port=443&amp;secret=ee11");
    redirect("/page", "/page2");
    const QString escaped = QString(proxy).replace("&", "&amp;");
    answer("/page2", dev::HttpsAnswer::ok(("<a href='" + escaped + "'>").toStdString()));
    // A chain of nine redirects, from "/loop0" to "/loop9". The fetch gives up after eight
    // requests, the last being "/loop7".
    for (int i = 0; i < 9; ++i)
        redirect(QStringLiteral("/loop%1").arg(i), QStringLiteral("/loop%1").arg(i + 1));
    // The same page with an http address. The redirect is not followed, so the link there stays
    // unfound although "/page" reaches it over https.
    redirect("/plain", url("/page2").replace("https:", "http:"));
    // The link comes after 2 * 1024 * 1024 = 2097152 bytes of filler. It is not found, because the
    // fetch does not look that far into a page.
    answer("/big", dev::HttpsAnswer::ok(std::string(2 * 1024 * 1024, 'x') + proxy.toStdString()));
    answer("/empty", dev::HttpsAnswer::ok("nothing here"));
    // One byte every 20 ms, without end.
    dev::HttpsAnswer drip = dev::HttpsAnswer::ok("x");
    drip.sendLength = false;
    // A million chunks 20 ms apart would take 20000 seconds. Bytes keep arriving, so a limit on
    // silence alone would not end this; the limit on the total time does.
    drip.repeat = 1'000'000;
    drip.chunkDelayMs = 20;
    answer("/drip", drip);
    const Case cases[] = {
        {"/direct", proxy, {"/direct"}},
        {"/page", proxy, {"/page", "/page2"}},
        {"/loop0",
         "failed: Ссылка на Telegram-прокси слишком много раз перенаправляет запрос.",
         {"/loop0", "/loop1", "/loop2", "/loop3", "/loop4", "/loop5", "/loop6", "/loop7"}},
        {"/plain", notFound, {"/plain"}},
        {"/big", notFound, {"/big"}},
        {"/empty", notFound, {"/empty"}},
        {"/drip", "failed: Could not finish Telegram sign-in.", {"/drip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The server keeps the requests of all rows, so only those added from this index on belong
        // to the current one.
        const size_t before = server.requests().size();
        EXPECT_EQ(fetch(c.name), c.expected);
        const std::vector<dev::HttpsRequest> all = server.requests();
        QStringList requested;
        for (size_t i = before; i < all.size(); ++i)
            requested << QString::fromStdString(all[i].path);
        EXPECT_EQ(requested, c.requested);
    }
}

TEST_F(ProxyFetchTest, TheScreenOpensTheFetchedProxy) {
    redirect("/r/tgproxy", "https://t.me/proxy?server=s&port=1&secret=k");
    zavro::testing::FakeScreenHost host;
    TelegramSignInDependencies deps;
    // No session is set, as opening the proxy does not use one.
    deps.host = &host;
    deps.settings.freeProxyPage = url("/r/tgproxy");
    const auto fetchOptions = options();
    // Replaces the fetch so that the test CA and the short limit apply. The options are copied
    // into the lambda, which the screen keeps and calls later.
    deps.fetchProxyLink = [fetchOptions](QUrl page) {
        return fetchFreeProxyLink(std::move(page), fetchOptions);
    };
    TelegramSignInScreenState screen(std::move(deps));
    awaitTask(screen.openFreeProxy());
    // The host is given the proxy link the redirect led to and not the address of the page.
    ASSERT_EQ(host.links.size(), 1);
    EXPECT_EQ(host.links[0].toString(), "https://t.me/proxy?server=s&port=1&secret=k");
    EXPECT_EQ(screen.statusText(),
              "Free proxy opened in Telegram. Tap Connect there, return here, and continue "
              "signing in.");
    EXPECT_FALSE(screen.openingProxy());

    // The fetch succeeds again, but the host now declines to open the link, which has to end in an
    // error text.
    host.defaultLinkAnswer = false;
    awaitTask(screen.openFreeProxy());
    EXPECT_EQ(screen.errorText(), "Could not open the free proxy.");
}

}  // namespace
