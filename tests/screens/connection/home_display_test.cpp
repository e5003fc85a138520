/*
 * Checks the pure functions that turn connection state, numbers and error texts into what the home
 * screen shows. Most cases are tables of input and expected output that sit on the edges where a
 * result changes, run against a language picked by code. No screen state, clock or fake is
 * involved, so the tests share nothing and can run in any order. The one check that needs more
 * lays out Arabic text with QTextLayout to see where characters land.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>
#include <limits>

#include "app/core/app_locale.h"
#include "app/core/app_localizations.h"
#include "app/screens/connection/home_display.h"

namespace zavro {
namespace {

const AppLocalizations& lang(const char* code) {
    return lookupAppLocalizations(AppLocale::language(QString::fromLatin1(code)));
}

TEST(HomeDisplay, HeadlineAndGradientFollowTheFlagsFirstMatchFirst) {
    struct Case {
        HomeConnectionFlags flags;
        HomeHeadline headline;
        QColor firstColour;
    };
    // The first case sets all four flags and still reads as disconnecting, so that state outranks
    // the rest. The last two cases differ only in the fourth flag, which turns chooseLocation into
    // tapToConnect while the colour stays the same.
    const Case cases[] = {
        {{true, true, true, true}, HomeHeadline::disconnecting, QColor(0xEA580C)},
        {{false, true, false, true}, HomeHeadline::connecting, QColor(0xD97706)},
        // busy while connected (a routing re-apply) stays "Connected"
        {{true, true, false, true}, HomeHeadline::connected, QColor(0x059669)},
        {{false, false, false, false}, HomeHeadline::chooseLocation, QColor(0xDC2626)},
        {{false, false, false, true}, HomeHeadline::tapToConnect, QColor(0xDC2626)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(homeHeadline(c.flags), c.headline);
        // Only the first colour of the gradient is compared.
        EXPECT_EQ(homeStateGradient(c.flags)[0], c.firstColour);
    }
    EXPECT_EQ(homeHeadlineText(HomeHeadline::chooseLocation, lang("ru")), "Выберите локацию");
    EXPECT_EQ(homeHeadlineText(HomeHeadline::connecting, lang("ar")), "جار الاتصال...");
}

TEST(HomeDisplay, FormatGigabytesAndTheTrafficBadge) {
    // A gigabyte is counted as 2^30 bytes here.
    const qint64 gib = 1073741824LL;
    // The number of decimals depends on the size: two for a half, one for 1.0, and none for 150.4.
    // At 15 a whole number drops its decimal while 15.5 keeps it. 9.96 rounds up to "10.0" and
    // keeps the decimal of values under ten. A negative amount counts as zero.
    const std::pair<qint64, QString> sizes[] = {
        {0, "0"},
        {-5, "0"},
        {gib / 2, "0.50"},
        {gib, "1.0"},
        {gib + 1, "1.0"},
        {15 * gib, "15"},
        {15 * gib + gib / 2, "15.5"},
        {static_cast<qint64>(150.4 * gib), "150"},
        {static_cast<qint64>(9.96 * gib), "10.0"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(formatGigabytes(bytes), text) << bytes;

    const auto& en = lang("en");
    // Exactly one gigabyte is still low; one byte more leaves that level, and the badge shows the
    // amount.
    EXPECT_EQ(trafficBadgeLevel(gib, false, false), TrafficBadgeLevel::low);
    EXPECT_EQ(trafficBadgeText(trafficBadgeLevel(gib + 1, false, false), gib + 1, en), "1.0 GB");
    EXPECT_EQ(trafficBadgeText(trafficBadgeLevel(0, false, false), 0, en), "Traffic ended");
    // Either flag alone ends the traffic, however many bytes remain.
    EXPECT_EQ(trafficBadgeLevel(100 * gib, false, true), TrafficBadgeLevel::ended);
    EXPECT_EQ(trafficBadgeLevel(100 * gib, true, false), TrafficBadgeLevel::ended);
    EXPECT_EQ(trafficBadgeText(TrafficBadgeLevel::normal, 15 * gib, en), "15 GB");
}

TEST(HomeDisplay, ConnectedTimeAndRates) {
    // 3725 s is 3600 + 2 * 60 + 5, hence one hour, two minutes and five seconds.
    EXPECT_EQ(connectedTimeText(3725), "01:02:05");
    EXPECT_EQ(connectedTimeText(0), "00:00:00");
    // Hours do not roll over into days; the field just grows past two digits.
    EXPECT_EQ(connectedTimeText(100 * 3600), "100:00:00");

    // Rates come in as Mbps, and values under 1 are shown as Kbps: 0.0042 * 1000 gives 4.2. From
    // ten upwards the decimal goes, so 12.3 Kbps reads 12 and 12.6 Mbps reads 13. A negative rate
    // shows as zero, while a missing, NaN or infinite one shows dots.
    const std::pair<std::optional<double>, QString> rates[] = {
        {0.0005, "0 Kbps"},    {0.0042, "4.2 Kbps"},
        {0.0123, "12 Kbps"},   {0.5, "500 Kbps"},
        {5.2, "5.2 Mbps"},     {12.6, "13 Mbps"},
        {-3.0, "0 Kbps"},      {std::nullopt, "..."},
        {std::nan(""), "..."}, {std::numeric_limits<double>::infinity(), "..."},
    };
    for (const auto& [rate, text] : rates) EXPECT_EQ(rateText(rate, lang("en")), text);
    EXPECT_EQ(rateText(5.2, lang("ru")), "5.2 Мбит/с");
    EXPECT_EQ(rateText(0.0, lang("ru")), "0 Кбит/с");
}

// Where the caret before text[index] stands when the text is laid out right to left.
double caretXRightToLeft(const QString& text, int index) {
    QTextLayout layout(text);
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    // The direction has to be set before beginLayout, because the lines are shaped with the option
    // in force at that time.
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Only one line is created, so the width must hold the whole text; characters that wrapped
    // would have no position on this line.
    line.setLineWidth(1000);
    layout.endLayout();
    return line.cursorToX(index);
}

TEST(HomeDisplay, NumbersAndLatinUnitsKeepReadingOrderRightToLeft) {
    const AppLocalizations& ar = lang("ar");
    // By the Unicode bidirectional rules a plain "48 ms" in a right-to-left paragraph is drawn
    // with the unit to the left of the number. These texts must keep the number on the left.
    const QString texts[] = {latencyText(48, ar), rateText(0.5, ar), rateText(5.2, ar),
                             trafficBadgeText(TrafficBadgeLevel::normal, 15 * 1073741824LL, ar)};
    for (const QString& text : texts) {
        const qsizetype digit = text.indexOf(QRegularExpression("[0-9]"));
        const qsizetype unit = text.indexOf(QRegularExpression("[A-Za-z]"));
        // Stops before a failed search passes -1 on as a cursor index, and confirms that the digit
        // also precedes the unit in the string itself.
        ASSERT_TRUE(digit >= 0 && unit > digit) << text.toStdString();
        // Compares drawn positions: a smaller x is further left, so the digit has to stand left of
        // the unit.
        EXPECT_LT(caretXRightToLeft(text, digit), caretXRightToLeft(text, unit))
            << text.toStdString();
    }
    EXPECT_EQ(latencyText(48, lang("en")), "48 ms");
    EXPECT_EQ(latencyText(std::nullopt, ar), "...");
}

TEST(HomeDisplay, LatencyColoursDifferBetweenPickerAndSpeedRow) {
    const QColor green(0x16A34A), yellow(0xCA8A04), orange(0xEA580C), red(0xDC2626);
    const QColor speedGreen(0x22C55E), speedYellow(0xEAB308);
    // The pairs sit on both sides of the limits. The picker changes colour at 50, 100 and 150 ms;
    // the speed row changes at 50 and is still yellow at 150.
    const std::tuple<int, QColor, QColor> cases[] = {
        {49, green, speedGreen},    {50, yellow, speedYellow},  {99, yellow, speedYellow},
        {100, orange, speedYellow}, {149, orange, speedYellow}, {150, red, speedYellow},
    };
    for (const auto& [ms, picker, speed] : cases) {
        EXPECT_EQ(latencyBadgeColour(ms), picker) << ms;
        EXPECT_EQ(speedPingColour(ms), speed) << ms;
    }
    // Without a measurement both use the same grey.
    EXPECT_EQ(latencyBadgeColour(std::nullopt), QColor(0x71717A));
    EXPECT_EQ(speedPingColour(std::nullopt), QColor(0x71717A));
}

TEST(HomeDisplay, PulseRingsAtSamplePhases) {
    EXPECT_TRUE(pulseRings(0.3, false, false, false).empty());
    // With both flags set the period is 1.4 s and not the 1.05 s of the second flag alone, so the
    // first one takes precedence.
    EXPECT_DOUBLE_EQ(pulsePeriodSeconds(true, true), 1.4);
    EXPECT_DOUBLE_EQ(pulsePeriodSeconds(false, true), 1.05);
    EXPECT_DOUBLE_EQ(pulsePeriodSeconds(false, false), 2.8);

    // Connected: four rings growing to 1.55, faint.
    const auto connected = pulseRings(0.5, true, false, false);
    ASSERT_EQ(connected.size(), 4u);
    // Ring i of n runs at phase (p + i / n) mod 1. The scale grows with that phase and the opacity
    // falls to zero with it: ring 0 at 0.5 has scale 1.275 and opacity 0.14, and ring 2 is at 0.5
    // + 2/4, which wraps to the start.
    EXPECT_DOUBLE_EQ(connected[0].scale, 1 + 0.55 * 0.5);
    EXPECT_DOUBLE_EQ(connected[0].opacity, 0.5 * 0.28);
    EXPECT_DOUBLE_EQ(connected[2].scale, 1.0);  // phase wraps to 0
    EXPECT_DOUBLE_EQ(connected[2].opacity, 0.28);
    EXPECT_DOUBLE_EQ(connected[1].width, 2.0);

    // Connecting: three rings from 0.92.
    const auto connecting = pulseRings(0.25, false, true, false);
    ASSERT_EQ(connecting.size(), 3u);
    EXPECT_DOUBLE_EQ(connecting[0].scale, 0.92 + 0.28 * 0.25);
    // A quarter of the way through, 0.75 of the peak opacity of 0.5 is left.
    EXPECT_DOUBLE_EQ(connecting[0].opacity, 0.75 * 0.5);

    // Disconnecting while still connected: three wider, brighter rings.
    const auto disconnecting = pulseRings(0.0, true, false, true);
    ASSERT_EQ(disconnecting.size(), 3u);
    EXPECT_DOUBLE_EQ(disconnecting[0].opacity, 0.38);
    // Ring 1 of three is a third of a cycle ahead, so at phase 0 it has already grown by a third
    // of the range.
    EXPECT_DOUBLE_EQ(disconnecting[1].scale, 0.92 + 0.28 / 3);
    EXPECT_DOUBLE_EQ(disconnecting[0].width, 2.4);
}

TEST(HomeDisplay, ErrorClassification) {
    const auto& en = lang("en");
    struct Case {
        const char* text;
        bool accessDenied;
        bool conflict;
        const char* message;
    };
    // Near misses stand beside real matches: "happened" is not "Happ", "utunnel" is not "utun3",
    // and a route over tun0 counts as a conflict only together with the dns part. Upper and lower
    // case make no difference for denied access. Text that fits no group gets the general message.
    const Case cases[] = {
        {"ACCESS IS DENIED", true, false, "Allow connection setup once."},
        {"open: Permission denied", true, false, "Allow connection setup once."},
        {"Something happened while starting", false, false, "Could not connect. Try again."},
        {"route via utun3 is active", false, true, "Another VPN app is blocking the connection."},
        {"Happ is running", false, true, "Another VPN app is blocking the connection."},
        {"utunnel busy", false, false, "Could not connect. Try again."},
        {"WireGuard adapter present", false, true, "Another VPN app is blocking the connection."},
        {"default via tun0 and dns 1.1.1.1", false, true,
         "Another VPN app is blocking the connection."},
        {"default via tun0", false, false, "Could not connect. Try again."},
        {"request timeout", false, false,
         "Network is unavailable. Check your connection and try again."},
        {"Service Unavailable", false, false,
         "Network is unavailable. Check your connection and try again."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAccessDeniedText(c.text), c.accessDenied) << c.text;
        EXPECT_EQ(isVpnConflictText(c.text), c.conflict) << c.text;
        EXPECT_EQ(connectErrorTextFor(c.text, false, en), c.message) << c.text;
    }
    // The second argument forces the conflict message even though the text itself shows no
    // conflict.
    EXPECT_EQ(connectErrorTextFor("plain", true, en),
              "Another VPN app is blocking the connection.");
    EXPECT_TRUE(isSubscriptionRequiredText("Active subscription required", en));
    // The localized wording is matched against the language passed in, so the same Russian text
    // counts under "ru" but not under "en".
    EXPECT_TRUE(isSubscriptionRequiredText("Bad state: Выберите тариф.", lang("ru")));
    EXPECT_FALSE(isSubscriptionRequiredText("Bad state: Выберите тариф.", en));
    // The spaces after the prefix and at the end go as well. The prefix is removed only at the
    // very start of the text.
    EXPECT_EQ(stripBadStatePrefix("Bad state:   route 0.0.0.0/1 via utun3  "),
              "route 0.0.0.0/1 via utun3");
    EXPECT_EQ(stripBadStatePrefix("No Bad state: here"), "No Bad state: here");
}

TEST(HomeDisplay, TopUpLinksAfterTrimAndLowerCaseOnly) {
    EXPECT_TRUE(isTopUpLink("  ZAVRO://Balance/TopUp \n"));
    EXPECT_TRUE(isTopUpLink("zavro://billing/topup"));
    // The whole link has to match, so a query string is enough to rule it out.
    EXPECT_FALSE(isTopUpLink("zavro://billing/topup?amount=5"));
    EXPECT_FALSE(isTopUpLink(""));
}

}  // namespace
}  // namespace zavro
