/*
 * Exercises the sign-in screen's logic without widgets or a network: the state object gets a fake
 * session that records calls as text, a fake host that records messages, dialogs and clipboard
 * use, and a manual clock. A typical test writes the state's public fields as the form would, runs
 * an operation to its end, then compares the recorded calls and messages. Writing flow or method
 * directly skips the resets that selectFlow() and selectMethod() perform, so tests choose one or
 * the other deliberately. Time and frames stand still until a test advances the clock or runs the
 * next frame.
 */
#include <gtest/gtest.h>

#include "app/core/app_localizations.h"
#include "app/core/seed_phrase.h"
#include "tests/screens/account/fake_sign_in_session.h"
#include "tests/support/test_tasks.h"

#include <set>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using testing::FakeSignInHost;
using testing::FakeSignInSession;

const AppLocalizations& english() { return lookupAppLocalizations(AppLocale::language("en")); }

// The state under test and what it depends on. Tests steer it by changing the fixture's fields
// after construction, since the policy callbacks read them anew at every call.
class SignInStateTest : public ::testing::Test {
protected:
    SignInStateTest() { make(); }

    void make() {
        SignInStateDependencies deps;
        deps.session = &session;
        deps.clock = &clock;
        deps.timers = &clock;
        // A key counts as disabled while it is in the set, so filling or clearing the set takes
        // effect at the next question, without rebuilding the state.
        deps.policy.isFeatureDisabled = [this](const QString& key) {
            return disabled.count(key) > 0;
        };
        deps.policy.message = [this] { return policyMessage; };
        // A counter in place of randomness: the first bytes are 1, 2, 3 and so on, and the count
        // carries on between draws. Phrases are therefore repeatable from run to run, yet two
        // successive draws differ.
        deps.random = [this](unsigned char* bytes, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(++drawn);
        };
        deps.localizations = []() -> const AppLocalizations& { return english(); };
        state = std::make_unique<SignInScreenState>(std::move(deps), host);
    }

    // Blocks until the task has finished, so the checks after it see the final state.
    void run(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }

    ManualClock clock;
    FakeSignInSession session;
    FakeSignInHost host;
    std::set<QString> disabled;
    QString policyMessage;
    int drawn = 0;
    // Declared last so that it is destroyed first: it was given pointers to the clock and the
    // session, and the host.
    std::unique_ptr<SignInScreenState> state;
};

// Follows the code button through its labels: first request, repeat request, and countdown, which
// wins over the repeat label while it runs.
TEST_F(SignInStateTest, CooldownFormatAndLabels) {
    EXPECT_EQ(SignInScreenState::formatCooldown(120), "2:00");
    // 65 seconds are 1 minute and 5 seconds, and the seconds are padded to two digits.
    EXPECT_EQ(SignInScreenState::formatCooldown(65), "1:05");
    EXPECT_EQ(SignInScreenState::formatCooldown(0), "0:00");
    EXPECT_EQ(state->codeButtonLabel(), "Get code");
    state->codeRequested = true;
    EXPECT_EQ(state->codeButtonLabel(), "Send code again");
    state->startResendCooldown();
    EXPECT_EQ(state->codeButtonLabel(), "Retry in 2:00");
    clock.advance(1s);
    EXPECT_EQ(state->codeButtonLabel(), "Retry in 1:59");
    EXPECT_FALSE(state->codeButtonEnabled());
    // 1 s + 119 s is exactly the 120 s cooldown. At that instant it is already over: the time is
    // cleared, the ticking stops and the button works again.
    clock.advance(119s);
    EXPECT_EQ(state->codeButtonLabel(), "Send code again");
    EXPECT_FALSE(state->resendAvailableAt().has_value());
    EXPECT_FALSE(state->cooldownTicking());
    EXPECT_TRUE(state->codeButtonEnabled());
}

