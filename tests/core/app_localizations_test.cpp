/*
 * Covers the path from a raw language tag to the catalogue that supplies the texts. Tags are
 * parsed and narrowed to a supported language, a stored choice is weighed against the system list,
 * and the result selects a catalogue, which can also be attached to a widget and found from its
 * descendants. The resolution tests work on plain values, while the last test changes process-wide
 * settings and platform locales, and so has to restore them.
 */
#include "app/core/app_localizations.h"
#include "app/core/app_settings.h"
#include "tests/support/test_tasks.h"

#include <gtest/gtest.h>

#include <QWidget>

using namespace zavro;

namespace {

AppLocale tag(const char* t) { return AppLocale::fromTag(QString::fromUtf8(t)); }

// Reduces the resolved locale to its language code, keeping "no match" as nullopt so that the
// table can compare both outcomes with one check.
std::optional<QString> resolvedCode(const std::optional<QString>& input) {
    const auto locale = resolveSupportedLocale(input);
    return locale ? std::optional(locale->languageCode) : std::nullopt;
}

}  // namespace

TEST(LocaleResolution, TagsResolveToTheFourLanguagesOrNone) {
    const std::optional<QString> none;
    struct Case {
        std::optional<QString> tag;
        std::optional<QString> expected;
    };
    const auto s = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
    // Input is trimmed, case is ignored, and both separators work. The first subtag must match as
    // a whole: "english" is not taken for "en", and "-ru" fails because its first subtag is empty.
    const Case cases[] = {
        {s("ru_RU"), s("ru")},
        {s("  RU  "), s("ru")},
        {s("ru-Latn-RU"), s("ru")},
        {s("zh-Hant-TW"), s("zh")},
        {s("zh_CN"), s("zh")},
        {s("EN-us"), s("en")},
        {s("ar"), s("ar")},
        {s("pt-BR"), none},
        {s(""), none},
        {none, none},
        {s("   "), none},
        {s("-ru"), none},
        {s("english"), none},
    };
    for (const auto& c : cases) {
        // value_or gives the nullopt row a readable name in the failure trace.
        SCOPED_TRACE(c.tag.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(resolvedCode(c.tag), c.expected);
    }
    // Script and region are dropped.
    EXPECT_EQ(*resolveSupportedLocale(QStringLiteral("zh-Hant-TW")),
              AppLocale::language(QStringLiteral("zh")));
}

TEST(LocaleResolution, LanguageTagsAndParsing) {
    // Output is normalised: hyphens as separators, the script capitalised and the region in upper
    // case, so "zh_hant_tw" becomes "zh-Hant-TW". A numeric region such as 419 is kept.
    EXPECT_EQ(localeToLanguageTag(tag("zh_hant_tw")), QStringLiteral("zh-Hant-TW"));
    EXPECT_EQ(localeToLanguageTag(tag("ru")), QStringLiteral("ru"));
    EXPECT_EQ(localeToLanguageTag(tag("es-419")), QStringLiteral("es-419"));
    EXPECT_EQ(supportedLocaleOf(std::nullopt), std::nullopt);
    // A match returns the bare language, so the result equals "ru" without the region.
    EXPECT_EQ(supportedLocaleOf(tag("ru-RU")), AppLocale::language(QStringLiteral("ru")));
    EXPECT_EQ(supportedLocaleOf(tag("de-DE")), std::nullopt);
}

TEST(LocaleResolution, SystemListAndStoredLocale) {
    const QString en = QStringLiteral("en"), ar = QStringLiteral("ar");
    // Order in the list counts, but unsupported entries are skipped: de and fr are passed over and
    // ar-EG matches by language. With no match, an empty list or no list, the answer is English,
    // so the caller always gets a usable locale.
    EXPECT_EQ(firstSupportedLocale(QList{tag("de"), tag("fr"), tag("ar-EG")}).languageCode, ar);
    EXPECT_EQ(firstSupportedLocale(QList{tag("de"), tag("fr")}).languageCode, en);
    EXPECT_EQ(firstSupportedLocale(std::nullopt).languageCode, en);
    EXPECT_EQ(firstSupportedLocale(QList<AppLocale>{}).languageCode, en);
    // A stored locale beats the system list, but only if it is supported. The stored "de" in the
    // last check is ignored and zh-CN from the system decides.
    EXPECT_EQ(resolveAppLocale(tag("en"), QList{tag("ru-RU")}).languageCode, en);
    EXPECT_EQ(resolveAppLocale(std::nullopt, QList{tag("ru-RU")}).languageCode,
              QStringLiteral("ru"));
    EXPECT_EQ(resolveAppLocale(tag("de"), QList{tag("zh-CN")}).languageCode, QStringLiteral("zh"));
}

TEST(LocaleResolution, DeprecatedSubtagsAreCanonicalised) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Deprecated codes map to their present ones, for example "iw" to "he". Current codes pass
    // through, with case lowered.
    for (const Case& c :
         {Case{"in", "id"}, Case{"iw", "he"}, Case{"ji", "yi"}, Case{"jw", "jv"}, Case{"mo", "ro"},
          Case{"EN", "en"}, Case{"ru", "ru"}, Case{"zh", "zh"}, Case{"ar", "ar"}})
        EXPECT_EQ(canonicalLanguageCode(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
}

TEST(AppLocalizationsLookup, FourCataloguesAndTheUnsupportedLocaleError) {
    for (const char* code : {"zh", "ru", "en", "ar"}) {
        const auto& l10n = lookupAppLocalizations(tag(code));
        EXPECT_EQ(l10n.localeName(), QString::fromLatin1(code));
        // Arabic is the one catalogue laid out from right to left.
        EXPECT_EQ(l10n.textDirection(), QString::fromLatin1(code) == QLatin1String("ar")
                                            ? Qt::RightToLeft
                                            : Qt::LeftToRight);
        EXPECT_TRUE(isSupportedByDelegate(tag(code)));
    }
    EXPECT_EQ(lookupAppLocalizations(tag("EN")).localeName(), QStringLiteral("en"));
    EXPECT_FALSE(isSupportedByDelegate(tag("de")));
    try {
        // Lookup is strict: unlike firstSupportedLocale it does not fall back to English but
        // throws, so a locale has to be resolved first.
        lookupAppLocalizations(tag("de-DE"));
        FAIL() << "German must be refused";
    } catch (const UnsupportedLocaleError& e) {
        // The message quotes the full tag, region included. Only its start is compared, leaving
        // the rest free to change.
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral(
            "AppLocalizations.delegate failed to load unsupported locale \"de-DE\".")))
            << e.what();
    }
}

