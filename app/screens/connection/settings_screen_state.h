#pragma once

// The settings screen without its widgets: the preferences (language, start with Windows,
// auto-recovery, leak protection), the devices card's openers, and the support half (contacts,
// the in-app chat, the support report with its progress card, the bug report sheet).

#include "app/api/support_info.h"
#include "app/core/app_locale.h"
#include "app/core/autostart_service.h"
#include "app/core/ui/screen_host.h"
#include "app/support/bug_report_service.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zavro {

class AppLocalizations;
class AppSettings;
class SettingsStore;

namespace settings_routes {
inline const QString kProfileTopUp = QStringLiteral("profile_top_up");
inline const QString kProfileSecurity = QStringLiteral("profile_account_security");
inline const QString kBugReport = QStringLiteral("bug_report");
inline const QString kSupportChat = QStringLiteral("support_chat");
}  // namespace settings_routes

// A bug report the sheet could not send; what() is the text the sheet shows.
class BugReportSendFailure : public std::runtime_error {
public:
    explicit BugReportSendFailure(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// What the screen runs; the program wires the landed services, tests script them.
struct SettingsScreenServices {
    AppSettings* appSettings = nullptr;
    SettingsStore* settings = nullptr;
    // The start-with-Windows service for the application's executable.
    std::function<AutostartService()> makeAutostart;
    // The diagnostics upload with its progress and cancellation callbacks.
    std::function<QCoro::Task<void>(std::function<void(double)> onProgress,
                                    std::function<bool()> isCancelled)>
        uploadDiagnostics;
    std::function<QCoro::Task<BugReportReceipt>(QString category, QString description,
                                                QString title)>
        submitBugReport;
    // The backend's support contacts for a language, the built-in copy on failure.
    std::function<QCoro::Task<SupportInfo>(QString code)> loadSupportInfo;
    std::function<QCoro::Task<QUrl>()> createSupportTelegramLink;
    // The active localisation of the screen.
    std::function<const AppLocalizations&()> l10n;
};

class SettingsScreenState : public QObject {
    Q_OBJECT
public:
    SettingsScreenState(SettingsScreenServices services, ui::ScreenHost& host,
                        QObject* parent = nullptr);

    // Preferences.
    bool autostartEnabled() const { return m_autostartEnabled; }
    bool autostartBusy() const { return m_autostartBusy; }
    const std::optional<QString>& autostartError() const { return m_autostartError; }
    bool autoReconnect() const { return m_autoReconnect; }
    bool killSwitch() const { return m_killSwitch; }
    const std::optional<AppLocale>& selectedLocale() const { return m_selectedLocale; }
    // Support.
    bool reportBusy() const { return m_reportBusy; }
    bool bugReportBusy() const { return m_bugReportBusy; }
    bool reportCancelled() const { return m_reportCancelled; }
    bool supportLoading() const { return m_supportLoading; }
    bool telegramLinkBusy() const { return m_telegramLinkBusy; }
    double reportProgress() const { return m_reportProgress; }
    const std::optional<QString>& reportStage() const { return m_reportStage; }
    const QString& bugDraftTitle() const { return m_bugDraftTitle; }
    const QString& bugDraftDescription() const { return m_bugDraftDescription; }
    const QString& bugDraftCategory() const { return m_bugDraftCategory; }
    const std::optional<QString>& supportLanguage() const { return m_supportLanguage; }
    const std::optional<SupportInfo>& supportInfo() const { return m_supportInfo; }

    // First show: the locale, the autostart service, then the stored values in the background;
    // the support contacts start loading right after.
    void initialise();
    QCoro::Task<void> loadSettings();

    QCoro::Task<void> changeLanguage(QString key);
    QCoro::Task<void> toggleAutostart(bool value);
    QCoro::Task<void> toggleAutoReconnect(bool value);
    QCoro::Task<void> toggleKillSwitch(bool value);

    QCoro::Task<void> openTopUp();
    QCoro::Task<void> openAccountSecurity();

    // The language code the support contacts are asked for.
    QString currentLanguageCode() const;
    void updateSupportLanguage(const QString& tag);
    void refreshSupportLanguage();
    QCoro::Task<void> loadSupportInfo(QString code);

    QCoro::Task<void> copyContact(QString text);
    QCoro::Task<void> openSupportContact(SupportLink link);
    QCoro::Task<void> openTelegramSupport();
    QCoro::Task<void> openSupportChat();

    QCoro::Task<void> sendSupportReport();
    void showSupportReportProgress(double value);
    void cancelSupportReport();
    bool isReportCancelled() const { return m_reportCancelled; }

    QCoro::Task<void> openBugReportDialog();
    void saveBugDraft(QString title, QString description, QString category);
    // Fails with BugReportSendFailure carrying the text the sheet shows.
    QCoro::Task<void> submitBugReport(QString title, QString description, QString category);
    // How the open bug report sheet is closed; set by whoever shows it.
    void setBugSheetCloser(std::function<void()> close) { m_closeBugSheet = std::move(close); }

    // "Checking connection" below 0.5, "Finishing" from 0.9, "Sending report" between.
    static QString reportStageText(double progress, const AppLocalizations& l10n);

signals:
    void changed();

private:
    struct ReportRun;

    enum class Switch { autoReconnect, killSwitch };
    QCoro::Task<void> saveSwitch(Switch which, bool value);
    QCoro::Task<void> openRoute(QString name, ui::RouteKind kind);
    void showSnack(const QString& text);
    const AppLocalizations& l10n() const { return m_services.l10n(); }

    SettingsScreenServices m_services;
    ui::ScreenHost& m_host;

    bool m_autostartEnabled = false;
    bool m_autostartBusy = false;
    std::optional<QString> m_autostartError;
    bool m_autoReconnect = false;
    bool m_killSwitch = false;
    bool m_reportBusy = false;
    bool m_bugReportBusy = false;
    bool m_reportCancelled = false;
    bool m_supportLoading = false;
    bool m_telegramLinkBusy = false;
    std::optional<AppLocale> m_selectedLocale;
    double m_reportProgress = 0.0;
    std::optional<QString> m_reportStage;
    QString m_bugDraftTitle;
    QString m_bugDraftDescription;
    QString m_bugDraftCategory = QStringLiteral("connection");
    std::optional<QString> m_supportLanguage;
    std::optional<SupportInfo> m_supportInfo;
    std::optional<AutostartService> m_autostart;

    // The values last stored, where a failed save puts its switch back.
    bool m_savedAutoReconnect = false;
    bool m_savedKillSwitch = false;
    // The running support report's cancellation; each run has its own.
    std::shared_ptr<ReportRun> m_reportRun;
    std::function<void()> m_closeBugSheet;
};

}  // namespace zavro
