#pragma once

// The sign-in screen's decisions without widgets: flow and method, the text the user typed, the
// busy flag, the e-mail code cooldown and every action handler. The screen renders it on
// `changed`; the state reaches the display through its screen host (snack bars, the device-limit
// dialog, the Telegram page, the backup password).

#include "app/account/device_limit_prompt.h"
#include "app/core/async_kit.h"
#include "app/core/recovery_backup_codec.h"
#include "app/core/secure_random.h"
#include "app/core/ui/screen_host.h"
#include "app/screens/account/sign_in_session_port.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace zavro {

class AppLocalizations;
struct RecoveryBackupHost;

enum class AuthFlow { login, registration };
enum class AuthMethod { emailOtp, loginPassword, seedPhrase };

// "login"/"register" and "emailOtp"/"loginPassword"/"seedPhrase".
QString authFlowName(AuthFlow flow);
QString authMethodName(AuthMethod method);

// Feature keys of the sign-in actions.
inline constexpr const char* kEmailOtpFeature = "email_otp_auth_v1";
inline constexpr const char* kLoginPasswordFeature = "login_password_auth_v1";
inline constexpr const char* kSeedPhraseFeature = "seed_phrase_auth_v1";
inline constexpr const char* kTelegramFeature = "telegram_auth_challenge_v1";
inline constexpr const char* kAppleFeature = "apple_sso_auth_v1";
inline constexpr const char* kGoogleFeature = "google_sso_auth_v1";

// The client version policy as the sign-in actions ask it.
struct SignInFeaturePolicy {
    // Hides entries while the policy's state switches them off.
    std::function<bool(const QString& key)> isFeatureDisabled;
    // The gate of an action: asks the backend again and answers from its decision. Unset: the
    // state of isFeatureDisabled decides.
    std::function<QCoro::Task<bool>(const QString& key)> isFeatureAllowed;
    // The policy's own text for a refusal; empty when it has none.
    std::function<QString()> message;
};

struct SignInTimings {
    Millis resendCooldown{120'000};
    Millis cooldownTick{1'000};
};

struct SignInStateDependencies {
    SignInSessionPort* session = nullptr;
    SignInFeaturePolicy policy;
    const Clock* clock = nullptr;    // default: the system clock
    TimerFactory* timers = nullptr;  // default: the system timers
    // Where new recovery phrases draw their words from; default: the system's secure source.
    SecureRandomSource random;
    // The catalogue the messages come from; default: the application's current one.
    std::function<const AppLocalizations&()> localizations;
    SignInTimings timings;
    // Writes and reads the recovery backup file (its dialogs included).
    RecoveryBackupCodec backupCodec;
};

class SignInScreenState : public QObject {
    Q_OBJECT
public:
    SignInScreenState(SignInStateDependencies deps, ui::ScreenHost& host,
                      QObject* parent = nullptr);
    ~SignInScreenState() override;

    // The screen is still shown: results that arrive later are dropped.
    bool mounted() const { return m_host.mounted(); }

    // Restores the session and loads provider availability, without waiting.
    void start();

    // ---- view state ----
    AuthFlow flow = AuthFlow::login;
    AuthMethod method = AuthMethod::emailOtp;
    bool busy = false;
    bool codeRequested = false;
    bool registerCodeRequested = false;
    bool backupSaved = false;
    std::optional<QString> savedBackupPath;
    bool appleAvailable = false;
    bool googleAvailable = false;

    QString email, emailCode, login, password, passwordConfirmation, optionalEmail,
        registerEmailCode, phraseBuffer;
    std::array<QString, 12> words;

    AuthGateStatus status() const { return m_deps.session->status(); }
    SignInSessionPort* session() const { return m_deps.session; }
    bool isFeatureDisabled(const QString& key) const;
    QList<AuthMethod> availableMethods() const;
    bool telegramShown() const;
    bool appleShown() const;
    bool googleShown() const;

    void selectFlow(AuthFlow next);
    void selectMethod(AuthMethod next);
    // Moves off a method the policy took away, after the current frame.
    void ensureMethodAvailable();

    std::optional<QDateTime> resendAvailableAt() const { return m_resendAvailableAt; }
    int resendSecondsLeft() const;
    static QString formatCooldown(int seconds);
    QString codeButtonLabel() const;
    void startResendCooldown();
    bool cooldownTicking() const;
    bool codeButtonEnabled() const;
    bool registerCodeButtonEnabled() const;

    // The normalised text into phraseBuffer and its first twelve words into the word fields.
    void applyRecoveryPhrase(const QString& text);
    // A field's edit; a pasted run of words spreads from that field on.
    void onSeedWordChanged(int index, const QString& text);
    QString readSeedPhrase();
    bool validateSeedPhraseOrWarn(const QString& phrase);
    void showSnackMessage(const QString& text, bool error = false);
    QCoro::Task<bool> ensureFeatureAllowed(QString key);

    // ---- handlers ----
    QCoro::Task<void> submit();
    QCoro::Task<bool> submitSignIn();
    QCoro::Task<bool> submitRegistration();
    QCoro::Task<void> requestEmailCode(bool registration);
    QCoro::Task<void> signInWithTelegram();
    QCoro::Task<void> signInWithApple();
    QCoro::Task<void> signInWithGoogle();
    // True when the dialog ended with a resolved sign-in.
    QCoro::Task<bool> showDeviceLimitDialogIfPending();
    QCoro::Task<void> loadAppleAvailability();
    QCoro::Task<void> loadGoogleAvailability();
    // None when the dialog was closed without a password.
    QCoro::Task<std::optional<QString>> askBackupPassword(bool forImport);
    QCoro::Task<void> importRecoveryBackup();
    QCoro::Task<void> exportRecoveryBackup();
    void copyRecoveryPhrase();
    void pasteFromClipboard();
    // "New phrase": another generated phrase, the backup marks reset.
    void drawNewPhrase();
    // A session that ends (sign-out, a revoked device) takes the secrets typed or shown here.
    void onAuthStateChanged(AuthGateStatus status);

signals:
    // Something the screen shows changed.
    void changed();
    // The secrets were dropped: fields showing typed text must take it again.
    void fieldsCleared();

private:
    const AppLocalizations& l10n() const;
    enum class Provider { telegram, apple, google };
    QCoro::Task<void> runProvider(Provider provider);
    QCoro::Task<bool> openTelegramSignIn(bool registration);
    QCoro::Task<bool> signInInFlightSucceeds();
    RecoveryBackupHost backupHost();
    QCoro::Task<void> loadAvailability(bool SignInScreenState::*available, QCoro::Task<bool> check);
    void refill();
    void forgetSecrets();
    void notify();
    QDateTime now() const;

    SignInStateDependencies m_deps;
    ui::ScreenHost& m_host;
    std::optional<QDateTime> m_resendAvailableAt;
    std::unique_ptr<Timer> m_cooldownTimer;
    // A session was signed in since the form was last cleared.
    bool m_signedInSeen = false;
};

}  // namespace zavro
