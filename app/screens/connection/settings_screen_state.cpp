/*
 * Runs the settings page's preferences and support actions as coroutines that write member fields
 * and emit changed() for the page to redraw from. A typical action sets a busy flag or the new
 * value, awaits a service, then checks that this object still exists and the host is still mounted
 * before touching the fields again. Failures become a snack, a console line or, for a bug report,
 * an exception thrown to the caller. initialise() has to run first, because loadSettings()
 * dereferences the autostart service it creates. Slow answers are matched to the current language
 * code or report run, so late ones are dropped.
 */
#include "app/screens/connection/settings_screen_state.h"

#include "app/core/app_localizations.h"
#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/core/settings_store.h"
#include "app/support/diagnostic_probe_matrix.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace zavro {

// One support report run; a cancel or a later run takes the fields away from it.
struct SettingsScreenState::ReportRun {
    // Each run has its own token, so cancelling one report cannot stop the next one. The upload
    // sees it as the isCancelled question.
    DiagnosticsCancelToken token;
};

// The host is kept by reference and has to outlive this object.
SettingsScreenState::SettingsScreenState(SettingsScreenServices services, ui::ScreenHost& host,
                                         QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_host(host) {}

void SettingsScreenState::showSnack(const QString& text) {
    m_host.showSnack(text, ui::SnackDurations::failure);
}

// ---- preferences ----

void SettingsScreenState::initialise() {
    m_selectedLocale = m_services.appSettings->locale();
    // A repeated call keeps the existing service and just reloads the values.
    if (!m_autostart) m_autostart.emplace(m_services.makeAutostart());
    runDetached(loadSettings());
    refreshSupportLanguage();
}

QCoro::Task<void> SettingsScreenState::loadSettings() {
    // Becomes null when this object is destroyed during an await. It has to be tested before any
    // member is read, m_host included.
    QPointer<SettingsScreenState> self(this);
    // Copied to a local so that the later store calls need no member access after an await.
    SettingsStore* store = m_services.settings;
    const bool storedAutostart = co_await store->loadAutostart();
    const bool autoReconnect = co_await store->loadAutoReconnect();
    const bool killSwitch = co_await store->loadKillSwitch();
    const std::optional<QString> locale = co_await store->loadLocale();
    if (!self) co_return;

    bool enabled = storedAutostart;
    std::optional<QString> error;
    // A copy in the coroutine's own frame, so the query does not depend on the member staying
    // alive.
    const AutostartService autostart = *m_autostart;
    const AutostartResult state = co_await autostart.queryState();
    if (state.success) {
        enabled = state.enabled;
        // The queried state wins over the stored one and is written back: stored false with a
        // query answering true shows the switch on and stores true. When the query fails, the
        // stored value is shown together with the error.
        if (enabled != storedAutostart) co_await store->saveAutostart(enabled);
    } else {
        error = state.error;
    }
    if (!self || !m_host.mounted()) co_return;
    m_autostartEnabled = enabled;
    m_autostartError = error;
    // Sets the shown and the saved value together, so a later failed save has the loaded value to
    // return to.
    m_autoReconnect = m_savedAutoReconnect = autoReconnect;
    m_killSwitch = m_savedKillSwitch = killSwitch;
    m_selectedLocale = resolveSupportedLocale(locale);
    emit changed();
    // The stored locale can differ from the one initialise() used. If the language code is the
    // same, this call does nothing.
    updateSupportLanguage(currentLanguageCode());
}

QCoro::Task<void> SettingsScreenState::changeLanguage(QString key) {
    QPointer<SettingsScreenState> self(this);
    const std::optional<QString> tag = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
    // The choice is shown before it is stored. An empty key becomes no tag for the resolver, while
    // setLocale() below receives the key as it came.
    m_selectedLocale = resolveSupportedLocale(tag);
    emit changed();
    co_await m_services.appSettings->setLocale(key);
    if (!self || !m_host.mounted()) co_return;
    updateSupportLanguage(currentLanguageCode());
}

QCoro::Task<void> SettingsScreenState::toggleAutostart(bool value) {
    // One change at a time: a second toggle during the await is ignored, as is one made before
    // initialise() created the service.
    if (m_autostartBusy || !m_autostart) co_return;
    QPointer<SettingsScreenState> self(this);
    m_autostartBusy = true;
    m_autostartError.reset();
    emit changed();
    const AutostartService autostart = *m_autostart;
    SettingsStore* store = m_services.settings;
    const AutostartResult result = co_await autostart.setEnabled(value);
    if (!self || !m_host.mounted()) co_return;
    if (result.success) {
        // The preference is stored after the service accepted the change, so a refused change
        // leaves the stored value as it was.
        co_await store->saveAutostart(value);
        if (!self || !m_host.mounted()) co_return;
        m_autostartEnabled = value;
        m_autostartBusy = false;
        emit changed();
        co_return;
    }
    // On failure the switch follows the state the service reports, not the requested value.
    m_autostartEnabled = result.enabled;
    m_autostartBusy = false;
    m_autostartError = result.error;
    emit changed();
    showSnack(value ? l10n().settingsAutostartEnableFailed()
                    : l10n().settingsAutostartDisableFailed());
}

QCoro::Task<void> SettingsScreenState::toggleAutoReconnect(bool value) {
    return saveSwitch(Switch::autoReconnect, value);
}

QCoro::Task<void> SettingsScreenState::toggleKillSwitch(bool value) {
    return saveSwitch(Switch::killSwitch, value);
}

// The switch moves at once; a save that fails puts it back where the stored value is, so the
// screen never shows a protection the engine does not use.
QCoro::Task<void> SettingsScreenState::saveSwitch(Switch which, bool value) {
    QPointer<SettingsScreenState> self(this);
    const bool killSwitch = which == Switch::killSwitch;
    (killSwitch ? m_killSwitch : m_autoReconnect) = value;
    emit changed();
    SettingsStore* store = m_services.settings;
    bool failed = false;
    try {
        if (killSwitch)
            co_await store->saveKillSwitch(value);
        else
            co_await store->saveAutoReconnect(value);
    } catch (const std::exception& e) {
        consoleLine(
            QStringLiteral("⚠️ Could not save %1: %2")
                .arg(killSwitch ? PreferenceKeys::killSwitch : PreferenceKeys::autoReconnect,
                     QString::fromUtf8(e.what())));
        failed = true;
    }
    if (!self) co_return;
    // Bound after the self check because it refers to a member. Example: saved is false and the
    // user turns the switch on; if the save throws, the switch returns to false, and if it
    // succeeds, saved becomes true.
    bool& saved = killSwitch ? m_savedKillSwitch : m_savedAutoReconnect;
    if (!failed) {
        saved = value;
        co_return;
    }
    if (!m_host.mounted()) co_return;
    (killSwitch ? m_killSwitch : m_autoReconnect) = saved;
    emit changed();
    showSnack(l10n().settingsSaveFailed());
}

// Requests are named before the await: g++ 12 mishandles temporaries inside co_await.
QCoro::Task<void> SettingsScreenState::openRoute(QString name, ui::RouteKind kind) {
    ui::RouteRequest request;
    request.name = std::move(name);
    request.kind = kind;
    auto opened = m_host.openRoute(std::move(request));
    co_await std::move(opened);
}

QCoro::Task<void> SettingsScreenState::openTopUp() {
    return openRoute(settings_routes::kProfileTopUp, ui::RouteKind::page);
}

QCoro::Task<void> SettingsScreenState::openAccountSecurity() {
    return openRoute(settings_routes::kProfileSecurity, ui::RouteKind::page);
}

// ---- support contacts ----

QString SettingsScreenState::currentLanguageCode() const {
    // A chosen locale decides; otherwise the active localisation's name is cut to its language, so
    // "zh_CN" becomes "zh-CN" and then "zh".
    if (m_selectedLocale && !m_selectedLocale->languageCode.isEmpty())
        return m_selectedLocale->languageCode;
    QString name = l10n().localeName();
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    return name.section(QLatin1Char('-'), 0, 0).toLower();
}

void SettingsScreenState::updateSupportLanguage(const QString& tag) {
    const QString code = tag.trimmed().toLower().section(QLatin1Char('-'), 0, 0);
    // The same language again starts no new load, which makes repeated calls cheap. " RU-ru " is
    // reduced to "ru" before the comparison.
    if (code.isEmpty() || code == m_supportLanguage) return;
    // Set before the load starts, because loadSupportInfo() compares its code with this field to
    // tell whether its answer is still wanted.
    m_supportLanguage = code;
    runDetached(loadSupportInfo(code));
}

void SettingsScreenState::refreshSupportLanguage() { updateSupportLanguage(currentLanguageCode()); }

QCoro::Task<void> SettingsScreenState::loadSupportInfo(QString code) {
    QPointer<SettingsScreenState> self(this);
    if (m_host.mounted()) {
        m_supportLoading = true;
        emit changed();
    }
    std::optional<SupportInfo> info;
    try {
        info = co_await m_services.loadSupportInfo(code);
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("⚠️ Support contacts: ") + QString::fromUtf8(e.what()));
    }
    // Reached with no info when the service threw; the built-in contacts for the same code take
    // its place.
    if (!info) info = SupportInfo::builtInFallback(code);
    // If the language went from ru to en during the load, the ru answer stops here and leaves the
    // loading flag to the en load.
    if (!self || !m_host.mounted() || m_supportLanguage != code) co_return;
    m_supportInfo = std::move(info);
    m_supportLoading = false;
    emit changed();
}

