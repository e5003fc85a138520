// Sign-in through the session controller over the local backend: each form method against the
// demo accounts, and held, overlapping and refused answers scripted per test.

#include "app/api/app_error.h"
#include "app/core/settings_store.h"
#include "app/core/ui/backup_password_dialog.h"
#include "app/screens/account/confirm_sign_in_dialog_state.h"
#include "tests/account/demo_session_fixture.h"
#include "tests/account/session_fixture.h"
#include "tests/support/fake_file_selector.h"
#include "tests/support/fake_screen_host.h"

#include <QFile>
#include <QTemporaryDir>

using namespace zavro;
using namespace zavro::account_test;

namespace {

// Calls sign-in, registration, device-limit and confirmation on a session controller and compares
// the returned bool, the controller's status and texts, and the tokens in memory and in the secure
// store. With the demo fixture the backend answers from its own accounts, so earlier calls in a
// test create the state that later rows rely on. With the scripted fixture answers are queued per
// RPC path and have to be queued before the call that takes them. Overlap comes from gates: start
// a call without awaiting it, wait until the backend has seen it, act, then release its answer.
const std::string kAuthenticate = rpcDescriptor(Rpc::Authenticate).path;
const std::string kResolve = rpcDescriptor(Rpc::ResolveDeviceLimit).path;
// Twelve lower-case words with single spaces. The paste and backup tests compare the dialog's
// field with this exact string, so a change in case or spacing shows up there.
const char* const kPhrase =
    "abandon ability able about above absent absorb abstract absurd abuse access accident";

class DemoSignInTest : public DemoSessionTest {
protected:
    // Reads back through the identity store rather than the controller, so a method that was only
    // set in memory does not pass as remembered.
    std::optional<QString> storedMethod() { return awaitTask(AuthIdentityStore::loadMethod()); }
    std::optional<QString> storedIdentity() { return awaitTask(AuthIdentityStore::loadIdentity()); }
};

}  // namespace

// The rows share one session and their order counts: alice and the phrase are registered before
// the rows that sign in with them. There is no logout in between, so each row also has to replace
// the method left by the row before.
TEST_F(DemoSignInTest, EachFormMethodSignsInAndRemembersMethodAndLabel) {
    struct Case {
        const char* method;
        std::function<QCoro::Task<bool>(SessionController&)> run;
        // Null for the phrase rows, which have no address or login to expect; they compare user
        // ids instead.
        const char* label;
    };
    const Case cases[] = {
        {"email_otp",
         [](SessionController& s) { return s.signInWithEmailCode("123456", "mail@example.org"); },
         "mail@example.org"},
        {"register_email_otp",
         [](SessionController& s) { return s.registerWithEmailCode("123456", "new@example.org"); },
         "new@example.org"},
        {"register_login_password",
         [](SessionController& s) {
             // The first two arguments are a code and an address in the refusal test below. Empty
             // here, they show that login and password are enough to register.
             return s.registerWithLoginPassword("", "", "alice", "secret-1");
         },
         "alice"},
        {"login_password",
         [](SessionController& s) { return s.signInWithLoginPassword("alice", "secret-1"); },
         "alice"},
        {"register_seed_phrase",
         [](SessionController& s) { return s.registerWithSeedPhrase(kPhrase); }, nullptr},
        {"seed_phrase", [](SessionController& s) { return s.signInWithSeedPhrase(kPhrase); },
         nullptr},
    };
    QString phraseUser;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The error text is printed on failure, because a bare false would not tell which refusal
        // the row ran into.
        EXPECT_TRUE(awaitTask(c.run(*session))) << session->lastError().value_or("").toStdString();
        EXPECT_EQ(session->status(), AuthGateStatus::authorized);
        EXPECT_EQ(session->authMethod(), c.method);
        EXPECT_EQ(storedMethod(), c.method);
        // Stops the test when there is no token: two empty optionals compare equal, so the next
        // check would pass with nothing signed in or stored.
        ASSERT_TRUE(api->accessToken().has_value());
        EXPECT_EQ(awaitTask(SecureStore::read(SecureKeys::grpcAccessToken)), api->accessToken());
        if (c.label) {
            EXPECT_EQ(session->identityLabel(), c.label);
            EXPECT_EQ(storedIdentity(), c.label);
        } else {
            // The phrase reaches the same account each time.
            if (phraseUser.isEmpty()) phraseUser = *api->userId();
            // Trivially true for the registering row, which has just filled phraseUser; the
            // sign-in row after it makes the real comparison.
            EXPECT_EQ(*api->userId(), phraseUser);
        }
    }
}