TEST_F(SignInStateTest, FlowAndMethodChangesResetButKeepTheCooldown) {
    state->email = "a@b.c";
    // The successful request starts the 120 s cooldown that the rest of the test watches.
    run(state->requestEmailCode(false));
    ASSERT_TRUE(state->codeRequested);
    state->registerCodeRequested = true;
    state->backupSaved = true;
    clock.advance(10s);
    state->selectFlow(AuthFlow::registration);
    EXPECT_FALSE(state->codeRequested);
    EXPECT_FALSE(state->registerCodeRequested);
    EXPECT_FALSE(state->backupSaved);
    // 120 s less the 10 s advanced. The code marks were reset but the wait was not, so changing
    // the flow does not allow an earlier resend.
    EXPECT_EQ(state->resendSecondsLeft(), 110);
    EXPECT_TRUE(state->cooldownTicking());
    // The key method in the register flow gets a new phrase on every selection; signing in
    // empties it.
    state->selectMethod(AuthMethod::seedPhrase);
    const QString first = state->phraseBuffer;
    EXPECT_TRUE(isValidSeedPhrase(first));
    // The phrase is held twice, as one buffer and as separate word fields, and both must show the
    // same words.
    EXPECT_EQ(state->words[0], first.section(' ', 0, 0));
    state->selectFlow(AuthFlow::registration);
    EXPECT_TRUE(isValidSeedPhrase(state->phraseBuffer));
    // Choosing registration a second time replaces the phrase even though the flow did not change.
    EXPECT_NE(state->phraseBuffer, first);
    state->selectFlow(AuthFlow::login);
    EXPECT_TRUE(state->words[0].isEmpty());
    EXPECT_TRUE(state->phraseBuffer.isEmpty());
    EXPECT_EQ(state->resendSecondsLeft(), 110);
}

TEST_F(SignInStateTest, AvailableMethodsFollowTheDisabledKeys) {
    struct Case {
        std::set<QString> off;
        QList<AuthMethod> methods;
        AuthMethod after;  // reselection from emailOtp after the frame
    };
    // Methods keep their order as others drop out, and the first one left is chosen. In the last
    // case none is left, so the old choice stays as it was.
    const Case cases[] = {
        {{},
         {AuthMethod::emailOtp, AuthMethod::loginPassword, AuthMethod::seedPhrase},
         AuthMethod::emailOtp},
        {{kEmailOtpFeature},
         {AuthMethod::loginPassword, AuthMethod::seedPhrase},
         AuthMethod::loginPassword},
        {{kEmailOtpFeature, kLoginPasswordFeature},
         {AuthMethod::seedPhrase},
         AuthMethod::seedPhrase},
        {{kEmailOtpFeature, kLoginPasswordFeature, kSeedPhraseFeature}, {}, AuthMethod::emailOtp},
    };
    for (const auto& c : cases) {
        disabled = c.off;
        state->method = AuthMethod::emailOtp;
        EXPECT_EQ(state->availableMethods(), c.methods);
        // This only schedules the check for the end of the frame; the method moves when the host
        // runs that frame.
        state->ensureMethodAvailable();
        EXPECT_EQ(state->method, AuthMethod::emailOtp);  // not before the frame ends
        host.runNextFrame();
        EXPECT_EQ(state->method, c.after);
    }
    // A key switched back on before the frame ends leaves the choice alone.
    disabled = {kEmailOtpFeature};
    state->method = AuthMethod::emailOtp;
    state->ensureMethodAvailable();
    // The key was off when the check was scheduled and is on when it runs. The choice survives
    // because availability is looked up again at the end of the frame.
    disabled.clear();
    host.runNextFrame();
    EXPECT_EQ(state->method, AuthMethod::emailOtp);
}

TEST_F(SignInStateTest, AllMethodsOffSubmitShowsPolicyThenGenericMessage) {
    disabled = {kEmailOtpFeature, kLoginPasswordFeature, kSeedPhraseFeature};
    // Two messages are expected: the policy's reason, then the generic failure. With no policy
    // text set, a built-in sentence serves as the reason.
    run(state->submit());
    EXPECT_EQ(host.snackTexts(),
              (QStringList{"error:This version is no longer supported. Update Zavro VPN to "
                           "continue.",
                           "error:Could not complete the action. Try again."}));
    policyMessage = "Update now";
    host.snacks.clear();
    run(state->submit());
    EXPECT_EQ(host.snackTexts().first(), "error:Update now");
    // filter() matches part of a string, so this rules out every sign-in call whatever its method.
    EXPECT_TRUE(session.calls.filter("signIn").isEmpty());
    EXPECT_FALSE(state->busy);
}

