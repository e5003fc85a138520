#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScopeGuard>

#include "app/core/ui/line_limited_label.h"

namespace zavro::ui {
namespace {

const QChar kEllipsis(0x2026);

TEST(LineLimitedLabel, WrapsUpToTheLimitAndElidesTheLastLine) {
    const QString text = QStringLiteral(
        "Frankfurt am Main premium gaming route with very long reliability tags that will "
        "never fit into two lines of a narrow label");
    LineLimitedLabel label(text, 2);
    const QStringList lines = label.visibleLines(120);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(kEllipsis));
    EXPECT_TRUE(label.isElided(120));
    const QFontMetrics metrics(label.font());
    for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), 120);
    EXPECT_EQ(label.heightForWidth(120), 2 * metrics.lineSpacing());
}

TEST(LineLimitedLabel, ShortTextIsShownWholeAndMarkupStaysText) {
    LineLimitedLabel label(QStringLiteral("<b>Moscow</b>"), 3);
    EXPECT_EQ(label.visibleLines(400), QStringList{"<b>Moscow</b>"});
    EXPECT_FALSE(label.isElided(400));
    label.setMaxLines(0);  // at least one line
    EXPECT_EQ(label.maxLines(), 1);
}

TEST(LineLimitedLabel, OneLineLimitElidesEvenAtALineBreak) {
    LineLimitedLabel label(QStringLiteral("first line\nsecond line"), 1);
    const QStringList lines = label.visibleLines(1000);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_FALSE(lines[0].contains('\n'));
}

// A handle or an address keeps its own reading order on a right-to-left page ("@name", not
// "name@"), and still starts at the page's leading edge.
TEST(LineLimitedLabel, OutsideTextReadsInItsOwnDirectionOnARightToLeftPage) {
    auto picture = [](Qt::LayoutDirection page, const QString& text) {
        // The page's direction is the application's, as when the language is switched.
        QGuiApplication::setLayoutDirection(page);
        const auto restore =
            qScopeGuard([] { QGuiApplication::setLayoutDirection(Qt::LeftToRight); });
        LineLimitedLabel label(text, 2);
        label.setLayoutDirection(page);
        label.setAlignment(page == Qt::RightToLeft ? Qt::AlignLeft : Qt::AlignRight);
        label.resize(240, label.heightForWidth(240));
        return label.grab().toImage();
    };
    for (const QString& text :
         {QStringLiteral("@zavro_support_bot"), QStringLiteral("support@zavro.app."),
          QStringLiteral("(work) laptop")}) {
        // Both start at the right edge; only the page's direction differs.
        EXPECT_TRUE(picture(Qt::RightToLeft, text) == picture(Qt::LeftToRight, text))
            << text.toStdString();
    }
    // Arabic text on a left-to-right page reads right to left the same way.
    const QString arabic = QStringLiteral("مرحبًا، Wi-Fi.");
    EXPECT_TRUE(picture(Qt::LeftToRight, arabic) == picture(Qt::RightToLeft, arabic));
}

TEST(PlainLabel, NeverRendersRichText) {
    std::unique_ptr<QLabel> label(plainLabel(QStringLiteral("<img src='file:///etc/passwd'>")));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label->wordWrap());
}

}  // namespace
}  // namespace zavro::ui
