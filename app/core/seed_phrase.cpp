/*
 * Generates, checks, normalises and prints recovery phrases over a fixed word list. The list and
 * its lookup set are built once, on first use. Checking is strict and wants exactly twelve listed
 * words, while normalising only extracts runs of letters and never consults the list.
 */
#include "app/core/seed_phrase.h"

#include <QRegularExpression>
#include <QSet>

#include <array>

namespace zavro {

namespace {

// The size is fixed, so too many words fail to compile, while too few would leave null pointers at
// the end.
constexpr std::array<const char*, kSeedWordListSize> kWords = {
#include "app/core/seed_word_list.inc"
};

const QSet<QString>& wordSet() {
    static const QSet<QString> set = [] {
        const QStringList& list = seedWordList();
        return QSet<QString>(list.begin(), list.end());
    }();
    return set;
}

}  // namespace

const QStringList& seedWordList() {
    static const QStringList list = [] {
        QStringList words;
        words.reserve(static_cast<qsizetype>(kWords.size()));
        for (const char* word : kWords) words << QString::fromLatin1(word);
        return words;
    }();
    return list;
}

QString generateSeedPhrase(const SecureRandomSource& random) {
    const QStringList& list = seedWordList();
    QStringList words;
    for (int i = 0; i < kSeedPhraseWordCount; ++i) {
        unsigned char bytes[2] = {0, 0};
        random(bytes, sizeof bytes);
        // 65,536 is a multiple of 1,024, so the remainder favours no word. Bytes 5 and 3 give
        // 1,283, which picks index 259.
        const unsigned r = (static_cast<unsigned>(bytes[0]) << 8) | bytes[1];
        words << list.at(static_cast<qsizetype>(r % kSeedWordListSize));
    }
    return words.join(QLatin1Char(' '));
}

bool isKnownSeedWord(const QString& text) { return wordSet().contains(text.trimmed().toLower()); }

bool isValidSeedPhrase(const QString& text) {
    // Numbered text such as "1. abandon" fails here, since "1." counts as a piece. Normalise it
    // first.
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList pieces = text.trimmed().toLower().split(whitespace, Qt::SkipEmptyParts);
    if (pieces.size() != kSeedPhraseWordCount) return false;
    for (const QString& piece : pieces) {
        if (!isKnownSeedWord(piece)) return false;
    }
    return true;
}

QString normalizeSeedPhrase(const QString& text) {
    const QString lower = text.toLower();
    QStringList words;
    QString current;
    // "1. Abandon, ability" yields "abandon" and "ability". A word that reaches the end of the
    // text has no separator after it, so it is added after the loop.
    for (const QChar c : lower) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            current += c;
        } else if (!current.isEmpty()) {
            words << current;
            current.clear();
        }
    }
    if (!current.isEmpty()) words << current;
    if (words.size() > kSeedPhraseWordCount) {
        // With 14 words the first two go, which drops text placed before the phrase.
        words = words.mid(words.size() - kSeedPhraseWordCount);
    }
    return words.join(QLatin1Char(' '));
}

QString formatRecoveryPhraseNumbered(const QString& phrase) {
    const QStringList words =
        normalizeSeedPhrase(phrase).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList lines;
    // Three words give one line with numbers 1 and 2 and a second line with number 3 alone.
    for (int i = 0; i < words.size(); i += 2) {
        QString line = QStringLiteral("%1. %2").arg(i + 1).arg(words[i]);
        if (i + 1 < words.size()) line += QStringLiteral("  %1. %2").arg(i + 2).arg(words[i + 1]);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace zavro