// Shows what is trimmed on the way to the session: address, code and login lose their blanks,
// while the password keeps its own, since blanks may belong to it. Password registration without
// an optional email sends neither a code nor an address.
TEST_F(SignInStateTest, SubmitCallsTheOperationOfEachFlowAndMethod) {
    struct Case {
        AuthFlow flow;
        AuthMethod method;
        QString call;
    };
    const Case cases[] = {
        {AuthFlow::login, AuthMethod::emailOtp, "signInWithEmailCode:123456,a@b.c"},
        {AuthFlow::registration, AuthMethod::emailOtp, "registerWithEmailCode:123456,a@b.c"},
        {AuthFlow::login, AuthMethod::loginPassword, "signInWithLoginPassword:neo, pw "},
        {AuthFlow::registration, AuthMethod::loginPassword,
         "registerWithLoginPassword:<none>,<none>,neo, pw "},
    };
    session.answer = true;
    for (const auto& c : cases) {
        session.calls.clear();
        // Set directly, so the fields are not reset in between.
        state->flow = c.flow;
        state->method = c.method;
        state->email = " a@b.c ";
        state->emailCode = " 123456 ";
        state->login = " neo ";
        state->password = state->passwordConfirmation = " pw ";
        run(state->submit());
        EXPECT_EQ(session.calls, QStringList{c.call});
        EXPECT_FALSE(state->busy);
    }
    // The session accepted every attempt, so nothing was reported.
    EXPECT_TRUE(host.snackTexts().isEmpty());
}

TEST_F(SignInStateTest, SeedPhraseSubmitChecksWordsAndTheSavedBox) {
    state->method = AuthMethod::seedPhrase;
    // Typed in mixed case with blanks around; "zoo" is not on the list.
    for (int i = 0; i < 11; ++i) state->words[i] = " " + seedWordList()[i].toUpper() + " ";
    state->words[11] = "zoo";
    // The eleven good words pass despite capitals and blanks, and the twelfth fails the whole
    // phrase. The reason comes first, then the generic failure that follows a refused submit.
    run(state->submit());
    EXPECT_EQ(host.snackTexts(),
              (QStringList{"error:The recovery phrase must contain 12 words from the Zavro list",
                           "error:Could not complete the action. Try again."}));
    host.snacks.clear();
    // Pressing again with the same words repeats the warning; it is not shown just once.
    run(state->submit());
    EXPECT_EQ(host.snackTexts().first(),
              "error:The recovery phrase must contain 12 words from the Zavro list");
    EXPECT_TRUE(session.calls.isEmpty());
    // On the list but capitalised: the session receives it in lower case.
    state->words[11] = "Lend";
    session.answer = true;
    run(state->submit());
    ASSERT_EQ(session.calls.size(), 1);
    EXPECT_TRUE(session.calls[0].startsWith("signInWithSeedPhrase:abandon ability able"));
    EXPECT_TRUE(session.calls[0].endsWith(" lend"));
    // The words were written straight into the fields, so the submit itself brought the buffer up
    // to date. Splitting at single blanks gives 12 only if no extra blanks were left in.
    EXPECT_EQ(state->phraseBuffer.split(' ').size(), 12);

    session.calls.clear();
    host.snacks.clear();
    // With the phrase method selected, this draws a fresh valid phrase, so the unticked box is the
    // one thing that can stop the submit.
    state->selectFlow(AuthFlow::registration);
    run(state->submit());
    EXPECT_EQ(host.snackTexts().first(), "error:Confirm that you saved the recovery phrase");
    EXPECT_TRUE(session.calls.isEmpty());
    state->backupSaved = true;
    run(state->submit());
    EXPECT_EQ(session.calls, QStringList{"registerWithSeedPhrase:" + state->phraseBuffer});
}

