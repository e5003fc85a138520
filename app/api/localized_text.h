#pragma once

#include <QString>

namespace zavro {

// One message in the application's four languages.
struct LocalizedText {
    const char* zh;
    const char* ru;
    const char* en;
    const char* ar;

    // Chinese, Russian and English by their codes; Arabic otherwise (the catalogue's rule).
    QString in(const QString& language) const {
        const char* text = language == QLatin1String("zh")   ? zh
                           : language == QLatin1String("ru") ? ru
                           : language == QLatin1String("en") ? en
                                                             : ar;
        return QString::fromUtf8(text);
    }
};

}  // namespace zavro
