#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace zavro {

// A locale as language code plus optional script and country codes ("zh", "Hant", "TW").
struct AppLocale {
    QString languageCode;
    QString scriptCode;
    QString countryCode;

    static AppLocale language(const QString& code) { return AppLocale{code, {}, {}}; }
    // Parses a BCP 47-like tag ("ru_RU", "zh-Hant-TW"); unknown parts are ignored.
    static AppLocale fromTag(const QString& tag);
    bool operator==(const AppLocale&) const = default;
};

// The supported locales, in order: en, ru, zh, ar.
QList<AppLocale> supportedLocales();

// Deprecated language subtags replaced by their preferred values ("iw" -> "he"); lower-cased.
QString canonicalLanguageCode(const QString& code);

// Trims, maps "_" to "-", takes the language before the first "-"; en/ru/zh/ar give that
// language alone, anything else none.
std::optional<AppLocale> resolveSupportedLocale(const std::optional<QString>& tag);
// Language, then script and country when present, joined with "-".
QString localeToLanguageTag(const AppLocale& locale);
std::optional<AppLocale> supportedLocaleOf(const std::optional<AppLocale>& locale);
// The first of the platform's preferred locales that resolves; English when none does.
AppLocale firstSupportedLocale(const std::optional<QList<AppLocale>>& platformLocales);
AppLocale resolveAppLocale(const std::optional<AppLocale>& stored,
                           const std::optional<QList<AppLocale>>& platformLocales);

// The platform's preferred UI locales (QLocale::system().uiLanguages()), or the list set by
// setPlatformLocalesForTesting.
QList<AppLocale> platformPreferredLocales();
void setPlatformLocalesForTesting(std::optional<QList<AppLocale>> locales);

}  // namespace zavro