QCoro::Task<void> SettingsScreenState::copyContact(QString text) {
    const QString trimmed = text.trimmed();
    // Blank text leaves the clipboard untouched and shows no snack.
    if (trimmed.isEmpty()) co_return;
    QPointer<SettingsScreenState> self(this);
    co_await m_host.setClipboardText(trimmed);
    if (self && m_host.mounted()) showSnack(l10n().supportContactCopied());
}

QCoro::Task<void> SettingsScreenState::openSupportContact(SupportLink link) {
    QPointer<SettingsScreenState> self(this);
    const QString url = link.url.trimmed();
    if (!url.isEmpty()) {
        // Strict parsing rejects a malformed address instead of repairing it; such a link goes to
        // the copy below.
        const QUrl uri(url, QUrl::StrictMode);
        if (uri.isValid()) {
            const bool opened = co_await m_host.openLink(uri);
            if (opened || !self) co_return;
        }
    }
    // Fallback for a link that is empty, invalid or could not be opened: its value is copied, or
    // its address when the value is empty.
    const QString copied = link.value.isEmpty() ? url : link.value;
    co_await copyContact(copied);
}

QCoro::Task<void> SettingsScreenState::openTelegramSupport() {
    if (m_telegramLinkBusy) co_return;
    QPointer<SettingsScreenState> self(this);
    m_telegramLinkBusy = true;
    emit changed();
    bool failed = false;
    try {
        const QUrl link = co_await m_services.createSupportTelegramLink();
        if (!self) co_return;
        const bool opened = co_await m_host.openLink(link);
        if (!self) co_return;
        const QString text = link.toString();
        // When the host cannot open the link, the user gets it on the clipboard with the usual
        // copy snack.
        if (!opened) co_await copyContact(text);
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("⚠️ Telegram support link: ") + QString::fromUtf8(e.what()));
        failed = true;
    }
    if (!self || !m_host.mounted()) co_return;
    if (failed) showSnack(l10n().supportContactsUnavailable());
    m_telegramLinkBusy = false;
    emit changed();
}

