#pragma once

// The recovery phrase: twelve lower-case words of the Zavro list (the first 1,024 words of the
// BIP-39 English list) joined by single blanks, without checksum. Any twelve list words form a
// valid phrase.

#include "app/core/secure_random.h"

#include <QString>
#include <QStringList>

#include <cstddef>

namespace zavro {

inline constexpr int kSeedPhraseWordCount = 12;
inline constexpr std::size_t kSeedWordListSize = 1024;

// The list in its standard order.
const QStringList& seedWordList();

// Twelve words, each picked by the low 10 bits of two bytes from `random`.
QString generateSeedPhrase(const SecureRandomSource& random = systemSecureRandom());
bool isValidSeedPhrase(const QString& text);
// The trimmed, lower-cased word is on the list.
bool isKnownSeedWord(const QString& text);
// Lower case; every run of a..z is a word, anything else separates; the last twelve words kept;
// joined by single blanks. May be empty and need not be valid.
QString normalizeSeedPhrase(const QString& text);
// The normalised words numbered from 1, two to a line ("1. abandon  2. ability").
QString formatRecoveryPhraseNumbered(const QString& phrase);

}  // namespace zavro