TEST_F(DemoSignInTest, RefusalsLeaveTheSessionSignedOutWithTheirText) {
    // The demo accepts a login it has not seen and keeps its password, so this call creates bob.
    // Without it "wrong-1" would have nothing to contradict and the registration below would find
    // the login free. The logout then drops the token, so the missing token checked in the loop is
    // not left over from here.
    ASSERT_TRUE(awaitTask(session->signInWithLoginPassword("bob", "secret-1")));
    awaitTask(session->logout());
    struct Case {
        std::function<QCoro::Task<bool>(SessionController&)> run;
        const char* error;
    };
    const Case cases[] = {
        {[](SessionController& s) { return s.signInWithLoginPassword("bob", "wrong-1"); },
         "Login, password, or code is incorrect."},
        {[](SessionController& s) {
             // The code is one the demo accepts, which leaves the taken login as the reason for
             // the refusal. It gives the general text, not the one for wrong credentials.
             return s.registerWithLoginPassword("123456", "b@example.org", "bob", "other-1");
         },
         "Could not complete sign-in. Try again."},
        {[](SessionController& s) { return s.signInWithEmailCode("000000", "b@example.org"); },
         "Login, password, or code is incorrect."},
    };
    // Nothing is reset between rows. The middle row expects a different text from its neighbours,
    // so an error left over from the row before would be noticed.
    for (const Case& c : cases) {
        EXPECT_FALSE(awaitTask(c.run(*session)));
        EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
        EXPECT_EQ(session->lastError().value_or(""), c.error);
        EXPECT_FALSE(api->accessToken().has_value());
    }
}

TEST_F(DemoSignInTest, DeviceLimitPromptIsResolvedByRemovingADevice) {
    // The code is valid; it is the account behind this address that has too many devices. The call
    // returns false like a refusal, but leaves a prompt from which the sign-in can be finished.
    EXPECT_FALSE(awaitTask(session->signInWithEmailCode("123456", "devicelimit@example.org")));
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
    ASSERT_TRUE(session->deviceLimitPrompt().has_value());
    EXPECT_EQ(session->deviceLimitPrompt()->authMethod, "email_otp");
    EXPECT_FALSE(session->deviceLimitPrompt()->isConfirmation);
    EXPECT_EQ(session->deviceLimitState()->devices_size(), 2);
    EXPECT_TRUE(session->lastError().has_value());
    EXPECT_FALSE(api->accessToken().has_value());

    // An unknown device id fails without using up the prompt, so another device can still be
    // chosen.
    EXPECT_FALSE(awaitTask(session->resolveDeviceLimit("no-such-device")));
    EXPECT_TRUE(session->deviceLimitPrompt().has_value());

    // Removing a device finishes the interrupted sign-in in the same call, with no second code.
    // The device count falls from 2 to 1.
    EXPECT_TRUE(awaitTask(session->resolveDeviceLimit("old-laptop")));
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    EXPECT_FALSE(session->deviceLimitPrompt().has_value());
    EXPECT_EQ(session->deviceLimitState()->devices_size(), 1);
    // resolveDeviceLimit is given only a device id, so the method to remember has to survive from
    // the refused email sign-in.
    EXPECT_EQ(storedMethod(), "email_otp");
    const auto resolve = backend.calls(kResolve);
    // The failed attempt was sent as well, so index 0 is "no-such-device" and index 1 is the
    // accepted request.
    ASSERT_EQ(resolve.size(), 2u);
    EXPECT_FALSE(
        resolve[1].requestAs<usermanager::ResolveDeviceLimitRequest>().client_device_id().empty());
}

// Unlike the sign-in calls, which return false, a refused code request throws, and it leaves the
// same text in lastError.
TEST_F(DemoSignInTest, EmailCodeRequestThrowsTheRefusalText) {
    awaitTask(session->requestEmailCode("ok@example.org"));
    EXPECT_FALSE(session->lastError().has_value());
    try {
        awaitTask(session->requestEmailCode("not-an-address"));
        FAIL() << "no failure";
    } catch (const AppError& e) {
        // The "-" stands in for a missing lastError, so an empty message and no error at all
        // cannot compare equal.
        EXPECT_EQ(e.message(), session->lastError().value_or("-"));
        EXPECT_FALSE(e.message().isEmpty());
    }
}