// With an optional email, the first press requests a code and the second registers with it.
// Without that email a single press is enough.
TEST_F(SignInStateTest, PasswordRegistrationWithEmailTakesTwoPresses) {
    state->flow = AuthFlow::registration;
    state->method = AuthMethod::loginPassword;
    state->login = "neo";
    state->password = "pw";
    // Differs only in the case of one letter, which counts as a mismatch and stops the submit
    // before the session is called.
    state->passwordConfirmation = "pW";
    run(state->submit());
    EXPECT_EQ(host.snackTexts().first(), "error:Passwords do not match");
    EXPECT_TRUE(session.calls.isEmpty());

    host.snacks.clear();
    state->passwordConfirmation = "pw";
    state->optionalEmail = " me@x.io ";
    run(state->submit());
    EXPECT_EQ(session.calls, QStringList{"requestEmailCode:me@x.io"});
    // The first press did what it should, but no account was made, so the generic message follows
    // the one about the code.
    EXPECT_EQ(host.snackTexts(), (QStringList{"info:Code sent to email",
                                              "error:Could not complete the action. Try again."}));
    EXPECT_TRUE(state->registerCodeRequested);

    state->registerEmailCode = " 777 ";
    session.answer = true;
    run(state->submit());
    // Code and address arrive trimmed, in the order code, address, login, password.
    EXPECT_EQ(session.calls.last(), "registerWithLoginPassword:777,me@x.io,neo,pw");
}

TEST_F(SignInStateTest, CodeRequestDuringCooldownSaysTheTimeAndSendsNothing) {
    state->email = "a@b.c";
    run(state->requestEmailCode(false));
    // An information message gives no haptic tap, so the count is still zero here.
    EXPECT_EQ(host.haptics, 0);
    clock.advance(30s);
    // 30 of 120 seconds have passed, leaving 90, shown as 1:30. The list of calls still holds only
    // the first request.
    run(state->requestEmailCode(false));
    EXPECT_EQ(session.calls, QStringList{"requestEmailCode:a@b.c"});
    EXPECT_EQ(host.snackTexts().last(), "error:Resend will be available in 1:30");
    // Messages last 4 s; an error one asks for a haptic tap.
    EXPECT_EQ(host.snacks.last().duration, 4s);
    EXPECT_EQ(host.haptics, 1);
    // An empty address sends nothing and says nothing.
    clock.advance(90s);
    // The advance by 90 s ended the cooldown (30 + 90 = 120), so only the blank address can hold
    // this request back.
    state->email = "  ";
    host.snacks.clear();
    run(state->requestEmailCode(false));
    EXPECT_TRUE(host.snackTexts().isEmpty());
    // A failed request starts no cooldown.
    state->email = "a@b.c";
    session.codeFails = true;
    run(state->requestEmailCode(false));
    EXPECT_EQ(host.snackTexts(), QStringList{"error:Could not send the code. Try again."});
    // After a failure the user can try again at once.
    EXPECT_EQ(state->resendSecondsLeft(), 0);
    EXPECT_FALSE(state->busy);
}

TEST_F(SignInStateTest, DeviceLimitDialogInsteadOfTheMessageAndAgainAfterACancel) {
    session.prompt = DeviceLimitPrompt{};
    // The answers are used in order: the first press is cancelled, the second confirmed. The
    // prompt stays set in the session, so the second press asks again.
    host.dialogAnswers = {false, true};
    run(state->submit());
    EXPECT_EQ(host.dialogsShown, 1);
    // A cancelled dialog ends like any other failed submit, with the generic message; a confirmed
    // one adds nothing.
    EXPECT_EQ(host.snackTexts(), QStringList{"error:Could not complete the action. Try again."});
    host.snacks.clear();
    run(state->submit());
    EXPECT_EQ(host.dialogsShown, 2);
    EXPECT_TRUE(host.snackTexts().isEmpty());
}

