/*
 * Normalizes an amount purely as text: it unifies the separator, splits off the sign, checks both
 * digit runs and joins them again.
 */
#include "app/account/amount_text.h"

namespace zavro {

namespace {

// Empty text passes, which lets "5." and ".5" through as amounts.
bool allDigits(const QString& text) {
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

}  // namespace

QString formatAmountText(const QString& text) {
    const QString zero = QStringLiteral("0.00");
    QString number = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
    bool negative = false;
    if (number.startsWith(QLatin1Char('-')) || number.startsWith(QLatin1Char('+'))) {
        negative = number.front() == QLatin1Char('-');
        number.remove(0, 1);
    }
    // The first point splits the number, so "1,234.50" leaves "234.50" as the fraction; its second
    // point fails the digit check and the result is "0.00".
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    QString whole = point < 0 ? number : number.left(point);
    QString fraction = point < 0 ? QString() : number.mid(point + 1);
    if (whole.isEmpty() && fraction.isEmpty()) return zero;
    if (!allDigits(whole) || !allDigits(fraction)) return zero;

    while (whole.size() > 1 && whole.front() == QLatin1Char('0')) whole.remove(0, 1);
    if (whole.isEmpty()) whole = QStringLiteral("0");
    fraction = fraction.left(2).leftJustified(2, QLatin1Char('0'));
    // Runs after the cut, so "-0.009" becomes "0.00" and not "-0.00".
    if (whole == QLatin1String("0") && fraction == QLatin1String("00")) negative = false;
    return (negative ? QStringLiteral("-") : QString()) + whole + QLatin1Char('.') + fraction;
}

}  // namespace zavro
