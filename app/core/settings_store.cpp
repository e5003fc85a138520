/*
 * Loads and saves the application's settings through the shared preference store, supplying
 * defaults for absent values and tidying lists before they are written. Each operation awaits the
 * store first. The kill switch and auto-reconnect values are also mirrored in members, and a load
 * or save that changes a mirror emits a signal. The sign-in method and identity at the end use the
 * same store through two small helpers.
 */
#include "app/core/settings_store.h"

#include "app/core/json_text.h"
#include "app/core/preference_store.h"

#include <QSet>

namespace zavro {

namespace K = PreferenceKeys;

QStringList parseBypassCountries(const QString& stored) {
    QStringList codes;
    // Splitting an empty text would give one empty code instead of none.
    if (stored.isEmpty()) return codes;
    for (const QString& part : stored.split(QLatin1Char(','))) {
        const QString code = part.trimmed();
        // Order of first appearance is kept: "de, fr,de" gives "de" and "fr". The comparison is
        // case-sensitive.
        if (!codes.contains(code)) codes.append(code);
    }
    return codes;
}

// Trims entries, drops blank ones and removes duplicates regardless of case. The first spelling
// and its place are kept: " Example.com ", "example.com" and "" leave just "Example.com".
QStringList normaliseStringList(const QStringList& entries) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& entry : entries) {
        const QString trimmed = entry.trimmed();
        if (trimmed.isEmpty()) continue;
        const QString folded = trimmed.toLower();
        if (seen.contains(folded)) continue;
        seen.insert(folded);
        kept.append(trimmed);
    }
    return kept;
}

SettingsStore& SettingsStore::instance() {
    // Never deleted, so its destructor does not run at exit and late users still find it.
    static SettingsStore* store = new SettingsStore;  // lives for the process
    return *store;
}

// Sets the mirrors directly, so no signal is emitted, and the stored preferences are left alone.
void SettingsStore::resetForTesting() {
    m_autoReconnect = false;
    m_killSwitch = false;
}

// Loading the same value again stays silent. The member is set before the signal, so a directly
// connected slot already sees the new value.
void SettingsStore::publishAutoReconnect(bool value) {
    if (m_autoReconnect == value) return;
    m_autoReconnect = value;
    emit autoReconnectChanged(value);
}

void SettingsStore::publishKillSwitch(bool value) {
    if (m_killSwitch == value) return;
    m_killSwitch = value;
    emit killSwitchChanged(value);
}

QCoro::Task<QString> SettingsStore::loadThemeMode() {
    auto* prefs = co_await PreferenceStore::instance();
    (void)prefs->getString(K::themeMode);  // read for its type check; the theme is always dark
    co_return QStringLiteral("dark");
}

QCoro::Task<std::optional<QString>> SettingsStore::loadLocale() {
    auto* prefs = co_await PreferenceStore::instance();
    co_return prefs->getString(K::locale);
}

QCoro::Task<void> SettingsStore::saveLocale(std::optional<QString> code) {
    auto* prefs = co_await PreferenceStore::instance();
    // None and empty both delete the key, so there is no stored empty locale to tell apart from no
    // choice.
    if (!code || code->isEmpty())
        co_await prefs->remove(K::locale);
    else
        co_await prefs->setString(K::locale, *code);
}

QCoro::Task<bool> SettingsStore::loadAutostart() {
    auto* prefs = co_await PreferenceStore::instance();
    // An absent value means off. Unlike the two mirrored switches, this one is neither cached nor
    // announced.
    co_return prefs->getBool(K::autoStart).value_or(false);
}

QCoro::Task<void> SettingsStore::saveAutostart(bool enabled) {
    auto* prefs = co_await PreferenceStore::instance();
    co_await prefs->setBool(K::autoStart, enabled);
}