TEST_F(SignInStateTest, ProviderMessages) {
    // Telegram closed without a sign-in.
    run(state->signInWithTelegram());
    // This path leaves no entry in session.calls, as the list checked further down shows.
    EXPECT_EQ(host.snackTexts().last(), "error:Could not sign in with Telegram. Try again.");
    // Apple: the session's text, else the fallback; nothing when cancelled.
    session.lastErrorValue = "Apple said no";
    run(state->signInWithApple());
    EXPECT_EQ(host.snackTexts().last(), "error:Apple said no");
    // With no text from the session, the provider's own fallback sentence is used.
    session.lastErrorValue.reset();
    run(state->signInWithGoogle());
    EXPECT_EQ(host.snackTexts().last(), "error:Could not sign in with Google. Try again.");
    // Counted beforehand because a cancelled sign-in should add no message, and the last one would
    // look the same either way.
    const int shown = host.snackTexts().size();
    session.ssoCancelledValue = true;
    run(state->signInWithApple());
    EXPECT_EQ(host.snackTexts().size(), shown);
    EXPECT_EQ(session.calls,
              (QStringList{"signInWithApple", "signInWithGoogle", "signInWithApple"}));
    // A refused gate runs nothing.
    disabled = {kGoogleFeature};
    // The disabled key is checked before the session is asked, so the number of calls stays at
    // three.
    run(state->signInWithGoogle());
    EXPECT_EQ(session.calls.size(), 3);
}

TEST_F(SignInStateTest, ResultsAfterTheScreenWentAreDropped) {
    // With the screen shown, the submit below would end in the generic failure message.
    host.isMounted = false;
    run(state->submit());
    run(state->requestEmailCode(false));
    EXPECT_TRUE(host.snackTexts().isEmpty());
}

TEST_F(SignInStateTest, AvailabilityLoadsShowAppleAndGoogle) {
    EXPECT_FALSE(state->appleShown());
    // The session's answer reaches the screen only through the two load calls that follow.
    session.apple = session.google = true;
    run(state->loadAppleAvailability());
    run(state->loadGoogleAvailability());
    EXPECT_TRUE(state->appleShown());
    EXPECT_TRUE(state->googleShown());
    // The policy is asked again each time, so a key switched off hides the button without another
    // load.
    disabled = {kAppleFeature};
    EXPECT_FALSE(state->appleShown());
}

// The first `count` words of the list.
QStringList listWords(int count, int from = 0) { return seedWordList().mid(from, count); }

// Empty fields are kept, so a comparison also checks that each word is in the right field.
QStringList shownWords(const SignInScreenState& state) {
    return QStringList(state.words.begin(), state.words.end());
}

