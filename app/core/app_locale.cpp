/*
 * Parses locale tags and picks the interface language out of the supported ones. The choice runs
 * through resolveAppLocale: the stored locale is tried first, then the platform's list in its
 * order, then English. Each candidate is turned into a tag and reduced to its language by
 * resolveSupportedLocale, so script and country never influence the result. The one piece of
 * mutable state is the test override of the platform list.
 */
#include "app/core/app_locale.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

namespace zavro {
namespace {

std::optional<QList<AppLocale>>& platformOverride() {
    static std::optional<QList<AppLocale>> locales;
    return locales;
}

// True for an empty string as well, so callers check the length first.
bool isAllLetters(const QString& s) {
    for (QChar c : s)
        if (!c.isLetter()) return false;
    return true;
}

}  // namespace

AppLocale AppLocale::fromTag(const QString& tag) {
    // "zh_hant_tw" becomes "zh-hant-tw" and ends as "zh", "Hant", "TW". An empty tag splits into a
    // single empty part and gives a locale with an empty language code.
    const QStringList parts =
        tag.trimmed().replace(QLatin1Char('_'), QLatin1Char('-')).split(QLatin1Char('-'));
    AppLocale locale;
    if (parts.isEmpty()) return locale;
    locale.languageCode = parts[0].toLower();
    for (int i = 1; i < parts.size(); ++i) {
        const QString& p = parts[i];
        // A script is accepted only before the country and only once, so in "zh-TW-Hant" the last
        // part is dropped.
        if (p.size() == 4 && isAllLetters(p) && locale.scriptCode.isEmpty() &&
            locale.countryCode.isEmpty()) {
            locale.scriptCode = p.left(1).toUpper() + p.mid(1).toLower();
        } else if ((p.size() == 2 && isAllLetters(p)) || (p.size() == 3 && p[0].isDigit())) {
            if (locale.countryCode.isEmpty()) locale.countryCode = p.toUpper();
        }
    }
    return locale;
}

QList<AppLocale> supportedLocales() {
    return {AppLocale::language(QStringLiteral("en")), AppLocale::language(QStringLiteral("ru")),
            AppLocale::language(QStringLiteral("zh")), AppLocale::language(QStringLiteral("ar"))};
}

QString canonicalLanguageCode(const QString& code) {
    // Preferred values of deprecated language subtags (IANA language subtag registry).
    static const QHash<QString, QString> preferred = {
        {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")},
        {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},
        {QStringLiteral("aam"), QStringLiteral("aas")},
        {QStringLiteral("adp"), QStringLiteral("dz")},
        {QStringLiteral("aue"), QStringLiteral("ktz")},
        {QStringLiteral("ayx"), QStringLiteral("nun")},
        {QStringLiteral("bjd"), QStringLiteral("drl")},
        {QStringLiteral("ccq"), QStringLiteral("rki")},
        {QStringLiteral("cjr"), QStringLiteral("mom")},
        {QStringLiteral("cka"), QStringLiteral("cmr")},
        {QStringLiteral("cmk"), QStringLiteral("xch")},
        {QStringLiteral("drh"), QStringLiteral("khk")},
        {QStringLiteral("drw"), QStringLiteral("prs")},
        {QStringLiteral("gav"), QStringLiteral("dev")},
        {QStringLiteral("hrr"), QStringLiteral("jal")},
        {QStringLiteral("ibi"), QStringLiteral("opa")},
        {QStringLiteral("kgh"), QStringLiteral("kml")},
        {QStringLiteral("lcq"), QStringLiteral("ppr")},
        {QStringLiteral("mst"), QStringLiteral("mry")},
        {QStringLiteral("myt"), QStringLiteral("mry")},
        {QStringLiteral("sca"), QStringLiteral("hle")},
        {QStringLiteral("tie"), QStringLiteral("ras")},
        {QStringLiteral("tkk"), QStringLiteral("twm")},
        {QStringLiteral("tlw"), QStringLiteral("weo")},
        {QStringLiteral("tnf"), QStringLiteral("prs")},
        {QStringLiteral("ybd"), QStringLiteral("rki")},
        {QStringLiteral("yma"), QStringLiteral("lrr")},
    };
    const QString lower = code.trimmed().toLower();
    // The second argument is the fallback, so a code missing from the table comes back merely
    // trimmed and lower-cased: "IW" gives "he", "EN" gives "en".
    return preferred.value(lower, lower);
}

// "ZH_Hant_TW" gives plain "zh", and "de-DE" gives none. Deprecated codes are not mapped here;
// none of the table's replacements is a supported language, so the result would be the same.
std::optional<AppLocale> resolveSupportedLocale(const std::optional<QString>& tag) {
    const QString text =
        tag.value_or(QString()).trimmed().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (text.isEmpty()) return std::nullopt;
    const QString language = text.section(QLatin1Char('-'), 0, 0).toLower();
    for (const auto& supported : supportedLocales())
        if (supported.languageCode == language) return supported;
    return std::nullopt;
}

QString localeToLanguageTag(const AppLocale& locale) {
    QStringList parts{locale.languageCode};
    if (!locale.scriptCode.isEmpty()) parts.append(locale.scriptCode);
    if (!locale.countryCode.isEmpty()) parts.append(locale.countryCode);
    return parts.join(QLatin1Char('-'));
}

// Takes the detour through a tag so that stored and platform locales follow the same matching
// rule; a stored zh-TW comes back as zh.
std::optional<AppLocale> supportedLocaleOf(const std::optional<AppLocale>& locale) {
    if (!locale) return std::nullopt;
    return resolveSupportedLocale(localeToLanguageTag(*locale));
}

AppLocale firstSupportedLocale(const std::optional<QList<AppLocale>>& platformLocales) {
    // A missing list is treated like an empty one. With de, ru-RU, en the first entry fails, the
    // second resolves and ru is returned without looking at en.
    for (const auto& locale : platformLocales.value_or(QList<AppLocale>{}))
        if (auto resolved = resolveSupportedLocale(localeToLanguageTag(locale))) return *resolved;
    return AppLocale::language(QStringLiteral("en"));
}

// A stored locale that is no longer supported is skipped without an error: stored fr with a
// platform list of ar-EG gives ar.
AppLocale resolveAppLocale(const std::optional<AppLocale>& stored,
                           const std::optional<QList<AppLocale>>& platformLocales) {
    if (auto supported = supportedLocaleOf(stored)) return *supported;
    return firstSupportedLocale(platformLocales);
}

QList<AppLocale> platformPreferredLocales() {
    // An override that is set but empty still counts and returns an empty list, which makes
    // firstSupportedLocale fall back to English. Only std::nullopt brings the system's list back.
    if (platformOverride()) return *platformOverride();
    QList<AppLocale> out;
    for (const QString& tag : QLocale::system().uiLanguages()) out.append(AppLocale::fromTag(tag));
    return out;
}

void setPlatformLocalesForTesting(std::optional<QList<AppLocale>> locales) {
    platformOverride() = std::move(locales);
}

}  // namespace zavro