// ---- the sign-in confirmation dialog ----

TEST_F(DemoSignInTest, ConfirmationMethodFollowsTheAccount) {
    using M = AccountSecurityReauthMethod;
    struct Case {
        AccountSecurityState account;
        const char* storedMethod;
        M method;
    };
    // Account data comes before the stored method. A padded address gives email and a login gives
    // password, although "telegram" is stored; a blank address counts as none, so the third row
    // gives telegram despite "email_otp". With an empty account the stored method decides, and
    // there "email_otp" is unavailable because no address is known to send a code to.
    const Case cases[] = {
        {{false, QString(" a@example.org "), std::nullopt, true, std::nullopt},
         "telegram",
         M::email},
        {{true, std::nullopt, QString("alice"), true, std::nullopt}, "telegram", M::password},
        {{true, QString(" "), std::nullopt, false, std::nullopt}, "email_otp", M::telegram},
        {{}, "telegram", M::telegram},
        {{}, "register_apple_sso", M::apple},
        {{}, "google_sso", M::google},
        {{}, "register_seed_phrase", M::seedPhrase},
        {{}, "email_otp", M::unavailable},
    };
    zavro::testing::FakeScreenHost host;
    for (const Case& c : cases) {
        // Set before the dialog is built, so the row holds whether the dialog reads the method on
        // construction or when asked.
        session->setAuthMethod(QString::fromLatin1(c.storedMethod));
        ConfirmSignInDialogState dialog(c.account, *session, host);
        EXPECT_EQ(dialog.reauthMethod(), c.method) << c.storedMethod;
    }
}