QCoro::Task<void> SettingsScreenState::openSupportChat() {
    return openRoute(settings_routes::kSupportChat, ui::RouteKind::page);
}

// ---- support report ----

QString SettingsScreenState::reportStageText(double progress, const AppLocalizations& l10n) {
    if (progress < 0.5) return l10n.supportStageChecking();
    if (progress >= 0.9) return l10n.supportStageFinishing();
    return l10n.supportStageSending();
}

QCoro::Task<void> SettingsScreenState::sendSupportReport() {
    if (m_reportBusy) co_return;
    QPointer<SettingsScreenState> self(this);
    // Shared between this coroutine, the progress callback and m_reportRun, so the token survives
    // when a cancel resets the member.
    auto run = std::make_shared<ReportRun>();
    m_reportRun = run;
    m_reportBusy = true;
    m_reportCancelled = false;
    m_reportProgress = 0.0;
    m_reportStage.reset();
    emit changed();

    // Only the page's current run reports progress; a cancelled run's late steps change nothing.
    auto onProgress = [self, run](double value) {
        if (self && self->m_reportRun == run) self->showSupportReportProgress(value);
    };
    // Kept for later, so that the ownership check below comes before any message is chosen.
    std::exception_ptr failure;
    try {
        const std::function<bool()> isCancelled = run->token.question();
        co_await m_services.uploadDiagnostics(onProgress, isCancelled);
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled run, or one a later run replaced, shows nothing and leaves the fields alone.
    if (!self || !m_host.mounted() || m_reportRun != run) co_return;
    m_reportRun.reset();
    m_reportBusy = false;
    emit changed();
    if (!failure) {
        showSnack(l10n().supportReportSent());
        co_return;
    }
    QString text = l10n().supportReportFailed();
    try {
        std::rethrow_exception(failure);
    } catch (const DiagnosticsCancelledException&) {
        // The upload itself reported a cancellation while the run was still current: the busy
        // state is already cleared and no failure is shown.
        co_return;
    } catch (const DebugReportUploadException& e) {
        const QString message = e.message().trimmed();
        // The exception's own message follows the general failure text after a space. Other
        // exceptions go to the console instead.
        if (!message.isEmpty()) text += QLatin1Char(' ') + message;
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("⚠️ Support report: ") + QString::fromUtf8(e.what()));
    }
    m_host.hapticTap();
    showSnack(text);
}