QCoro::Task<bool> SettingsStore::loadKillSwitch() {
    auto* prefs = co_await PreferenceStore::instance();
    const bool value = prefs->getBool(K::killSwitch).value_or(false);
    // Loading publishes too, which is how the mirror leaves its initial value for the stored one.
    publishKillSwitch(value);
    co_return value;
}

QCoro::Task<void> SettingsStore::saveKillSwitch(bool enabled) {
    auto* prefs = co_await PreferenceStore::instance();
    co_await prefs->setBool(K::killSwitch, enabled);
    // Published only after the write has finished. If the write throws, the mirror and its
    // listeners keep the previous value.
    publishKillSwitch(enabled);
}

QCoro::Task<bool> SettingsStore::loadAutoReconnect() {
    auto* prefs = co_await PreferenceStore::instance();
    const bool value = prefs->getBool(K::autoReconnect).value_or(false);
    publishAutoReconnect(value);
    co_return value;
}

QCoro::Task<void> SettingsStore::saveAutoReconnect(bool enabled) {
    auto* prefs = co_await PreferenceStore::instance();
    co_await prefs->setBool(K::autoReconnect, enabled);
    // Follows the write for the same reason as the kill switch.
    publishAutoReconnect(enabled);
}

QCoro::Task<std::optional<DiagnosticServerRecord>>
SettingsStore::loadLastSuccessfulDiagnosticServer() {
    auto* prefs = co_await PreferenceStore::instance();
    const auto text = prefs->getString(K::lastSuccessfulDiagnosticServer);
    // Nothing stored is an ordinary case and leaves the preferences untouched, unlike damaged
    // text, which is deleted below.
    if (!text || text->isEmpty()) co_return std::nullopt;
    std::optional<DiagnosticServerRecord> record;
    // A coroutine may not await inside a catch handler, so damage is only flagged there and the
    // key is removed after the try block. Text that does not parse, JSON that is not an object and
    // a member of the wrong type all count as damage. Other exceptions pass on to the caller.
    bool damaged = false;
    try {
        const std::optional<nlohmann::ordered_json> json = tryParseJsonText(text->toStdString());
        if (json && json->is_object())
            record = DiagnosticServerRecord::fromJson(*json);
        else
            damaged = true;
    } catch (const nlohmann::json::type_error&) {
        damaged = true;
    }
    if (damaged) {
        co_await prefs->remove(K::lastSuccessfulDiagnosticServer);
        co_return std::nullopt;
    }
    co_return record;
}

QCoro::Task<void> SettingsStore::saveLastSuccessfulDiagnosticServer(DiagnosticServerRecord record) {
    auto* prefs = co_await PreferenceStore::instance();
    co_await prefs->setString(K::lastSuccessfulDiagnosticServer,
                              QString::fromStdString(record.toJson().dump()));
}

QCoro::Task<QString> SettingsStore::loadAppBypassMode() {
    auto* prefs = co_await PreferenceStore::instance();
    // Only an absent value gets the default; a stored one is returned as it is, since the check
    // for known modes happens on saving.
    co_return prefs->getString(K::appBypassMode).value_or(QStringLiteral("disabled"));
}

QCoro::Task<void> SettingsStore::saveAppBypassMode(QString mode) {
    // An unknown mode is stored as "disabled", so saving cannot put an unexpected word into the
    // preferences.
    if (mode != QLatin1String("disabled") && mode != QLatin1String("bypassSelected") &&
        mode != QLatin1String("vpnOnlySelected"))
        mode = QStringLiteral("disabled");
    auto* prefs = co_await PreferenceStore::instance();
    co_await prefs->setString(K::appBypassMode, mode);
}

// Returns the entries as stored. Tidying is done by saveList, so a list written by other means
// comes back unchanged.
QCoro::Task<QStringList> SettingsStore::loadList(QString key) {
    auto* prefs = co_await PreferenceStore::instance();
    co_return prefs->getStringList(key).value_or(QStringList{});
}

