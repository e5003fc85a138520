#pragma once

// The application's texts in Chinese, Russian, English and Arabic. One accessor per message id,
// generated from the app/**/l10n/*.json message files (format: tools/l10n_gen/main.cpp).
// Screens use AppLocalizations::of(widget) (the nearest localisation scope above it); code
// without a screen uses AppLocalizations::current().

#include "app/core/app_locale.h"
#include "app/core/app_localizations_messages.h"

#include <QObject>
#include <QString>

#include <stdexcept>

namespace zavro {

class AppLocalizations : public AppLocalizationsMessages {
public:
    // Canonical language code: "zh", "ru", "en" or "ar".
    QString localeName() const { return m_localeName; }
    AppLocale locale() const { return AppLocale::language(m_localeName); }
    Qt::LayoutDirection textDirection() const {
        return m_localeName == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
    }

    // Text of a message by its id and language, with parameters substituted; empty for an
    // unknown id. For tests and tools; code uses the accessors.
    QString textById(const QString& id, const QStringList& args = {}) const;

    // The catalogue of the nearest scope at or above `context` (parent chain); throws
    // std::logic_error outside any scope (a programming error).
    static const AppLocalizations& of(const QObject* context);
    // As `of`, but null outside any scope (screens with texts of their own for that case).
    static const AppLocalizations* maybeOf(const QObject* context);
    // Makes `scope` and everything below it use `localizations` (the root shell calls it again
    // when the language changes).
    static void setScope(QObject* scope, const AppLocalizations& localizations);

    // lookupAppLocalizations(resolveAppLocale(AppSettings locale, platform locales)).
    static const AppLocalizations& current();

    virtual ~AppLocalizations() = default;
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;

protected:
    AppLocalizations(QString localeName, int languageIndex);
    QString message(int messageIndex, const QStringList& args) const override;

private:
    QString m_localeName;
    int m_languageIndex;
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    AppLocalizationsZh() : AppLocalizations(QStringLiteral("zh"), 0) {}
};
class AppLocalizationsRu final : public AppLocalizations {
public:
    AppLocalizationsRu() : AppLocalizations(QStringLiteral("ru"), 1) {}
};
class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn() : AppLocalizations(QStringLiteral("en"), 2) {}
};
class AppLocalizationsAr final : public AppLocalizations {
public:
    AppLocalizationsAr() : AppLocalizations(QStringLiteral("ar"), 3) {}
};

class UnsupportedLocaleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "ar", "en", "ru", "zh" (after canonicalising the language code) give their catalogue; any
// other language throws UnsupportedLocaleError
// "AppLocalizations.delegate failed to load unsupported locale \"<tag>\". ...".
const AppLocalizations& lookupAppLocalizations(const AppLocale& locale);

// The localisation delegate's support test: language code ar, en, ru or zh.
bool isSupportedByDelegate(const AppLocale& locale);

// Replaces {0}, {1}, ... in `pattern` with `args`; other text is left as it is.
QString formatMessage(const QString& pattern, const QStringList& args);

}  // namespace zavro
