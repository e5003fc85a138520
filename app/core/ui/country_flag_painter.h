#pragma once

// A country's flag drawn from geometry in a rounded box; countries without a drawing get a grey
// badge with the first letters of their code.

#include <QSizeF>
#include <QString>

class QPainter;

namespace zavro::ui {

class CountryFlagPainter {
public:
    explicit CountryFlagPainter(QString code) : m_code(std::move(code)) {}

    QString code() const { return m_code; }
    // Draws into the canvas rectangle (0, 0, size).
    void paint(QPainter& painter, const QSizeF& size) const;
    bool shouldRepaint(const CountryFlagPainter& old) const { return old.m_code != m_code; }

    // Trimmed and upper-cased.
    static QString normalisedCode(const QString& code);
    // The badge text of a code without a drawing: its first two letters, or "--" for none.
    static QString badgeLabel(const QString& code);
    // Whether the code has a drawn flag.
    static bool hasFlag(const QString& code);

private:
    QString m_code;
};

}  // namespace zavro::ui
