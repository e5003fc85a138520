#pragma once

#include <QString>

namespace zavro {

// A money amount as the backend takes it: trimmed, "," read as ".", cut (not rounded) after two
// decimals and written with exactly two ("12,345" gives "12.34", "7" gives "7.00"). Works on
// the digits themselves, so no binary rounding creeps in ("2.01" stays "2.01"). Anything but
// an optional sign, digits and an optional fraction (an exponent, "NaN", "Infinity", words)
// gives "0.00"; a negative amount that cuts to zero is "0.00".
QString formatAmountText(const QString& text);

}  // namespace zavro
