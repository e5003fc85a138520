/*
 * Holds the data behind the sign-in and registration form and carries out its actions, while
 * drawing is left to whoever listens to changed(). Field edits, flow switches and ticks of the
 * resend cooldown alter the public fields and then call notify(). Actions are coroutines that
 * follow one path: ask the version policy, mark the form busy, call the session, then clear busy
 * and report through the host's snack messages or dialogs. The object can be destroyed during a
 * wait, so a coroutine that needs members afterwards keeps a QPointer to it and checks that first.
 * A session that goes from signed in to signed out wipes the secrets, while a failed attempt
 * leaves the form as typed.
 */
#include "app/screens/account/sign_in_screen_state.h"

#include "app/core/app_localizations.h"
#include "app/core/recovery_backup_flows.h"
#include "app/core/seed_phrase.h"
#include "app/core/ui/backup_password_dialog.h"
#include "app/screens/account/account_routes.h"
#include "app/screens/account/device_limit_dialog.h"
#include "app/screens/account/sign_in_screen.h"

#include <QRegularExpression>

#include <qcoro/qcorosignal.h>

#include <utility>

namespace zavro {

QString authFlowName(AuthFlow flow) {
    return flow == AuthFlow::login ? QStringLiteral("login") : QStringLiteral("register");
}

QString authMethodName(AuthMethod method) {
    // There is no default, so a compiler can point out an enumerator without a case. The
    // seedPhrase case breaks to the final return, which gives every path a value.
    switch (method) {
        case AuthMethod::emailOtp:
            return QStringLiteral("emailOtp");
        case AuthMethod::loginPassword:
            return QStringLiteral("loginPassword");
        case AuthMethod::seedPhrase:
            break;
    }
    return QStringLiteral("seedPhrase");
}

namespace {

const char* featureOf(AuthMethod method) {
    switch (method) {
        case AuthMethod::emailOtp:
            return kEmailOtpFeature;
        case AuthMethod::loginPassword:
            return kLoginPasswordFeature;
        case AuthMethod::seedPhrase:
            break;
    }
    return kSeedPhraseFeature;
}

// Lets an optional e-mail left blank reach the session as no value rather than as an empty string.
std::optional<QString> noneWhenEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

SignInScreenState::SignInScreenState(SignInStateDependencies deps, ui::ScreenHost& host,
                                     QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_host(host) {
    // Dependencies left unset fall back to the system ones. This has to come before
    // onAuthStateChanged below, which may draw a phrase from m_deps.random.
    if (!m_deps.clock) m_deps.clock = &systemClock();
    if (!m_deps.timers) m_deps.timers = &systemTimers();
    if (!m_deps.localizations)
        m_deps.localizations = []() -> const AppLocalizations& {
            return AppLocalizations::current();
        };
    if (!m_deps.random) m_deps.random = systemSecureRandom();
    // The current status is taken in by hand because the signal reports only later changes. A
    // session already authorized at this point sets m_signedInSeen, so its later sign-out still
    // clears the form.
    onAuthStateChanged(m_deps.session->status());
    connect(m_deps.session, &SignInSessionPort::statusChanged, this,
            &SignInScreenState::onAuthStateChanged);
}

SignInScreenState::~SignInScreenState() = default;

// Nothing waits for these three tasks, and they do not wait for each other. Until its check
// answers, a provider's availability flag keeps the value it had.
void SignInScreenState::start() {
    runDetached(m_deps.session->restore());
    runDetached(loadAppleAvailability());
    runDetached(loadGoogleAvailability());
}

const AppLocalizations& SignInScreenState::l10n() const { return m_deps.localizations(); }

QDateTime SignInScreenState::now() const { return m_deps.clock->now(); }

void SignInScreenState::notify() { emit changed(); }

bool SignInScreenState::isFeatureDisabled(const QString& key) const {
    // Without a policy callback nothing counts as disabled.
    return m_deps.policy.isFeatureDisabled && m_deps.policy.isFeatureDisabled(key);
}

// Lists the methods in a fixed order, which matters because ensureMethodAvailable falls back to
// the first one. With emailOtp disabled, for example, that is loginPassword.
QList<AuthMethod> SignInScreenState::availableMethods() const {
    QList<AuthMethod> methods;
    for (AuthMethod m : {AuthMethod::emailOtp, AuthMethod::loginPassword, AuthMethod::seedPhrase})
        if (!isFeatureDisabled(QString::fromLatin1(featureOf(m)))) methods.append(m);
    return methods;
}

bool SignInScreenState::telegramShown() const {
    return !isFeatureDisabled(QString::fromLatin1(kTelegramFeature));
}
bool SignInScreenState::appleShown() const {
    // Both must hold: the session reported the provider as available, and the policy does not
    // disable it.
    return appleAvailable && !isFeatureDisabled(QString::fromLatin1(kAppleFeature));
}
bool SignInScreenState::googleShown() const {
    return googleAvailable && !isFeatureDisabled(QString::fromLatin1(kGoogleFeature));
}

// Brings the form to a fresh start after a change of flow or method. The cooldown is left running,
// so switching back and forth does not allow a new code any sooner. Typed addresses and passwords
// stay too.
void SignInScreenState::refill() {
    codeRequested = false;
    registerCodeRequested = false;
    backupSaved = false;
    savedBackupPath.reset();
    if (method != AuthMethod::seedPhrase) return;
    // Registration gets a newly generated phrase on each call, while login gets an empty grid to
    // type into. The backup flags were reset above because they spoke for the phrase being
    // replaced.
    applyRecoveryPhrase(flow == AuthFlow::registration ? generateSeedPhrase(m_deps.random)
                                                       : QString());
}

void SignInScreenState::onAuthStateChanged(AuthGateStatus status) {
    // Having no subscription still counts as being signed in. Loading and checking statuses
    // neither set nor clear the flag, so authorized, loading, unauthenticated still ends in
    // forgetSecrets, while loading followed by unauthenticated on a fresh start does not.
    if (status == AuthGateStatus::authorized || status == AuthGateStatus::noSubscription) {
        m_signedInSeen = true;
        return;
    }
    // A failed attempt never reached a session: its form stays as typed.
    if (status != AuthGateStatus::unauthenticated || !m_signedInSeen) return;
    // Cleared first, so a repeated unauthenticated status does not wipe what the next person has
    // begun to type.
    m_signedInSeen = false;
    forgetSecrets();
}

void SignInScreenState::forgetSecrets() {
    // The e-mail address, the login and the running cooldown stay; what proves or recovers an
    // account does not wait on screen for the next person at the computer.
    for (QString* secret : {&emailCode, &password, &passwordConfirmation, &registerEmailCode}) {
        secret->clear();
    }
    backupSaved = false;
    savedBackupPath.reset();
    // The registration grid always shows a phrase of its own, never the last account's.
    const bool drawn = method == AuthMethod::seedPhrase && flow == AuthFlow::registration;
    // An empty text blanks all twelve words as well as phraseBuffer. The buffer must go too,
    // because readSeedPhrase falls back to it when the words are empty.
    applyRecoveryPhrase(drawn ? generateSeedPhrase(m_deps.random) : QString());
    emit fieldsCleared();
}

void SignInScreenState::selectFlow(AuthFlow next) {
    flow = next;
    refill();
    notify();
}

void SignInScreenState::selectMethod(AuthMethod next) {
    method = next;
    refill();
    notify();
}

// Moves the form off a method that the policy has disabled. When no method is left, the current
// one stays, since there is nothing to switch to.
void SignInScreenState::ensureMethodAvailable() {
    const auto methods = availableMethods();
    if (methods.isEmpty() || methods.contains(method) || !mounted()) return;
    QPointer<SignInScreenState> self(this);
    // The switch waits for the next frame because selectMethod notifies, which would re-enter a
    // redraw if this were called from one. By then the object may be gone or the policy changed,
    // so both are checked again.
    m_host.afterNextFrame([self] {
        if (!self || !self->mounted()) return;
        const auto now = self->availableMethods();
        if (!now.isEmpty() && !now.contains(self->method)) self->selectMethod(now.first());
    });
}

// Whole seconds, rounded down: 59,999 ms gives 59 and 999 ms gives 0. The button therefore unlocks
// during the last second, and callers test for less than 1.
int SignInScreenState::resendSecondsLeft() const {
    if (!m_resendAvailableAt) return 0;
    const qint64 ms = now().msecsTo(*m_resendAvailableAt);
    return ms <= 0 ? 0 : static_cast<int>(ms / 1000);
}

QString SignInScreenState::formatCooldown(int seconds) {
    // The seconds are padded to two digits, so 65 becomes "1:05" and 9 becomes "0:09".
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString SignInScreenState::codeButtonLabel() const {
    const int left = resendSecondsLeft();
    // codeRequested only picks the wording once the cooldown is over. While it runs, the remaining
    // time is shown instead.
    if (left < 1) return codeRequested ? l10n().signInSendAgain() : l10n().signInGetCode();
    return l10n().signInRetryIn(formatCooldown(left));
}

bool SignInScreenState::codeButtonEnabled() const { return !busy && resendSecondsLeft() < 1; }

bool SignInScreenState::registerCodeButtonEnabled() const {
    return codeButtonEnabled() && !optionalEmail.trimmed().isEmpty();
}

bool SignInScreenState::cooldownTicking() const {
    return m_cooldownTimer && m_cooldownTimer->isActive();
}

void SignInScreenState::startResendCooldown() {
    // Stores a deadline rather than a counter. Each tick works out the rest from the clock, so
    // late or skipped ticks do not lengthen the wait.
    m_resendAvailableAt = now().addMSecs(m_deps.timings.resendCooldown.count());
    m_cooldownTimer = m_deps.timers->createTimer();
    m_cooldownTimer->start(m_deps.timings.cooldownTick, true, [this] {
        if (!mounted()) {
            m_cooldownTimer->stop();
            return;
        }
        // The last tick stops the timer and drops the deadline, then still notifies, so that the
        // button changes from the countdown to its enabled label.
        if (resendSecondsLeft() < 1) {
            m_cooldownTimer->stop();
            m_resendAvailableAt.reset();
        }
        notify();
    });
}

// Replaces the whole phrase. The buffer keeps all of the normalized text, while the grid takes the
// first twelve words and blanks the rest: ten words leave indexes 10 and 11 empty, and a
// thirteenth stays in the buffer only.
void SignInScreenState::applyRecoveryPhrase(const QString& text) {
    phraseBuffer = normalizeSeedPhrase(text);
    const QStringList parts = phraseBuffer.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < 12; ++i) words[i] = i < parts.size() ? parts[i] : QString();
    notify();
}

void SignInScreenState::onSeedWordChanged(int index, const QString& text) {
    if (index < 0 || index >= static_cast<int>(words.size())) return;
    static const QRegularExpression whitespace(QStringLiteral("\\s"));
    // Whitespace inside the trimmed text means several words were pasted into one cell. A trailing
    // space alone does not count, so a word followed by a space stays in its cell as typed.
    if (text.trimmed().contains(whitespace)) {
        const QStringList pasted =
            normalizeSeedPhrase(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The pasted words fill the cells from the edited one onward, and those past the last cell
        // are dropped. Three words pasted at index 10 fill 10 and 11 and lose the third. Cells
        // before the index keep their words.
        for (int i = 0; i < pasted.size() && index + i < static_cast<int>(words.size()); ++i)
            words[index + i] = pasted[i];
    } else {
        words[index] = text;
    }
    phraseBuffer = readSeedPhrase();
    notify();
}

void SignInScreenState::copyRecoveryPhrase() {
    const QString text = formatRecoveryPhraseNumbered(readSeedPhrase());
    // Stops before the clipboard is touched, so an empty grid does not overwrite what the user had
    // copied.
    if (text.isEmpty()) return;
    m_host.copySensitiveText(text);
    showSnackMessage(l10n().seedPhraseCopied());
}

void SignInScreenState::pasteFromClipboard() {
    const QString text = m_host.clipboardText().value_or(QString());
    // A blank clipboard leaves the words already typed in place.
    if (text.trimmed().isEmpty()) return;
    applyRecoveryPhrase(text);
}

void SignInScreenState::drawNewPhrase() {
    applyRecoveryPhrase(generateSeedPhrase(m_deps.random));
    // The saved backup belonged to the previous phrase. Without this reset, registration would
    // accept the new phrase although no backup of it exists.
    backupSaved = false;
    savedBackupPath.reset();
    notify();
}

// The grid is the first source and refreshes phraseBuffer as it is read. The buffer answers only
// when every cell is blank, so this getter can change state and is not const.
QString SignInScreenState::readSeedPhrase() {
    QStringList list(words.begin(), words.end());
    const QString joined = normalizeSeedPhrase(list.join(QLatin1Char(' ')));
    if (joined.isEmpty()) return normalizeSeedPhrase(phraseBuffer);
    phraseBuffer = joined;
    return joined;
}

bool SignInScreenState::validateSeedPhraseOrWarn(const QString& phrase) {
    if (isValidSeedPhrase(phrase)) return true;
    // Clears busy before the message, because showSnackMessage does not touch it.
    busy = false;
    showSnackMessage(l10n().signInPhraseInvalid(), true);
    return false;
}

void SignInScreenState::showSnackMessage(const QString& text, bool error) {
    if (!mounted()) return;
    // Only errors give a haptic tap. Both kinds of message stay up for the same duration.
    if (error) m_host.hapticTap();
    m_host.showSnack(text, ui::SnackDurations::failure,
                     error ? ui::SnackKind::error : ui::SnackKind::info);
}

QCoro::Task<std::optional<QString>> SignInScreenState::askBackupPassword(bool forImport) {
    if (!mounted()) co_return std::nullopt;
    ui::RouteRequest request;
    request.name =
        forImport ? account_routes::kBackupPassword : account_routes::kBackupPasswordExport;
    request.kind = ui::RouteKind::dialog;
    // The dialog is built later by the host, so the texts are captured by pointer and must live
    // until then. They are the ones current at this call, even if the language changes before the
    // build.
    request.build = [forImport, texts = &l10n()] {
        return new ui::BackupPasswordDialog(forImport, *texts);
    };
    const QVariant answer = co_await m_host.openRoute(std::move(request));
    // A null answer becomes nullopt, which lets the backup flow tell a dialog closed without a
    // password from one that returned text.
    if (answer.isNull()) co_return std::nullopt;
    co_return answer.toString();
}

// Connects the shared backup flows to this form, so they can read and fill the phrase without
// knowing this class. The callbacks capture a bare this and may only be called while the object
// lives.
RecoveryBackupHost SignInScreenState::backupHost() {
    RecoveryBackupHost host;
    host.alive = this;
    host.mounted = [this] { return mounted(); };
    host.localizations = m_deps.localizations;
    host.setBusy = [this](bool on) {
        busy = on;
        notify();
    };
    host.askBackupPassword = [this](bool forImport) { return askBackupPassword(forImport); };
    host.readSeedPhrase = [this] { return readSeedPhrase(); };
    host.fillSeedPhrase = [this](const QString& phrase) { applyRecoveryPhrase(phrase); };
    host.showMessage = [this](const QString& text, bool error) { showSnackMessage(text, error); };
    // Registration with a seed phrase depends on this flag. Nothing is notified here, so listeners
    // learn of it with the next notify(), such as the one in setBusy.
    host.backupSaved = [this](const QString& path) {
        savedBackupPath = path;
        backupSaved = true;
    };
    return host;
}

QCoro::Task<void> SignInScreenState::importRecoveryBackup() {
    return zavro::importRecoveryBackup(backupHost(), m_deps.backupCodec);
}

QCoro::Task<void> SignInScreenState::exportRecoveryBackup() {
    return zavro::exportRecoveryBackup(backupHost(), m_deps.backupCodec);
}

QCoro::Task<bool> SignInScreenState::ensureFeatureAllowed(QString key) {
    QPointer<SignInScreenState> self(this);
    // The local list gives the answer only when the policy has no asynchronous check. When there
    // is one, its result replaces this value entirely.
    bool allowed = !isFeatureDisabled(key);
    if (m_deps.policy.isFeatureAllowed) {
        auto check = m_deps.policy.isFeatureAllowed(key);
        allowed = co_await std::move(check);
        // With the object gone, the bare answer is returned and no message is shown. Callers must
        // therefore still check their own pointer after a true result.
        if (!self) co_return allowed;
    }
    if (allowed || !mounted()) co_return allowed;
    // The policy may supply its own wording. A missing or blank one falls back to the localized
    // text about an unsupported version.
    QString message = m_deps.policy.message ? m_deps.policy.message().trimmed() : QString();
    if (message.isEmpty()) message = l10n().signInUnsupportedVersion();
    showSnackMessage(message, true);
    co_return false;
}

QCoro::Task<void> SignInScreenState::submit() {
    QPointer<SignInScreenState> self(this);
    busy = true;
    notify();
    bool ok = false;
    try {
        if (flow == AuthFlow::login)
            ok = co_await submitSignIn();
        else
            ok = co_await submitRegistration();
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    if (mounted()) {
        busy = false;
        notify();
    }
    if (ok) co_return;
    // A pending device limit explains the failure better than the general message, so that message
    // appears only when the dialog did not answer true.
    const bool shown = co_await showDeviceLimitDialogIfPending();
    if (self && mounted() && !shown) showSnackMessage(l10n().signInActionFailed(), true);
}

QCoro::Task<bool> SignInScreenState::submitSignIn() {
    QPointer<SignInScreenState> self(this);
    SignInSessionPort* session = m_deps.session;
    // Copied before the wait, so the method whose feature was checked is also the one used, even
    // if the selection changes meanwhile. The fields themselves are read after the check.
    const AuthMethod chosen = method;
    const bool allowed = co_await ensureFeatureAllowed(QString::fromLatin1(featureOf(chosen)));
    if (!allowed || !self) co_return false;
    switch (chosen) {
        case AuthMethod::seedPhrase: {
            const QString phrase = readSeedPhrase();
            if (!validateSeedPhraseOrWarn(phrase)) co_return false;
            co_return co_await session->signInWithSeedPhrase(phrase);
        }
        case AuthMethod::loginPassword:
            // The login is trimmed, but the password goes as typed, since spaces can be part of
            // it.
            co_return co_await session->signInWithLoginPassword(login.trimmed(), password);
        case AuthMethod::emailOtp:
            break;
    }
    co_return co_await session->signInWithEmailCode(emailCode.trimmed(), email.trimmed());
}

QCoro::Task<bool> SignInScreenState::submitRegistration() {
    QPointer<SignInScreenState> self(this);
    SignInSessionPort* session = m_deps.session;
    const AuthMethod chosen = method;
    const bool allowed = co_await ensureFeatureAllowed(QString::fromLatin1(featureOf(chosen)));
    if (!allowed || !self) co_return false;
    switch (chosen) {
        case AuthMethod::seedPhrase: {
            const QString phrase = readSeedPhrase();
            if (!validateSeedPhraseOrWarn(phrase)) co_return false;
            // A phrase that was never saved could not be recovered later, so registration stops
            // until the backup flow has set backupSaved.
            if (!backupSaved) {
                busy = false;
                showSnackMessage(l10n().signInPhraseNotSaved(), true);
                co_return false;
            }
            co_return co_await session->registerWithSeedPhrase(phrase);
        }
        case AuthMethod::loginPassword: {
            if (password != passwordConfirmation) {
                busy = false;
                showSnackMessage(l10n().signInPasswordsDiffer(), true);
                co_return false;
            }
            const QString mail = optionalEmail.trimmed();
            // An optional e-mail makes this a two-step registration. The first submit only
            // requests a code and returns false. Once registerCodeRequested is set, the next
            // submit carries the code to the session. With no e-mail, the account is registered at
            // once.
            if (!mail.isEmpty() && !registerCodeRequested) {
                co_await requestEmailCode(true);
                co_return false;
            }
            std::optional<QString> code;
            // The code stays nullopt when none was requested, which differs from a requested code
            // left blank: that one is passed as an empty string.
            if (registerCodeRequested) code = registerEmailCode.trimmed();
            co_return co_await session->registerWithLoginPassword(code, noneWhenEmpty(mail),
                                                                  login.trimmed(), password);
        }
        case AuthMethod::emailOtp:
            break;
    }
    co_return co_await session->registerWithEmailCode(emailCode.trimmed(), email.trimmed());
}

// Serves both the e-mail method and the optional e-mail of a login registration. The flag chooses
// the address field, and the two share one cooldown.
QCoro::Task<void> SignInScreenState::requestEmailCode(bool registration) {
    QPointer<SignInScreenState> self(this);
    SignInSessionPort* session = m_deps.session;
    const bool allowed = co_await ensureFeatureAllowed(QString::fromLatin1(kEmailOtpFeature));
    if (!allowed) co_return;
    if (!self || !mounted()) co_return;
    // Checked again here because submitRegistration calls this directly, without going through the
    // button that the cooldown disables.
    const int left = resendSecondsLeft();
    if (left >= 1) {
        showSnackMessage(l10n().signInResendIn(formatCooldown(left)), true);
        co_return;
    }
    const QString address = (registration ? optionalEmail : email).trimmed();
    if (address.isEmpty()) co_return;
    busy = true;
    notify();
    bool sent = false;
    try {
        co_await session->requestEmailCode(address);
        sent = true;
    } catch (...) {
        sent = false;
    }
    if (!self || !mounted()) co_return;
    if (sent) {
        codeRequested = true;
        if (registration) registerCodeRequested = true;
        // The cooldown starts only after a successful request, so a failed one can be repeated at
        // once.
        startResendCooldown();
        showSnackMessage(l10n().signInCodeSent());
    } else {
        showSnackMessage(l10n().signInCodeFailed(), true);
    }
    busy = false;
    notify();
}

QCoro::Task<void> SignInScreenState::runProvider(Provider provider) {
    // Refuses a second provider while another action is running. The flag is set only after the
    // policy check below.
    if (busy) co_return;
    QPointer<SignInScreenState> self(this);
    SignInSessionPort* session = m_deps.session;
    // Read before the first wait, so changing the flow during the check does not turn a sign-in
    // into a registration.
    const bool registration = flow == AuthFlow::registration;
    const char* key = provider == Provider::telegram ? kTelegramFeature
                      : provider == Provider::apple  ? kAppleFeature
                                                     : kGoogleFeature;
    const bool allowed = co_await ensureFeatureAllowed(QString::fromLatin1(key));
    if (!allowed || !self) co_return;
    busy = true;
    notify();
    bool ok = false;
    try {
        switch (provider) {
            case Provider::telegram:
                if (mounted()) ok = co_await openTelegramSignIn(registration);
                break;
            case Provider::apple:
                if (registration)
                    ok = co_await session->registerWithApple();
                else
                    ok = co_await session->signInWithApple();
                break;
            case Provider::google:
                // Google has a single call for both flows, unlike Apple.
                ok = co_await session->signInWithGoogle();
                break;
        }
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    if (mounted()) {
        busy = false;
        notify();
    }
    const bool sso = provider != Provider::telegram;
    // A user who cancelled the provider's own dialog already knows, so no error follows. Telegram
    // has no such flag here and goes on to the checks below.
    if (ok || (sso && session->ssoCancelled())) co_return;
    const bool shown = co_await showDeviceLimitDialogIfPending();
    if (!self || !mounted() || shown) co_return;
    QString message;
    // For Apple and Google the session's own error text is preferred. The localized text for the
    // provider covers Telegram and an empty error.
    if (sso) message = session->lastError().value_or(QString());
    if (message.isEmpty()) {
        message = provider == Provider::telegram ? l10n().signInTelegramFailed()
                  : provider == Provider::apple  ? l10n().signInAppleFailed()
                                                 : l10n().signInGoogleFailed();
    }
    showSnackMessage(message, true);
}

QCoro::Task<void> SignInScreenState::signInWithTelegram() {
    return runProvider(Provider::telegram);
}

QCoro::Task<void> SignInScreenState::signInWithApple() { return runProvider(Provider::apple); }

QCoro::Task<void> SignInScreenState::signInWithGoogle() { return runProvider(Provider::google); }

QCoro::Task<bool> SignInScreenState::showDeviceLimitDialogIfPending() {
    const auto prompt = m_deps.session->deviceLimitPrompt();
    if (!prompt || !mounted()) co_return false;
    ui::RouteRequest request;
    request.name = account_routes::kDeviceLimit;
    request.kind = ui::RouteKind::dialog;
    request.dismissible = false;
    request.build = [session = m_deps.session, prompt = *prompt, texts = &l10n()] {
        return new DeviceLimitDialog(*session, prompt, *texts);
    };
    const QVariant answer = co_await m_host.openRoute(std::move(request));
    // An answer that is null or false lets the caller show its own failure message. True means the
    // dialog has dealt with the limit.
    co_return answer.toBool();
}

QCoro::Task<bool> SignInScreenState::openTelegramSignIn(bool registration) {
    ui::RouteRequest request;
    request.name = account_routes::kTelegramSignIn;
    request.build = [session = m_deps.session, registration] {
        return session->makeTelegramPage(registration);
    };
    QPointer<SignInScreenState> self(this);
    const QVariant answer = co_await m_host.openRoute(std::move(request));
    if (answer.toBool()) co_return true;
    // Leaving the page does not stop an exchange Telegram already confirmed: its outcome decides.
    if (!self) co_return false;
    co_return co_await signInInFlightSucceeds();
}

QCoro::Task<bool> SignInScreenState::signInInFlightSucceeds() {
    // Guards against the session being destroyed during the wait. After that wait only this local
    // pointer is used, so this object may be gone by then.
    QPointer<SignInSessionPort> session(m_deps.session);
    const auto inFlight = [&] {
        const AuthGateStatus status = session->status();
        return status == AuthGateStatus::loading || status == AuthGateStatus::checkingSubscription;
    };
    // Evaluated before any wait. The loop that follows tests again after each signal, because a
    // change from loading to checkingSubscription is still no outcome.
    if (!inFlight()) co_return false;
    while (session && inFlight()) co_await qCoro(session.data(), &SignInSessionPort::statusChanged);
    if (!session) co_return false;
    const AuthGateStatus status = session->status();
    co_return status == AuthGateStatus::authorized || status == AuthGateStatus::noSubscription;
}

// The caller starts the check: a member-pointer call made in here drew a false "may be used
// uninitialized" from GCC 12 at -O1 (a temporary of the coroutine's frame).
QCoro::Task<void> SignInScreenState::loadAvailability(bool SignInScreenState::*available,
                                                      QCoro::Task<bool> check) {
    QPointer<SignInScreenState> self(this);
    bool answer = false;
    try {
        answer = co_await check;
    } catch (...) {
        // A check that fails counts as unavailable, which keeps the provider's button hidden.
        answer = false;
    }
    if (!self) co_return;
    // The member pointer lets one coroutine fill either availability flag, and the notify after it
    // lets the button appear.
    this->*available = answer;
    notify();
}

QCoro::Task<void> SignInScreenState::loadAppleAvailability() {
    return loadAvailability(&SignInScreenState::appleAvailable, m_deps.session->appleAvailable());
}

QCoro::Task<void> SignInScreenState::loadGoogleAvailability() {
    return loadAvailability(&SignInScreenState::googleAvailable, m_deps.session->googleAvailable());
}

}  // namespace zavro