TEST(AppLocalizationsLookup, TellingRowsOfTheCatalogue) {
    struct Row {
        // A pointer to member lets one row call the same message on four catalogues.
        QString (AppLocalizations::*message)() const;
        const char *zh, *ru, *en, *ar;
    };
    // The language name is "Русский" in each catalogue, so users can recognise it whatever
    // language is active. The tray prefixes carry their own spacing: Chinese ends in a full-width
    // colon with no space, the others in a colon and a space.
    const Row rows[] = {
        {&AppLocalizations::appTitle, "Zavro VPN", "Завро VPN", "Zavro VPN", "Zavro VPN"},
        {&AppLocalizations::updateApp, "更新 Zavro VPN", "Обновить Zavro VPN", "Update Zavro VPN",
         "تحديث Zavro VPN"},
        {&AppLocalizations::languageRussian, "Русский", "Русский", "Русский", "Русский"},
        {&AppLocalizations::languageSystem, "跟随系统", "Системная", "System", "حسب النظام"},
        {&AppLocalizations::trayStatusPrefix, "状态：", "Статус: ", "Status: ", "الحالة: "},
        {&AppLocalizations::trayLocationPrefix, "服务器：", "Локация: ", "Location: ", "الخادم: "},
        {&AppLocalizations::trayNoLocation, "未选择", "не выбран", "not selected", "غير محدد"},
        {&AppLocalizations::trayExit, "退出", "Выход", "Exit", "خروج"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.en);
        EXPECT_EQ((lookupAppLocalizations(tag("zh")).*row.message)(), QString::fromUtf8(row.zh));
        EXPECT_EQ((lookupAppLocalizations(tag("ru")).*row.message)(), QString::fromUtf8(row.ru));
        EXPECT_EQ((lookupAppLocalizations(tag("en")).*row.message)(), QString::fromUtf8(row.en));
        EXPECT_EQ((lookupAppLocalizations(tag("ar")).*row.message)(), QString::fromUtf8(row.ar));
    }
}

