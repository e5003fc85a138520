#include "app/core/seed_phrase.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace zavro;

namespace {

// Twelve list words: the phrase of indexes 0..11.
const char* const kTwelve =
    "abandon ability able about above absent absorb abstract absurd abuse access accident";

// Hands out the given bytes in order.
SecureRandomSource scripted(std::vector<unsigned char> bytes) {
    auto next = std::make_shared<size_t>(0);
    return [bytes = std::move(bytes), next](unsigned char* out, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = bytes.at((*next)++ % bytes.size());
    };
}

}  // namespace

TEST(SeedPhrase, WordListIsTheFirstHalfOfTheStandardList) {
    const QStringList& list = seedWordList();
    ASSERT_EQ(list.size(), 1024);
    EXPECT_EQ(list.first(), "abandon");
    EXPECT_EQ(list.last(), "lend");
    // One line per word, as in the standard's word file, cut after "lend".
    const QByteArray text = list.join(QLatin1Char('\n')).toLatin1() + '\n';
    EXPECT_EQ(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex(),
              "5fcab4999ba7a7197c4047ae71c1a6eb06ac573f7379defcfc01e11cec607ee3");
}

TEST(SeedPhrase, ValidationAndNormalisation) {
    struct Case {
        const char* text;
        bool valid;
        const char* normalized;
    };
    const QString twelve = QString::fromLatin1(kTwelve);
    const Case cases[] = {
        {"  ABANDON\tability\n\nAble   about above absent absorb abstract absurd abuse access "
         "Accident ",
         true, kTwelve},
        // Eleven words; thirteen keep the last twelve.
        {"ability able about above absent absorb abstract absurd abuse access accident", false,
         "ability able about above absent absorb abstract absurd abuse access accident"},
        {"lend abandon ability able about above absent absorb abstract absurd abuse access "
         "accident",
         false, kTwelve},
        // "zoo" is in the second half of the standard list.
        {"zoo ability able about above absent absorb abstract absurd abuse access accident", false,
         "zoo ability able about above absent absorb abstract absurd abuse access accident"},
        // Numbering glued to a word: invalid as typed, dropped by normalisation.
        {"1.abandon 2.ability 3.able 4.about 5.above 6.absent 7.absorb 8.abstract 9.absurd "
         "10.abuse 11.access 12.accident",
         false, kTwelve},
        {"abandon2 ability able about above absent absorb abstract absurd abuse access accident",
         false, kTwelve},
        // A letter outside a..z splits a word.
        {"aban\xc3\xa9"
         "don",
         false, "aban don"},
        {"", false, ""},
        {" \t\n ", false, ""},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidSeedPhrase(text), c.valid);
        EXPECT_EQ(normalizeSeedPhrase(text), QString::fromLatin1(c.normalized));
    }
    EXPECT_TRUE(isValidSeedPhrase(twelve));
    EXPECT_TRUE(isKnownSeedWord(" Lend "));
    EXPECT_FALSE(isKnownSeedWord("length"));
    EXPECT_FALSE(isKnownSeedWord(""));
}

TEST(SeedPhrase, NumberedFormHasTwoWordsALine) {
    EXPECT_EQ(formatRecoveryPhraseNumbered(QString::fromLatin1(kTwelve).toUpper()),
              "1. abandon  2. ability\n3. able  4. about\n5. above  6. absent\n"
              "7. absorb  8. abstract\n9. absurd  10. abuse\n11. access  12. accident");
    // An odd count ends on a line of its own; nothing gives nothing.
    EXPECT_EQ(formatRecoveryPhraseNumbered(" lend, zoo  able "), "1. lend  2. zoo\n3. able");
    EXPECT_EQ(formatRecoveryPhraseNumbered("  "), "");
    // Read back, the numbered form is the phrase again.
    EXPECT_EQ(normalizeSeedPhrase(formatRecoveryPhraseNumbered(kTwelve)), kTwelve);
}

TEST(SeedPhrase, GenerationUsesTheLowTenBitsOfTwoBytes) {
    // 0x0400 -> 0 (abandon), 0x03FF -> 1023 (lend), 0xFC01 -> 1 (ability).
    const QString phrase = generateSeedPhrase(scripted({0x04, 0x00, 0x03, 0xFF, 0xFC, 0x01}));
    EXPECT_EQ(phrase,
              "abandon lend ability abandon lend ability abandon lend ability abandon lend "
              "ability");
    for (int i = 0; i < 50; ++i) {
        const QString generated = generateSeedPhrase();
        EXPECT_TRUE(isValidSeedPhrase(generated)) << generated.toStdString();
        EXPECT_EQ(normalizeSeedPhrase(generated), generated);
    }
}

TEST(SeedPhrase, AFailingRandomSourceFailsTheGeneration) {
    const SecureRandomSource broken = [](unsigned char*, std::size_t) {
        throw std::runtime_error("secure random source failed");
    };
    EXPECT_THROW(generateSeedPhrase(broken), std::runtime_error);
}
