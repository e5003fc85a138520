#pragma once

#include "app/core/diagnostic_server_record.h"
#include "app/core/preference_file.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zavro {

// Preference keys of the application.
namespace PreferenceKeys {
inline const QString themeMode = QStringLiteral("theme_mode");
inline const QString locale = QStringLiteral("locale");
inline const QString autoStart = QStringLiteral("auto_start");
inline const QString killSwitch = QStringLiteral("kill_switch");
inline const QString autoReconnect = QStringLiteral("auto_reconnect");
inline const QString lastSuccessfulDiagnosticServer =
    QStringLiteral("last_successful_diagnostic_server");
inline const QString appBypassMode = QStringLiteral("app_bypass_mode");
inline const QString excludedApps = QStringLiteral("excluded_apps");
inline const QString bypassIpRules = QStringLiteral("bypass_ip_rules");
inline const QString bypassDomains = QStringLiteral("bypass_domains");
inline const QString bypassServiceIds = QStringLiteral("bypass_service_ids");
inline const QString bypassCountries = QStringLiteral("bypass_countries");
inline const QString authMethod = QStringLiteral("auth_method");
inline const QString authIdentity = QStringLiteral("auth_identity");
}  // namespace PreferenceKeys

// Trims every entry, drops empty ones and case-insensitive repeats (the first one wins and keeps
// its letter case); input order is kept.
QStringList normaliseStringList(const QStringList& entries);

// The stored "bypass_countries" text: parts split at ",", each trimmed, first of each kept.
// Empty parts and upper case stay (the routing policy's normalisation cleans them); the
// empty text gives the empty set.
QStringList parseBypassCountries(const QString& stored);

// The one place that knows the settings' keys, types and defaults. Every loader and saver first
// obtains the PreferenceStore, then reads or writes its key; failures reach the caller.
// autoReconnect and killSwitch change (and notify) only after a load or a successful save.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    static SettingsStore& instance();

    bool autoReconnect() const { return m_autoReconnect; }
    bool killSwitch() const { return m_killSwitch; }

    // Always "dark", whatever is stored.
    QCoro::Task<QString> loadThemeMode();

    QCoro::Task<std::optional<QString>> loadLocale();
    // An empty code or none removes the key.
    QCoro::Task<void> saveLocale(std::optional<QString> code);

    QCoro::Task<bool> loadAutostart();
    QCoro::Task<void> saveAutostart(bool enabled);

    QCoro::Task<bool> loadKillSwitch();
    QCoro::Task<void> saveKillSwitch(bool enabled);

    QCoro::Task<bool> loadAutoReconnect();
    QCoro::Task<void> saveAutoReconnect(bool enabled);

    // A stored value that is not a usable record is removed and gives none.
    QCoro::Task<std::optional<DiagnosticServerRecord>> loadLastSuccessfulDiagnosticServer();
    QCoro::Task<void> saveLastSuccessfulDiagnosticServer(DiagnosticServerRecord record);

    // "disabled", "bypassSelected" or "vpnOnlySelected"; anything else is saved as "disabled".
    QCoro::Task<QString> loadAppBypassMode();
    QCoro::Task<void> saveAppBypassMode(QString mode);

    QCoro::Task<QStringList> loadExcludedApps();
    QCoro::Task<void> saveExcludedApps(QStringList apps);
    QCoro::Task<QStringList> loadBypassIpRules();
    QCoro::Task<void> saveBypassIpRules(QStringList rules);
    QCoro::Task<QStringList> loadBypassDomains();
    QCoro::Task<void> saveBypassDomains(QStringList domains);
    QCoro::Task<QStringList> loadBypassServiceIds();
    QCoro::Task<void> saveBypassServiceIds(QStringList ids);

    // A set of country codes in insertion order (duplicates dropped).
    QCoro::Task<bool> hasBypassCountries();
    QCoro::Task<QStringList> loadBypassCountries();
    QCoro::Task<void> saveBypassCountries(QStringList countries);

    // Tests: switches back to false without notifying.
    void resetForTesting();

signals:
    void autoReconnectChanged(bool enabled);
    void killSwitchChanged(bool enabled);

private:
    SettingsStore() = default;
    void publishAutoReconnect(bool value);
    void publishKillSwitch(bool value);
    QCoro::Task<QStringList> loadList(QString key);
    QCoro::Task<void> saveList(QString key, QStringList list);

    bool m_autoReconnect = false;
    bool m_killSwitch = false;
};

// The last sign-in's method and identity label.
class AuthIdentityStore {
public:
    static QCoro::Task<std::optional<QString>> loadMethod();
    // Non-empty text is stored; empty or none removes the key.
    static QCoro::Task<void> saveMethod(std::optional<QString> method);
    static QCoro::Task<std::optional<QString>> loadIdentity();
    static QCoro::Task<void> saveIdentity(std::optional<QString> identity);
};

}  // namespace zavro
