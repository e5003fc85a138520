/*
 * Finds the text table for a locale and fills placeholders in its messages. A widget tree carries
 * its language as a dynamic property on a scope object; of() and maybeOf() climb the parents to
 * find it, while current() derives the language from settings and platform. Both routes end in
 * lookupAppLocalizations, which owns one shared instance per language.
 */
#include "app/core/app_localizations.h"

#include "app/core/app_settings.h"

#include <QVariant>

namespace zavro {
namespace {

const char* const kScopeProperty = "_zavro_l10n_locale";

}  // namespace

AppLocalizations::AppLocalizations(QString localeName, int languageIndex)
    : m_localeName(std::move(localeName)), m_languageIndex(languageIndex) {}

QString AppLocalizations::message(int messageIndex, const QStringList& args) const {
    return formatMessage(QString::fromUtf8(l10n::rawText(messageIndex, m_languageIndex)), args);
}

QString AppLocalizations::textById(const QString& id, const QStringList& args) const {
    // Converted once, because the ids are compared as bytes in a linear scan over all messages. An
    // unknown id gives an empty string.
    const QByteArray key = id.toUtf8();
    for (int i = 0; i < l10n::kMessageCount; ++i)
        if (key == l10n::messageId(i)) return message(i, args);
    return {};
}

const AppLocalizations& AppLocalizations::of(const QObject* context) {
    if (const AppLocalizations* found = maybeOf(context)) return *found;
    throw std::logic_error("AppLocalizations.of called outside a localisation scope");
}

const AppLocalizations* AppLocalizations::maybeOf(const QObject* context) {
    // The search starts at the object itself and the nearest scope wins. A null context gives
    // nullptr, which of() turns into std::logic_error.
    for (const QObject* o = context; o; o = o->parent()) {
        const QVariant scoped = o->property(kScopeProperty);
        if (scoped.isValid())
            return &lookupAppLocalizations(AppLocale::language(scoped.toString()));
    }
    return nullptr;
}

void AppLocalizations::setScope(QObject* scope, const AppLocalizations& localizations) {
    // Stores the locale name, not a pointer, so each search looks the instance up again. The scope
    // must not be null.
    scope->setProperty(kScopeProperty, localizations.localeName());
}

// Resolved anew on each call, so a changed setting shows in the next one. resolveAppLocale yields
// only supported languages, so the lookup does not throw here.
const AppLocalizations& AppLocalizations::current() {
    return lookupAppLocalizations(
        resolveAppLocale(AppSettings::instance().locale(), platformPreferredLocales()));
}

// Compares the code as it stands, so it has to be lower-case already, as AppLocale::fromTag
// produces it.
bool isSupportedByDelegate(const AppLocale& locale) {
    const QString code = locale.languageCode;
    return code == QLatin1String("ar") || code == QLatin1String("en") ||
           code == QLatin1String("ru") || code == QLatin1String("zh");
}

const AppLocalizations& lookupAppLocalizations(const AppLocale& locale) {
    // Built on the first lookup and kept until the program exits, so callers may hold on to the
    // returned references.
    static const AppLocalizationsZh zh;
    static const AppLocalizationsRu ru;
    static const AppLocalizationsEn en;
    static const AppLocalizationsAr ar;
    const QString code = canonicalLanguageCode(locale.languageCode);
    if (code == QLatin1String("ar")) return ar;
    if (code == QLatin1String("en")) return en;
    if (code == QLatin1String("ru")) return ru;
    if (code == QLatin1String("zh")) return zh;
    throw UnsupportedLocaleError(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". The "
                       "application supports only the languages ar, en, ru and zh.")
            .arg(localeToLanguageTag(locale))
            .toStdString());
}

QString formatMessage(const QString& pattern, const QStringList& args) {
    QString out;
    out.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == QLatin1Char('{')) {
            const qsizetype end = pattern.indexOf(QLatin1Char('}'), i + 1);
            // Rules out both a missing closing brace, where end is -1, and an empty "{}". "{0} of
            // {1}" with "3" and "5" gives "3 of 5".
            if (end > i + 1) {
                bool ok = false;
                const int index = pattern.mid(i + 1, end - i - 1).toInt(&ok);
                if (ok && index >= 0 && index < args.size()) {
                    out += args[index];
                    // The loop's increment then steps over the closing brace. Inserted text is not
                    // scanned again, so an argument containing "{1}" stays as it is.
                    i = end;
                    continue;
                }
            }
        }
        // A brace that opens no usable placeholder is copied alone and scanning goes on right
        // behind it: "{a {0}}" with "x" gives "{a x}".
        out += pattern[i];
    }
    return out;
}

}  // namespace zavro
