#include "app/core/app_settings.h"

#include "app/core/console_log.h"
#include "app/core/preference_store.h"
#include "app/core/settings_store.h"

namespace zavro {

AppSettings& AppSettings::instance() {
    static AppSettings* settings = new AppSettings;  // lives for the process
    return *settings;
}

void AppSettings::resetForTesting() {
    m_themeMode = ThemeMode::dark;
    m_locale.reset();
}

void AppSettings::publishLocale(std::optional<AppLocale> locale) {
    if (m_locale == locale) return;
    m_locale = std::move(locale);
    emit localeChanged();
}

QCoro::Task<void> AppSettings::preload() {
    auto& settings = SettingsStore::instance();
    try {
        co_await settings.loadThemeMode();
    } catch (const PreferenceTypeError& e) {
        consoleLine(QStringLiteral("⚠️ Ignoring the stored theme: ") +
                    QString::fromUtf8(e.what()));
    }
    if (m_themeMode != ThemeMode::dark) {
        m_themeMode = ThemeMode::dark;
        emit themeModeChanged();
    }

    std::optional<QString> stored;
    try {
        stored = co_await settings.loadLocale();
    } catch (const PreferenceTypeError& e) {
        // A wrong-typed value must not stop the start; the file and its other keys stay.
        consoleLine(QStringLiteral("⚠️ Ignoring the stored locale: ") +
                    QString::fromUtf8(e.what()));
    }
    publishLocale(resolveSupportedLocale(stored));
}

QCoro::Task<void> AppSettings::setLocale(QString codeOrTag) {
    const auto resolved = resolveSupportedLocale(codeOrTag);
    if (resolved)
        co_await SettingsStore::instance().saveLocale(resolved->languageCode);
    else
        co_await SettingsStore::instance().saveLocale(std::nullopt);
    publishLocale(resolved);
}

}  // namespace zavro