TEST(AppLocalizationsLookup, PositionalParametersAreSubstitutedOnce) {
    // Substitution is a single pass. {1} becomes the text "{0}", which must stay as it is; a
    // second pass would turn it into "a" and give "a of a, a".
    EXPECT_EQ(formatMessage(QStringLiteral("{1} of {0}, {1}"),
                            {QStringLiteral("a"), QStringLiteral("{0}")}),
              QStringLiteral("{0} of a, {0}"));
    // A placeholder that is not a number, or whose index has no argument, stays in the text, as
    // does a bare percent sign.
    EXPECT_EQ(formatMessage(QStringLiteral("100% {x} {5}"), {QStringLiteral("a")}),
              QStringLiteral("100% {x} {5}"));
    EXPECT_EQ(lookupAppLocalizations(tag("en")).textById(QStringLiteral("trayConnect")),
              QStringLiteral("Connect"));
    // An unknown id gives an empty text rather than an exception. QString equality treats null and
    // empty alike, so this does not tell them apart.
    EXPECT_EQ(lookupAppLocalizations(tag("en")).textById(QStringLiteral("noSuchMessage")),
              QString());
}

TEST(AppLocalizationsScope, OfFindsTheNearestScopeAndFailsOutsideOne) {
    // Parents are declared before children on purpose. Destruction runs in reverse, so each child
    // detaches itself first; otherwise a parent would delete a child that lives on the stack.
    QWidget root;
    QWidget middle(&root);
    QWidget leaf(&middle);
    EXPECT_THROW(AppLocalizations::of(&leaf), std::logic_error);
    AppLocalizations::setScope(&root, lookupAppLocalizations(tag("ru")));
    EXPECT_EQ(AppLocalizations::of(&leaf).localeName(), QStringLiteral("ru"));
    // The inner scope hides the outer one for leaf, while root, looking from its own level, still
    // finds Russian.
    AppLocalizations::setScope(&middle, lookupAppLocalizations(tag("ar")));
    EXPECT_EQ(AppLocalizations::of(&leaf).localeName(), QStringLiteral("ar"));
    EXPECT_EQ(AppLocalizations::of(&root).localeName(), QStringLiteral("ru"));
}

TEST(AppLocalizationsScope, CurrentFollowsTheSettingsThenTheSystem) {
    auto& settings = AppSettings::instance();
    // The settings are a singleton, so a locale stored earlier would win over the platform list
    // set below.
    settings.resetForTesting();
    setPlatformLocalesForTesting(QList{tag("de-DE"), tag("ar-EG")});
    EXPECT_EQ(AppLocalizations::current().localeName(), QStringLiteral("ar"));
    setPlatformLocalesForTesting(QList{tag("fr")});
    EXPECT_EQ(AppLocalizations::current().localeName(), QStringLiteral("en"));
    // The platform list and the settings outlive this test, so both are reset to keep them from
    // affecting later ones.
    setPlatformLocalesForTesting(std::nullopt);
    settings.resetForTesting();
}
