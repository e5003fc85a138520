#pragma once

#include "app/core/app_locale.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace zavro {

enum class ThemeMode { system, light, dark };

// The two values the whole interface is built from: the theme (always dark) and the chosen
// locale (none means follow the system). Observers connect to the change signals.
class AppSettings : public QObject {
    Q_OBJECT
public:
    static AppSettings& instance();

    ThemeMode themeMode() const { return m_themeMode; }
    std::optional<AppLocale> locale() const { return m_locale; }

    // Called once before the root is built. A stored theme or locale of the wrong type reads as
    // absent (logged) so that a damaged value cannot stop the start.
    QCoro::Task<void> preload();

    // A language code or tag, or the empty text to follow the system. The resolved language is
    // stored (or the key removed), then published.
    QCoro::Task<void> setLocale(QString codeOrTag);

    // Tests: back to the values at creation, without notifying.
    void resetForTesting();

signals:
    void themeModeChanged();
    void localeChanged();

private:
    AppSettings() = default;
    void publishLocale(std::optional<AppLocale> locale);

    ThemeMode m_themeMode = ThemeMode::dark;
    std::optional<AppLocale> m_locale;
};

}  // namespace zavro
