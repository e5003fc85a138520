/*
 * Keeps the theme and locale in memory and writes locale choices to the settings store. Loading
 * and changing the locale both resolve the text to a supported language first and end in
 * publishLocale, which signals only a real change.
 */
#include "app/core/app_settings.h"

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
    // A stored value of another type was dropped when the store loaded: it reads as absent.
    co_await settings.loadThemeMode();
    if (m_themeMode != ThemeMode::dark) {
        m_themeMode = ThemeMode::dark;
        emit themeModeChanged();
    }

    const std::optional<QString> stored = co_await settings.loadLocale();
    publishLocale(resolveSupportedLocale(stored));
}

QCoro::Task<void> AppSettings::setLocale(QString codeOrTag) {
    const auto resolved = resolveSupportedLocale(codeOrTag);
    // Saving comes before publishing, so observers run after the write has completed. If the save
    // throws, the locale in memory stays as it was.
    if (resolved)
        co_await SettingsStore::instance().saveLocale(resolved->languageCode);
    else
        co_await SettingsStore::instance().saveLocale(std::nullopt);
    publishLocale(resolved);
}

}  // namespace zavro