TEST_F(SignInStateTest, PastedPhraseSpreadsOverTheWordFields) {
    const QStringList twelve = listWords(12);
    struct Case {
        const char* name;
        QString clipboard;
        QStringList words;  // all twelve fields afterwards
    };
    QStringList eleven = listWords(11);
    eleven << QString();
    // With thirteen words the first one is dropped, not the last: listWords(12, 1) is words 2 to
    // 13. In the numbered copy the numbers must vanish and leave the plain words.
    const Case cases[] = {
        {"twelve words, odd spacing, commas, new lines and capitals",
         "  " + twelve.mid(0, 4).join(",  ").toUpper() + "\n\t" + twelve.mid(4, 8).join("   ") +
             " \r\n",
         twelve},
        {"eleven words leave the last field empty", listWords(11).join(' '), eleven},
        {"thirteen words keep the last twelve", listWords(13).join(' '), listWords(12, 1)},
        {"our own numbered copy", formatRecoveryPhraseNumbered(twelve.join(' ')), twelve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from other words, so a field that the paste fails to overwrite or empty would
        // show.
        state->applyRecoveryPhrase("zoo zoo zoo");
        host.clipboard = c.clipboard;
        state->pasteFromClipboard();
        EXPECT_EQ(shownWords(*state), c.words);
        EXPECT_EQ(state->phraseBuffer, normalizeSeedPhrase(c.clipboard));
    }
    // Nothing usable on the clipboard changes nothing.
    for (const std::optional<QString>& nothing :
         {std::optional<QString>(), std::optional<QString>(" \n ")}) {
        // Tried with no text at all and with text of blanks only. The fields still hold the twelve
        // words of the last case above, so that case has to end with the full phrase.
        host.clipboard = nothing;
        state->pasteFromClipboard();
        EXPECT_EQ(shownWords(*state), twelve);
    }

    // The eleven pasted words do not sign in.
    state->method = AuthMethod::seedPhrase;
    host.clipboard = listWords(11).join(' ');
    state->pasteFromClipboard();
    // A gap in the last field is refused by the form itself, before the session is called.
    run(state->submit());
    EXPECT_EQ(host.snackTexts().first(),
              "error:The recovery phrase must contain 12 words from the Zavro list");
    EXPECT_TRUE(session.calls.isEmpty());
}

TEST_F(SignInStateTest, TypedOrPastedIntoOneFieldSpreadsFromThatField) {
    const QStringList twelve = listWords(12);
    // Words 100 to 111 of the list, none of them among the first twelve, so every changed field
    // can be told from an untouched one.
    const QStringList before = listWords(12, 100);
    struct Case {
        const char* name;
        int index;
        QString text;
        QStringList words;
    };
    QStringList three = before;
    three[0] = twelve[0];
    three[1] = twelve[1];
    three[2] = twelve[2];
    // Starting at field 5 there is room for eight words. The last four are dropped; they do not
    // wrap round to field 1.
    QStringList fromFive = before.mid(0, 4) + twelve.mid(0, 8);
    QStringList typed = before;
    // A single word stays exactly as typed, capital included, so the text does not change under
    // the user's cursor.
    typed[6] = "Wor";
    const Case cases[] = {
        {"three words in mixed case, a comma and two spaces, into field 1", 0,
         twelve[0].toUpper() + ",  " + twelve[1] + "  " + twelve[2].toUpper(), three},
        {"twelve words into field 5 fill 5 to 12", 4, twelve.join(' '), fromFive},
        {"one word typed changes that field alone", 6, "Wor", typed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->applyRecoveryPhrase(before.join(' '));
        // The index counts from 0, so 4 means field 5.
        state->onSeedWordChanged(c.index, c.text);
        EXPECT_EQ(shownWords(*state), c.words);
        // The buffer is rebuilt from the whole grid and normalised, so it has "wor" where the
        // field shows "Wor".
        EXPECT_EQ(state->phraseBuffer, normalizeSeedPhrase(c.words.join(' ')));
    }
}

TEST_F(SignInStateTest, CopyPutsTheNumberedPhraseOnTheClipboardAsASecret) {
    state->selectMethod(AuthMethod::seedPhrase);
    state->copyRecoveryPhrase();  // the login grid is empty: nothing to copy
    EXPECT_EQ(host.sensitiveCopies, 0);
    EXPECT_TRUE(host.snackTexts().isEmpty());

    // The phrase method is already selected, so changing the flow is enough to draw a phrase.
    state->selectFlow(AuthFlow::registration);
    const QString phrase = state->readSeedPhrase();
    ASSERT_TRUE(isValidSeedPhrase(phrase));
    state->copyRecoveryPhrase();
    // The copy went through the host's sensitive path, which is counted apart from the text it
    // left on the clipboard.
    EXPECT_EQ(host.sensitiveCopies, 1);
    EXPECT_EQ(host.clipboard, formatRecoveryPhraseNumbered(phrase));
    EXPECT_EQ(host.clipboard->count('\n'), 5);
    EXPECT_EQ(host.snackTexts(), QStringList{"info:Recovery phrase copied"});

    // Pasted on the sign-in side it fills all twelve fields.
    state->selectFlow(AuthFlow::login);
    // The switch emptied the grid, so the words checked below come from the clipboard alone.
    EXPECT_EQ(state->readSeedPhrase(), "");
    state->pasteFromClipboard();
    // The numbers added by the copy are removed by the paste, so the two are exact opposites.
    EXPECT_EQ(shownWords(*state).join(' '), phrase);
}

TEST_F(SignInStateTest, NewPhraseDrawsAnotherAndResetsTheBackupMarks) {
    state->selectFlow(AuthFlow::registration);
    state->selectMethod(AuthMethod::seedPhrase);
    const QString first = state->readSeedPhrase();
    state->backupSaved = true;
    state->savedBackupPath = "C:\\backup.zavrobak";
    // The box and the path speak of a backup of the old phrase, so both must go with it.
    state->drawNewPhrase();
    const QString second = state->readSeedPhrase();
    EXPECT_TRUE(isValidSeedPhrase(second));
    EXPECT_NE(second, first);
    EXPECT_FALSE(state->backupSaved);
    EXPECT_FALSE(state->savedBackupPath);
}

// What decides is whether the session was signed in before it became unauthenticated. A failed
// attempt goes through the check and back without being signed in, so the form is kept.
TEST_F(SignInStateTest, AnEndedSessionTakesTheSecretsAFailedAttemptKeepsThem) {
    // The address and login are filled along with the secrets, to prove later that they survive.
    auto fill = [this] {
        state->email = "neo@example.com";
        state->login = "neo";
        state->emailCode = "123456";
        state->password = state->passwordConfirmation = "secret-pass";
        state->registerEmailCode = "654321";
        state->backupSaved = true;
        state->savedBackupPath = "C:\\backup.zavrobak";
    };
    // Six values joined by five bars, so a form with no secrets left gives exactly "|||||" and a
    // failure shows which one remained.
    auto secrets = [this] {
        return QStringList{
            state->emailCode,         state->password,     state->passwordConfirmation,
            state->registerEmailCode, state->phraseBuffer, shownWords(*state).join(' ').trimmed()}
            .join('|');
    };
    state->selectFlow(AuthFlow::registration);
    state->selectMethod(AuthMethod::seedPhrase);
    const QString shown = state->readSeedPhrase();
    fill();
    // A failed attempt passes through the check and comes back: everything stays as typed.
    session.setStatus(AuthGateStatus::checkingSubscription);
    session.setStatus(AuthGateStatus::unauthenticated);
    EXPECT_EQ(state->readSeedPhrase(), shown);
    EXPECT_EQ(state->password, "secret-pass");
    EXPECT_TRUE(state->savedBackupPath);

    // Signed in, then signed out (or the device revoked): what proves or recovers an account goes.
    int cleared = 0;
    // Connected after the failed attempt, so the count covers only the sessions that really ended.
    QObject::connect(state.get(), &SignInScreenState::fieldsCleared, [&] { ++cleared; });
    // A session without a subscription counts as signed in too, and its end clears the form in the
    // same way.
    for (AuthGateStatus signedIn : {AuthGateStatus::authorized, AuthGateStatus::noSubscription}) {
        SCOPED_TRACE(static_cast<int>(signedIn));
        fill();
        const QString before = state->readSeedPhrase();
        session.setStatus(signedIn);
        EXPECT_EQ(state->readSeedPhrase(), before);  // nothing goes while signed in
        // The check comes between signed in and signed out here, so the state must remember the
        // earlier sign-in across it and not look at the previous status alone.
        session.setStatus(AuthGateStatus::checkingSubscription);
        session.setStatus(AuthGateStatus::unauthenticated);
        // One comparison for four fields: the joined text is empty only if each of them is.
        EXPECT_EQ(state->emailCode + state->password + state->passwordConfirmation +
                      state->registerEmailCode,
                  "");
        EXPECT_FALSE(state->backupSaved);
        EXPECT_FALSE(state->savedBackupPath);
        // The registration grid shows a phrase of its own again, never the last account's.
        EXPECT_TRUE(isValidSeedPhrase(state->readSeedPhrase()));
        EXPECT_NE(state->readSeedPhrase(), before);
        EXPECT_EQ(state->email, "neo@example.com");
        EXPECT_EQ(state->login, "neo");
    }
    // One signal for each of the two ended sessions, none for the steps in between.
    EXPECT_EQ(cleared, 2);

    // Signed in by phrase: the sign-in grid and the hidden buffer are emptied.
    state->selectFlow(AuthFlow::login);
    state->applyRecoveryPhrase(shown);
    session.setStatus(AuthGateStatus::authorized);
    // This time the session ends without a check in between, and the form is cleared all the same.
    // In the login flow no new phrase is drawn, so the grid stays empty.
    session.setStatus(AuthGateStatus::unauthenticated);
    EXPECT_EQ(secrets(), "|||||");
    EXPECT_EQ(state->readSeedPhrase(), "");
}

}  // namespace
}  // namespace zavro