TEST_F(DemoSignInTest, ConfirmationDialogConfirmsOnlyTheSignedInAccount) {
    // Signing bob in first creates his account, so his credentials are valid in the first row.
    // Alice signs in second and is the account to be confirmed.
    ASSERT_TRUE(awaitTask(session->signInWithLoginPassword("bob", "secret-2")));
    ASSERT_TRUE(awaitTask(session->signInWithLoginPassword("alice", "secret-1")));
    const auto aliceToken = api->accessToken();
    const AccountSecurityState account{false, std::nullopt, QString("alice"), true, std::nullopt};
    struct Case {
        const char* login;
        const char* password;
        bool confirmed;
        const char* error;
    };
    // The confirming row has to come last. It replaces the token, and a refused row after it would
    // no longer match aliceToken. Its padded login also shows that spaces around the name are
    // dropped.
    const Case cases[] = {
        // Another account's valid credentials: nothing switches.
        {"bob", "secret-2", false, "Could not confirm sign-in."},
        {"alice", "wrong-1", false, "Login, password, or code is incorrect."},
        {" alice ", "secret-1", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        // A new host and dialog for each row, so closed and the error line start clean.
        zavro::testing::FakeScreenHost host;
        ConfirmSignInDialogState dialog(account, *session, host);
        dialog.login = c.login;
        dialog.password = c.password;
        awaitTask(dialog.confirm());
        EXPECT_FALSE(dialog.busy());
        EXPECT_EQ(host.closed, c.confirmed);
        EXPECT_EQ(dialog.errorText().value_or(""), c.error ? c.error : "");
        EXPECT_EQ(session->status(), AuthGateStatus::authorized);
        EXPECT_EQ(session->identityLabel(), "alice");
        // A refused confirmation must leave the running session untouched, both in memory and in
        // the store, even when the backend accepted the credentials as bob's.
        if (!c.confirmed) {
            EXPECT_EQ(api->accessToken(), aliceToken);
            EXPECT_EQ(awaitTask(SecureStore::read(SecureKeys::grpcAccessToken)), aliceToken);
        }
    }
    // A successful confirmation is a real sign-in whose new token replaces the old one.
    EXPECT_NE(api->accessToken(), aliceToken);
}

TEST_F(DemoSignInTest, ConfirmationByPhraseCodeAndNothing) {
    ASSERT_TRUE(awaitTask(session->registerWithSeedPhrase(kPhrase)));
    zavro::testing::FakeScreenHost host;
    ConfirmSignInDialogState phraseDialog({}, *session, host);
    // Numbering, a capital and a line break, as in a copied list. Pasting turns "1. Abandon 2.
    // ability" into "abandon ability", with the words joined by single spaces.
    host.clipboard = QString(
        "1. Abandon 2. ability\n3. able about above absent absorb "
        "abstract absurd abuse access accident");
    phraseDialog.pasteSeedPhrase();
    EXPECT_EQ(phraseDialog.phrase, kPhrase);
    awaitTask(phraseDialog.confirm());
    EXPECT_TRUE(host.closed);
    // Registration had left "register_seed_phrase"; confirming signs in by phrase and so changes
    // the method.
    EXPECT_EQ(session->authMethod(), "seed_phrase");

    // No method: nothing is sent and the fallback shows.
    session->setAuthMethod(QString("email_otp"));
    // Cleared so that a text from an earlier call cannot take the place of the fallback expected
    // below.
    session->setLastError(std::nullopt);
    zavro::testing::FakeScreenHost noneHost;
    ConfirmSignInDialogState none({}, *session, noneHost);
    // Calls recorded earlier in this test would otherwise be counted against the dialog that must
    // send nothing.
    backend.clearCalls();
    awaitTask(none.confirm());
    EXPECT_EQ(none.errorText(), "Could not confirm sign-in.");
    EXPECT_TRUE(backend.calls(kAuthenticate).empty());

    // The code request reports a refusal with the account action texts.
    zavro::testing::FakeScreenHost codeHost;
    ConfirmSignInDialogState code(
        {false, QString("not-an-address"), std::nullopt, false, std::nullopt}, *session, codeHost);
    awaitTask(code.requestEmailCode());
    EXPECT_FALSE(code.codeSent());
    // A refusal has to reset the sending flag too, or the dialog would still look busy with a
    // request that has ended.
    EXPECT_FALSE(code.sendingCode());
    EXPECT_TRUE(code.errorText().has_value());
}

// The dialog's import fills its phrase field or its error line; the phrase then confirms.
TEST_F(DemoSignInTest, ConfirmationDialogOpensABackupIntoItsPhraseField) {
    ASSERT_TRUE(awaitTask(session->registerWithSeedPhrase(kPhrase)));
    QTemporaryDir dir;
    const QString file = dir.filePath("backup.json");
    {
        // The inner block closes the file, which flushes its bytes to disk before the dialog opens
        // it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(RecoveryBackupCodec::encrypt(kPhrase, 1000, "backup-password"));
    }
    zavro::testing::FakeScreenHost host;
    ConfirmSignInDialogState dialog({}, *session, host);
    auto files = std::make_shared<zavro::testing::FakeFileSelector>();
    // Swaps in a codec that takes its files from the fake selector, so no system file dialog
    // opens.
    dialog.backupCodec = RecoveryBackupCodec(1000, files);
    QVariant password;
    bool dialogWidget = false;
    // Stands in for the password dialog. It builds the widget the route asks for only to check its
    // type, lets it be destroyed, and answers with the current value of password. That variable is
    // captured by reference, so each row sets its own answer; a null QVariant means the dialog was
    // closed.
    host.routeAnswers[ConfirmSignInDialogState::kBackupPasswordRoute] =
        [&](ui::RouteRequest request) -> QCoro::Task<QVariant> {
        std::unique_ptr<QWidget> widget(request.build ? request.build() : nullptr);
        dialogWidget = qobject_cast<ui::BackupPasswordDialog*>(widget.get()) != nullptr;
        co_return password;
    };
    struct Case {
        const char* name;
        QVariant password;
        std::optional<QString> file;
        std::optional<QString> error;
        QString phrase;
    };
    // The good file has to be the last row, because the confirmation after the loop uses the
    // phrase it leaves in the field.
    const Case cases[] = {
        {"password dialog closed", QVariant(), file, std::nullopt, ""},
        {"no file picked", "backup-password", std::nullopt, "Backup file not selected", ""},
        {"wrong password", "other-password", file,
         "Could not open the encrypted backup. Check the password and try again.", ""},
        {"good file", "backup-password", file, std::nullopt, kPhrase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.setPhrase({});
        // A marker that tells an untouched error line from a cleared one: closing the password
        // dialog keeps it, while a successful import removes it.
        dialog.setErrorText(QString("earlier error"));
        password = c.password;
        files->answers = {c.file};
        files->requests.clear();
        awaitTask(dialog.importRecoveryBackup());
        EXPECT_TRUE(dialogWidget);
        EXPECT_EQ(dialog.phrase, c.phrase);
        EXPECT_EQ(dialog.errorText(),
                  c.password.isNull() ? std::optional<QString>("earlier error") : c.error);
        // The password is asked for first, so without one the file picker is never opened.
        EXPECT_EQ(files->requests.size(), c.password.isNull() ? 0 : 1);
        EXPECT_FALSE(dialog.busy());
    }
    awaitTask(dialog.confirm());
    EXPECT_TRUE(host.closed);
    EXPECT_EQ(host.closedWith, true);
}

// ---- scripted answers ----

namespace {

// Signs in against queued answers, so a test decides the content, order and timing of each reply.
// The helpers build the two outcomes used here, tokens or a device limit.
class ScriptedSignInTest : public SessionTest {
protected:
    static usermanager::AuthenticateResponse tokens(const char* access, const char* user = "u-1") {
        usermanager::AuthenticateResponse answer;
        answer.set_success(true);
        answer.set_access_token(access);
        // Derived from the access token, so "late" comes with "r-late" and the pairs of different
        // answers stay distinct.
        answer.set_refresh_token(std::string("r-") + access);
        answer.set_user_id(user);
        return answer;
    }
    static usermanager::AuthenticateResponse deviceLimit(const char* ticket) {
        usermanager::AuthenticateResponse answer;
        // success is left unset, which protobuf reads as false; the error code together with the
        // ticket is what makes this a device limit.
        answer.set_error_code("device_limit_exceeded");
        answer.set_device_limit_ticket(ticket);
        answer.mutable_device_limit_state()->set_effective_limit(1);
        return answer;
    }
    // Answers for the session check that follows a successful sign-in.
    void checksAnswer() {
        // Needed only for a sign-in that is expected to be kept. Tests whose answer is dropped or
        // refused do not queue these.
        backend.enqueue(kSnapshot, Answer::message(snapshotWithoutProfile()));
        backend.enqueue(kSelfInfo, Answer::message(selfInfo(true)));
        backend.enqueue(kGetMe, Answer::message(me(true)));
        backend.enqueue(kListSubscriptions, Answer::message(plans()));
    }
    std::optional<QString> storedAccess() {
        return awaitTask(SecureStore::read(SecureKeys::grpcAccessToken));
    }
};

}  // namespace

TEST_F(ScriptedSignInTest, LogoutDuringAHeldSignInKeepsNoToken) {
    auto gate = backend.newGate();
    backend.enqueue(kAuthenticate, Answer::message(tokens("late")).heldBy(gate));
    auto signIn = start(session->signInWithLoginPassword("alice", "secret-1"));
    // The logout must come while the request is in flight. Without this wait it could run before
    // anything was sent, and the late answer would not be tested.
    ASSERT_TRUE(spinUntil([&] { return callCount(kAuthenticate) == 1; }));
    awaitTask(session->logout());
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return signIn->done; }));
    // The backend reported success with tokens, yet the call returns false because the logout came
    // in between. The token must appear neither in memory nor in the store.
    EXPECT_FALSE(*signIn->value);
    EXPECT_FALSE(api->accessToken().has_value());
    EXPECT_FALSE(storedAccess().has_value());
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);
}

