// Checks every message file of the catalogue (app/**/l10n/*.json): four non-empty texts per
// message, the same positional parameters in every language, ids unique across files; and the
// wording that the screens' text tables fix.
#include "app/core/app_localizations.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

using namespace zavro;

namespace {

QString sourceDir() {
    const QString fromEnv = qEnvironmentVariable("ZV_SOURCE_DIR");
    return fromEnv.isEmpty() ? QStringLiteral(ZV_SOURCE_DIR_AT_BUILD) : fromEnv;
}

QStringList messageFiles() {
    const QString root = sourceDir() + QStringLiteral("/app");
    QStringList files;
    QDirIterator it(root, {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.section(QLatin1Char('/'), -2, -2) == QLatin1String("l10n")) files.append(path);
    }
    files.sort();
    return files;
}

QSet<QString> parametersOf(const QString& text) {
    QSet<QString> found;
    static const QRegularExpression pattern(QStringLiteral("\\{(\\d+)\\}"));
    for (auto match = pattern.globalMatch(text); match.hasNext();)
        found.insert(match.next().captured(1));
    return found;
}

}  // namespace

TEST(L10nLint, EveryMessageHasFourTextsWithTheSameParameters) {
    const QStringList files = messageFiles();
    ASSERT_FALSE(files.isEmpty());
    QHash<QString, QString> owners;
    int messages = 0;
    for (const QString& path : files) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto root =
            nlohmann::ordered_json::parse(file.readAll().toStdString(), nullptr, false);
        ASSERT_TRUE(root.is_object()) << "not a JSON object";
        for (const auto& [id, entry] : root.items()) {
            SCOPED_TRACE(id);
            ++messages;
            const QString qid = QString::fromStdString(id);
            EXPECT_FALSE(owners.contains(qid)) << "also in " << owners.value(qid).toStdString();
            owners.insert(qid, path);
            std::optional<QSet<QString>> expected;
            for (const char* lang : {"zh", "ru", "en", "ar"}) {
                ASSERT_TRUE(entry.contains(lang) && entry[lang].is_string()) << lang;
                const QString text = QString::fromStdString(entry[lang].get<std::string>());
                EXPECT_FALSE(text.trimmed().isEmpty()) << lang;
                const auto params = parametersOf(text);
                if (!expected) expected = params;
                EXPECT_EQ(params, *expected) << lang << " uses other parameters";
            }
        }
    }
    // The generated catalogue holds exactly these messages.
    EXPECT_EQ(messages, l10n::kMessageCount);
    for (int i = 0; i < l10n::kMessageCount; ++i)
        EXPECT_TRUE(owners.contains(QString::fromUtf8(l10n::messageId(i))));
}

TEST(L10nLint, ArabicTextsAreArabicUnlessSharedWithEnglish) {
    // A quick guard against pasting the English text into another language by mistake:
    // an Arabic text must hold Arabic letters unless it equals a product or language name.
    const auto& ar = lookupAppLocalizations(AppLocale::language(QStringLiteral("ar")));
    const auto& en = lookupAppLocalizations(AppLocale::language(QStringLiteral("en")));
    for (int i = 0; i < l10n::kMessageCount; ++i) {
        const QString id = QString::fromUtf8(l10n::messageId(i));
        const QString arText = ar.textById(id);
        if (arText == en.textById(id)) continue;  // shared texts (names) are allowed
        bool hasArabic = false;
        for (QChar c : arText)
            if (c.script() == QChar::Script_Arabic) hasArabic = true;
        EXPECT_TRUE(hasArabic) << id.toStdString() << ": " << arText.toStdString();
    }
}

TEST(L10nLint, ScreenTextsKeepTheWordingTheirTablesFix) {
    // The wording the screens' text tables fix in every language, keyed by message id; a
    // message missing from the file may be worded freely.
    QFile file(sourceDir() + QStringLiteral("/tests/core/fixtures/l10n_reference_texts.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto reference = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    ASSERT_TRUE(reference.is_object() && !reference.empty());
    for (const auto& [id, texts] : reference.items()) {
        for (const auto& [lang, text] : texts.items()) {
            const auto& catalogue =
                lookupAppLocalizations(AppLocale::language(QString::fromStdString(lang)));
            EXPECT_EQ(catalogue.textById(QString::fromStdString(id)).toStdString(),
                      text.get<std::string>())
                << id << " [" << lang << "]";
        }
    }
}
