#pragma once

#include "app/api/error_classification.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace zavro {

// The language a text answers in: "zh", "ru", "en" or "ar"; anything else reads as Arabic,
// the catalogue's fallback branch.
using TextLanguage = QString;

// The language of the application's current locale.
TextLanguage currentTextLanguage();

// A flow's texts for error keys: the text of a key, or none.
using ErrorKeyText = std::function<std::optional<QString>(const QString& key)>;

QString userFacingErrorText(const ApiFailure& error, const QString& fallback,
                            const ErrorKeyText& keyText, const TextLanguage& language);
QString responseErrorText(const QString& errorCode, const QString& fallback,
                          const ErrorKeyText& keyText, const TextLanguage& language,
                          const QString& message);

std::optional<QString> commonErrorKeyText(const TextLanguage& language, const QString& key);
std::optional<QString> challengeErrorKeyText(const TextLanguage& language, const QString& key);
std::optional<QString> signInErrorKeyText(const TextLanguage& language, const QString& key);

QString signInFallbackText(const TextLanguage& language);

QString signInErrorText(const ApiFailure& error);
QString signInErrorText(std::exception_ptr error);
QString signInResponseErrorText(const QString& errorCode, const QString& message);

}  // namespace zavro