TEST_F(ScriptedSignInTest, OnlyTheLastOfOverlappingSignInsDecides) {
    // The first answer arrives after the second sign-in started: dropped, tokens not kept.
    auto gate = backend.newGate();
    // Answers leave the queue in order, so the held one goes to the first call, provided that call
    // reaches the backend before the second starts.
    backend.enqueue(kAuthenticate, Answer::message(tokens("first")).heldBy(gate));
    backend.enqueue(kAuthenticate, Answer::message(tokens("second")));
    // One set of check answers is enough: the dropped sign-in never gets as far as the session
    // check.
    checksAnswer();
    auto first = start(session->signInWithEmailCode("1", "a@example.org"));
    ASSERT_TRUE(spinUntil([&] { return callCount(kAuthenticate) == 1; }));
    // Runs to its end while the first answer is still held, so the older reply finds a finished
    // session.
    EXPECT_TRUE(awaitTask(session->signInWithEmailCode("2", "b@example.org")));
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_FALSE(*first->value);
    EXPECT_EQ(api->accessToken(), "second");
    EXPECT_EQ(storedAccess(), "second");
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
}

TEST_F(ScriptedSignInTest, AnOlderFailureAfterANewerSuccessChangesNothing) {
    auto gate = backend.newGate();
    // 14 is gRPC's UNAVAILABLE, so the older call ends in a transport failure instead of a
    // refusal.
    backend.enqueue(kAuthenticate, Answer::error(14, "unavailable").heldBy(gate));
    backend.enqueue(kAuthenticate, Answer::message(tokens("second")));
    checksAnswer();
    auto first = start(session->signInWithSeedPhrase(kPhrase));
    ASSERT_TRUE(spinUntil([&] { return callCount(kAuthenticate) == 1; }));
    EXPECT_TRUE(awaitTask(session->signInWithSeedPhrase(kPhrase)));
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return first->done; }));
    EXPECT_FALSE(*first->value);
    EXPECT_EQ(session->status(), AuthGateStatus::authorized);
    // The older call still returns false to its own caller, but must not write its error over the
    // newer success.
    EXPECT_FALSE(session->lastError().has_value());
}