QCoro::Task<void> SettingsStore::saveList(QString key, QStringList list) {
    const QStringList normalised = normaliseStringList(list);
    auto* prefs = co_await PreferenceStore::instance();
    co_await prefs->setStringList(key, normalised);
}

// The list accessors below are plain functions that hand on the helper's task, so they add no
// coroutine of their own.
QCoro::Task<QStringList> SettingsStore::loadExcludedApps() { return loadList(K::excludedApps); }
QCoro::Task<void> SettingsStore::saveExcludedApps(QStringList apps) {
    return saveList(K::excludedApps, std::move(apps));
}
QCoro::Task<QStringList> SettingsStore::loadBypassIpRules() { return loadList(K::bypassIpRules); }
QCoro::Task<void> SettingsStore::saveBypassIpRules(QStringList rules) {
    return saveList(K::bypassIpRules, std::move(rules));
}
QCoro::Task<QStringList> SettingsStore::loadBypassDomains() { return loadList(K::bypassDomains); }
QCoro::Task<void> SettingsStore::saveBypassDomains(QStringList domains) {
    return saveList(K::bypassDomains, std::move(domains));
}
QCoro::Task<QStringList> SettingsStore::loadBypassServiceIds() {
    return loadList(K::bypassServiceIds);
}
QCoro::Task<void> SettingsStore::saveBypassServiceIds(QStringList ids) {
    return saveList(K::bypassServiceIds, std::move(ids));
}

// Tells a choice never made from a saved empty list. Both load as an empty list, so a caller that
// cares must ask here.
QCoro::Task<bool> SettingsStore::hasBypassCountries() {
    auto* prefs = co_await PreferenceStore::instance();
    co_return prefs->containsKey(K::bypassCountries);
}

QCoro::Task<QStringList> SettingsStore::loadBypassCountries() {
    if (!co_await hasBypassCountries()) co_return QStringList();
    auto* prefs = co_await PreferenceStore::instance();
    co_return parseBypassCountries(prefs->getString(K::bypassCountries).value_or(QString()));
}

QCoro::Task<void> SettingsStore::saveBypassCountries(QStringList countries) {
    QStringList unique;
    // Exact duplicates are dropped, but codes are not trimmed here; parseBypassCountries does that
    // on loading.
    for (const QString& code : countries)
        if (!unique.contains(code)) unique.append(code);
    auto* prefs = co_await PreferenceStore::instance();
    // An empty list is written as empty text instead of removing the key, which keeps
    // hasBypassCountries true after the user clears every country.
    co_await prefs->setString(K::bypassCountries, unique.join(QLatin1Char(',')));
}

namespace {

// The key is taken by value so the coroutine frame owns it while waiting for the store.
QCoro::Task<std::optional<QString>> loadText(QString key) {
    auto* prefs = co_await PreferenceStore::instance();
    co_return prefs->getString(key);
}

// An empty value removes the key just as none does, so saving either one clears the setting.
QCoro::Task<void> saveOrRemove(QString key, std::optional<QString> value) {
    auto* prefs = co_await PreferenceStore::instance();
    if (value && !value->isEmpty())
        co_await prefs->setString(key, *value);
    else
        co_await prefs->remove(key);
}

}  // namespace

// Method and identity live under separate keys and are saved independently, so a caller changing
// both must save both.
QCoro::Task<std::optional<QString>> AuthIdentityStore::loadMethod() {
    return loadText(K::authMethod);
}
QCoro::Task<void> AuthIdentityStore::saveMethod(std::optional<QString> method) {
    return saveOrRemove(K::authMethod, std::move(method));
}
QCoro::Task<std::optional<QString>> AuthIdentityStore::loadIdentity() {
    return loadText(K::authIdentity);
}
QCoro::Task<void> AuthIdentityStore::saveIdentity(std::optional<QString> identity) {
    return saveOrRemove(K::authIdentity, std::move(identity));
}

}  // namespace zavro