void SettingsScreenState::showSupportReportProgress(double value) {
    if (!m_host.mounted()) return;
    // NaN is replaced first, since clamp would pass it through. 1.3 becomes 1.0 and gives the
    // finishing stage; NaN becomes 0.0 and gives the checking stage.
    m_reportProgress = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0);
    m_reportStage = reportStageText(m_reportProgress, l10n());
    emit changed();
}

void SettingsScreenState::cancelSupportReport() {
    m_reportCancelled = true;
    m_reportBusy = false;
    // Cancel comes before the reset, which drops this object's hold on the run. The upload is not
    // awaited: the page is free at once, and the old run finds itself replaced when it ends.
    if (m_reportRun) m_reportRun->token.cancel();
    m_reportRun.reset();
    emit changed();
    showSnack(l10n().supportReportCancelled());
}

// ---- bug report ----

QCoro::Task<void> SettingsScreenState::openBugReportDialog() {
    if (m_bugReportBusy) co_return;
    QPointer<SettingsScreenState> self(this);
    co_await openRoute(settings_routes::kBugReport, ui::RouteKind::bottomSheet);
    // The sheet is gone once the route ends, so its closer must not be called any more.
    if (self) m_closeBugSheet = nullptr;
}

void SettingsScreenState::saveBugDraft(QString title, QString description, QString category) {
    m_bugDraftTitle = std::move(title);
    m_bugDraftDescription = std::move(description);
    m_bugDraftCategory = std::move(category);
}

QCoro::Task<void> SettingsScreenState::submitBugReport(QString title, QString description,
                                                       QString category) {
    QPointer<SettingsScreenState> self(this);
    m_bugReportBusy = true;
    emit changed();
    std::optional<BugReportReceipt> receipt;
    QString failureText;
    try {
        // The service takes category, description, title, a different order from this method's
        // parameters. All three are strings, so the compiler would not notice a swap.
        receipt = co_await m_services.submitBugReport(category, description, title);
    } catch (const BugReportSubmissionException& e) {
        failureText = e.message().trimmed();
    } catch (const std::exception& e) {
        consoleLine(QStringLiteral("⚠️ Bug report: ") + QString::fromUtf8(e.what()));
    }
    if (!self || !m_host.mounted()) co_return;
    m_bugReportBusy = false;
    if (!receipt) {
        emit changed();
        m_host.hapticTap();
        // Busy is cleared and announced before the throw, so the sheet can be used again. The
        // draft is left alone on this path.
        throw BugReportSendFailure(failureText.isEmpty() ? l10n().supportBugFailed() : failureText);
    }
    saveBugDraft({}, {}, QStringLiteral("connection"));
    emit changed();
    // The closer is taken out of the member before it is called, so it runs at most once even if
    // closing leads back here.
    if (auto close = std::exchange(m_closeBugSheet, nullptr)) close();
    // The ticket key is preferred for the snack; the ticket id stands in when the key is empty.
    const QString key = receipt->ticketKey.isEmpty() ? receipt->bugTicketId : receipt->ticketKey;
    showSnack(l10n().supportBugCreated() + key);
}

}  // namespace zavro