TEST_F(ScriptedSignInTest, RefusalsAndTheDeviceLimitPrompt) {
    // Success without an access token is a refusal; tokens stay as they were.
    usermanager::AuthenticateResponse empty;
    empty.set_success(true);
    backend.enqueue(kAuthenticate, Answer::message(empty));
    EXPECT_FALSE(awaitTask(session->signInWithLoginPassword("a", "b")));
    EXPECT_EQ(session->lastError(), "Could not complete sign-in. Try again.");
    EXPECT_EQ(session->status(), AuthGateStatus::unauthenticated);

    // The code without a ticket is an ordinary refusal.
    backend.enqueue(kAuthenticate, Answer::message(deviceLimit("  ")));
    // The ticket is two spaces, and a blank one counts as missing: no prompt is published that
    // could not be resolved.
    EXPECT_FALSE(awaitTask(session->signInWithLoginPassword("a", "b")));
    EXPECT_FALSE(session->deviceLimitPrompt().has_value());

    // Without a prompt nothing is sent.
    EXPECT_FALSE(awaitTask(session->resolveDeviceLimit("d-1")));
    EXPECT_EQ(callCount(kResolve), 0u);

    backend.enqueue(kAuthenticate, Answer::message(deviceLimit("t-1")));
    EXPECT_FALSE(awaitTask(session->signInWithLoginPassword("a", "b")));
    ASSERT_TRUE(session->deviceLimitPrompt().has_value());
    EXPECT_EQ(session->deviceLimitPrompt()->deviceLimitTicket, "t-1");

    // A second refusal publishes a new prompt; a failed call keeps it.
    backend.enqueue(kResolve, Answer::message(deviceLimit("t-2")));
    // Sends the "t-1" ticket; the refusal brings "t-2", which has to replace it for the next
    // attempt.
    EXPECT_FALSE(awaitTask(session->resolveDeviceLimit("d-1")));
    EXPECT_EQ(session->deviceLimitPrompt()->deviceLimitTicket, "t-2");
    backend.enqueue(kResolve, Answer::error(14, "unavailable"));
    EXPECT_FALSE(awaitTask(session->resolveDeviceLimit("d-1")));
    EXPECT_EQ(session->deviceLimitPrompt()->deviceLimitTicket, "t-2");
    EXPECT_TRUE(session->lastError().has_value());
    // Index 1 is the second resolution. The attempt made without a prompt sent nothing and so does
    // not shift the count.
    EXPECT_EQ(backend.calls(kResolve)[1]
                  .requestAs<usermanager::ResolveDeviceLimitRequest>()
                  .device_limit_ticket(),
              "t-2");
}

TEST_F(ScriptedSignInTest, LogoutDuringAHeldResolutionKeepsNoToken) {
    backend.enqueue(kAuthenticate, Answer::message(deviceLimit("t-1")));
    // A resolution needs a prompt, so the sign-in is refused with a ticket first.
    EXPECT_FALSE(awaitTask(session->signInWithLoginPassword("a", "b")));
    auto gate = backend.newGate();
    backend.enqueue(kResolve, Answer::message(tokens("late")).heldBy(gate));
    auto resolve = start(session->resolveDeviceLimit("d-1"));
    // As with a held sign-in, the request has to be under way before the logout for the late
    // tokens to matter.
    ASSERT_TRUE(spinUntil([&] { return callCount(kResolve) == 1; }));
    awaitTask(session->logout());
    gate->release();
    ASSERT_TRUE(spinUntil([&] { return resolve->done; }));
    EXPECT_FALSE(*resolve->value);
    EXPECT_FALSE(api->accessToken().has_value());
    // Finishing through the device limit follows the same rule as a direct sign-in: tokens that
    // arrive after a logout are not stored.
    EXPECT_FALSE(storedAccess().has_value());
}
