/*
 * Turns connection flags, byte counts, rates, latencies and error texts into the colours, strings
 * and enums that the home screen shows. Most rules work in two steps: a first function reduces the
 * raw input to an enum, and others map that enum to a look or a text, so colour and wording agree.
 * Where several conditions can hold at once, the order of the tests decides which wins. The
 * functions keep no state between calls apart from constant tables and compiled patterns.
 */
#include "app/screens/connection/home_display.h"

#include <QRegularExpression>

#include <cmath>

#include "app/core/app_localizations.h"
#include "app/core/console_log.h"
#include "app/vpn/vpn_conflict_error.h"

namespace zavro {

namespace {

QString fixed(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A number and its Latin unit: in right-to-left text the mark keeps them in reading order
// ("48 ms", not "ms 48").
QString withUnit(const QString& number, const QString& unit, const AppLocalizations& l10n) {
    if (l10n.textDirection() == Qt::RightToLeft) return QChar(0x200E) + number + unit;
    // Nothing is put between the two parts, so a space as in "48 ms" has to be part of the
    // localized unit.
    return number + unit;
}

}  // namespace

// The colour is taken by value, so the caller's own stays unchanged; an alpha it already had is
// replaced, not multiplied.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

// Disconnecting wins over everything else. connectingShown() is false once connected, so busy and
// connected together give the connected headline. The selection matters only when none of these
// states holds.
HomeHeadline homeHeadline(const HomeConnectionFlags& flags) {
    if (flags.disconnecting) return HomeHeadline::disconnecting;
    if (flags.connectingShown()) return HomeHeadline::connecting;
    if (flags.connected) return HomeHeadline::connected;
    if (!flags.hasSelection) return HomeHeadline::chooseLocation;
    return HomeHeadline::tapToConnect;
}

QString homeHeadlineText(HomeHeadline headline, const AppLocalizations& l10n) {
    switch (headline) {
        case HomeHeadline::disconnecting:
            return l10n.homeHeadlineDisconnecting();
        case HomeHeadline::connecting:
            return l10n.homeHeadlineConnecting();
        case HomeHeadline::connected:
            return l10n.homeHeadlineConnected();
        case HomeHeadline::chooseLocation:
            return l10n.homeHeadlineChooseLocation();
        case HomeHeadline::tapToConnect:
            // The last value leaves the switch for the return below it, so the function returns a
            // text on every path; the other switches here are built the same way.
            break;
    }
    return l10n.homeHeadlineTapToConnect();
}

// Tests the flags in the same order as homeHeadline, so the background and the headline show the
// same state. The selection is not read: both idle headlines share the last, red gradient.
std::array<QColor, 3> homeStateGradient(const HomeConnectionFlags& flags) {
    if (flags.disconnecting) return {QColor(0xEA580C), QColor(0xDC2626), QColor(0x7F1D1D)};
    if (flags.connectingShown()) return {QColor(0xD97706), QColor(0xEA580C), QColor(0xB91C1C)};
    if (flags.connected) return {QColor(0x059669), QColor(0x16A34A), QColor(0x0F766E)};
    return {QColor(0xDC2626), QColor(0xB91C1C), QColor(0x991B1B)};
}

// Takes the flags as given: with connecting and connected both set, connecting wins here, unlike
// in HomeConnectionFlags::connectingShown().
ConnectVisual connectVisual(bool connected, bool connecting, bool disconnecting) {
    if (disconnecting) return ConnectVisual::disconnecting;
    if (connecting) return ConnectVisual::connecting;
    if (connected) return ConnectVisual::connected;
    return ConnectVisual::idle;
}

ConnectButtonLook connectButtonLook(ConnectVisual visual) {
    switch (visual) {
        case ConnectVisual::disconnecting:
            // Disconnecting has its own colours but shares the bird state of connecting.
            return {QColor(0xEF4444), QColor(0xFECACA), ui::BirdVisualState::connecting};
        case ConnectVisual::connecting:
            return {QColor(0xF59E0B), QColor(0xFFF3C4), ui::BirdVisualState::connecting};
        case ConnectVisual::connected:
            return {QColor(0x22C55E), QColor(0xBBF7D0), ui::BirdVisualState::connected};
        case ConnectVisual::idle:
            break;
    }
    // Idle uses translucent white instead of a colour of its own, so whatever is painted behind
    // the button shows through.
    return {withAlpha(Qt::white, 0.3), withAlpha(Qt::white, 0.5), ui::BirdVisualState::idle};
}

StatusLabelLook statusLabelLook(ConnectVisual visual) {
    switch (visual) {
        case ConnectVisual::disconnecting:
            // The background is the connect button's fill for the same state at 20 % opacity;
            // change the two together to keep the pill and the button matched.
            return {QColor(0xFECACA), withAlpha(QColor(0xEF4444), 0.2)};
        case ConnectVisual::connecting:
            return {QColor(0xFDE68A), withAlpha(QColor(0xF59E0B), 0.2)};
        case ConnectVisual::connected:
            return {QColor(0xBBF7D0), withAlpha(QColor(0x22C55E), 0.2)};
        case ConnectVisual::idle:
            break;
    }
    return {withAlpha(Qt::white, 0.7), withAlpha(Qt::white, 0.1)};
}

QString statusLabelText(ConnectVisual visual, const AppLocalizations& l10n) {
    switch (visual) {
        case ConnectVisual::disconnecting:
            return l10n.homeHeadlineDisconnecting();
        case ConnectVisual::connecting:
            return l10n.homeHeadlineConnecting();
        case ConnectVisual::connected:
            return l10n.homeProtected();
        case ConnectVisual::idle:
            break;
    }
    return l10n.homeNotConnected();
}

double pulsePeriodSeconds(bool connecting, bool disconnecting) {
    if (connecting) return 1.4;
    if (disconnecting) return 1.05;
    // Covers the steady connected state, and idle too, where isPulsing() is false and no rings are
    // made.
    return 2.8;
}

bool isPulsing(bool connected, bool connecting, bool disconnecting) {
    return connected || connecting || disconnecting;
}

// Spreads n rings evenly over one cycle, each growing and fading as its phase p goes from 0 to 1.
// Connected at t = 0.5 there are four: ring 0 has p = 0.5, scale 1.275 and opacity 0.14; ring 3
// has p = 1.25 wrapped to 0.25, scale 1.1375 and opacity 0.21. When not pulsing the list is empty.
std::vector<PulseRing> pulseRings(double t, bool connected, bool connecting, bool disconnecting) {
    std::vector<PulseRing> rings;
    if (!isPulsing(connected, connecting, disconnecting)) return rings;
    // Steady rings travel from scale 1 to 1.55; the others stay closer, from 0.92 to 1.20.
    const bool steady = connected && !disconnecting;
    const int n = steady ? 4 : 3;
    const double peak = disconnecting ? 0.38 : (connecting ? 0.5 : 0.28);
    for (int j = 0; j < n; ++j) {
        // The wrap is not visible: opacity reaches 0 as p nears 1, just before the ring starts
        // again at its smallest scale. For the same reason the animation can jump from t = 1 back
        // to 0 without a break.
        const double p = std::fmod(t + static_cast<double>(j) / n, 1.0);
        rings.push_back(
            {steady ? 1 + 0.55 * p : 0.92 + 0.28 * p, (1 - p) * peak, disconnecting ? 2.4 : 2.0});
    }
    return rings;
}

TrafficBadgeLevel trafficBadgeLevel(qint64 balanceBytes, bool quotaLimitExceeded,
                                    bool selectedQuotaExceeded) {
    // Either quota flag ends the traffic whatever the balance is; a zero or negative balance does
    // so without a flag.
    if (selectedQuotaExceeded || quotaLimitExceeded || balanceBytes < 1)
        return TrafficBadgeLevel::ended;
    // The limit is 1024³ bytes and belongs to low: exactly that many bytes is low, one more is
    // normal and shows as "1.0".
    if (balanceBytes <= 1073741824LL) return TrafficBadgeLevel::low;
    return TrafficBadgeLevel::normal;
}

QColor trafficBadgeColour(TrafficBadgeLevel level) {
    switch (level) {
        case TrafficBadgeLevel::ended:
            return QColor(0xEF4444);
        case TrafficBadgeLevel::low:
            return QColor(0xF59E0B);
        case TrafficBadgeLevel::normal:
            break;
    }
    return QColor(0x22C55E);
}

QString trafficBadgeText(TrafficBadgeLevel level, qint64 balanceBytes,
                         const AppLocalizations& l10n) {
    switch (level) {
        case TrafficBadgeLevel::ended:
            return l10n.homeTrafficBadgeEnded();
        case TrafficBadgeLevel::low:
            return l10n.homeTrafficBadgeLow();
        case TrafficBadgeLevel::normal:
            break;
    }
    // Only the normal level shows a number; for the other two the balance is not read.
    return withUnit(formatGigabytes(balanceBytes), l10n.homeGigabyteSuffix(), l10n);
}

QString formatGigabytes(qint64 bytes) {
    // Negative counts are treated as zero.
    const double g = bytes > 0 ? static_cast<double>(bytes) / 1073741824.0 : 0.0;
    if (g >= 100) return fixed(g, 0);
    // A whole number drops its decimal: 10 GB gives "10", 10.5 GB gives "10.5".
    if (g >= 10) return fixed(g, g == std::floor(g) ? 0 : 1);
    // Has to come before the two-decimal case, which would print zero as "0.00".
    if (g == 0) return QStringLiteral("0");
    if (g >= 1) return fixed(g, 1);
    return fixed(g, 2);
}

// A negative duration counts as zero. 3725 seconds gives "01:02:05". Hours are not wrapped at a
// day, so 360000 seconds gives "100:00:00".
QString connectedTimeText(qint64 seconds) {
    const qint64 s = std::max<qint64>(seconds, 0);
    const auto two = [](qint64 value) {
        // The width of 2 is a minimum: shorter values get a leading zero, longer ones are not cut.
        return QStringLiteral("%1").arg(value, 2, 10, QChar('0'));
    };
    return two(s / 3600) + u':' + two((s / 60) % 60) + u':' + two(s % 60);
}

QString rateText(std::optional<double> megabitsPerSecond, const AppLocalizations& l10n) {
    // NaN and infinity count as unknown, so they never reach the number formatting.
    if (!megabitsPerSecond || !std::isfinite(*megabitsPerSecond)) return QStringLiteral("...");
    const double r = std::max(*megabitsPerSecond, 0.0);
    // Less than 1 Kbps shows as a plain "0" rather than a fraction.
    if (r < 0.001) return withUnit(QStringLiteral("0"), l10n.homeKbps(), l10n);
    // One decimal below 10, none from there on. The choice follows the value in its shown unit:
    // 2.34 Mbps gives "2.3", while 0.0456 Mbps becomes 45.6 Kbps and gives "46". Rates step by
    // 1000, unlike the 1024-based gigabytes.
    const auto scaled = [](double value) { return fixed(value, value >= 10 ? 0 : 1); };
    if (r >= 1) return withUnit(scaled(r), l10n.homeMbps(), l10n);
    return withUnit(scaled(r * 1000), l10n.homeKbps(), l10n);
}

QString latencyText(std::optional<int> latencyMs, const AppLocalizations& l10n) {
    if (!latencyMs) return QStringLiteral("...");
    return withUnit(QString::number(*latencyMs), l10n.homeMillisecondsSuffix(), l10n);
}

QColor latencyBadgeColour(std::optional<int> latencyMs) {
    if (!latencyMs) return QColor(0x71717A);
    // Each bound belongs to the better band: 49 ms is green, 50 ms already yellow.
    if (*latencyMs <= 49) return QColor(0x16A34A);
    if (*latencyMs <= 99) return QColor(0xCA8A04);
    if (*latencyMs <= 149) return QColor(0xEA580C);
    return QColor(0xDC2626);
}

QColor speedPingColour(std::optional<int> latencyMs) {
    if (!latencyMs) return QColor(0x71717A);
    // Uses two bands only, split at the same 49 ms as the list's pill but with other shades.
    return *latencyMs <= 49 ? QColor(0x22C55E) : QColor(0xEAB308);
}

bool isAccessDeniedText(const QString& errorText) {
    const QString text = errorText.toLower();
    return text.contains(u"access denied") || text.contains(u"access is denied") ||
           text.contains(u"permission denied");
}

// Looks for known phrases and names anywhere in the lower-cased text, so new entries in the table
// must be lower case or they never match.
bool isVpnConflictText(const QString& errorText) {
    const QString text = errorText.toLower();
    static const char16_t* const kMarks[] = {u"active vpn",
                                             u"system route",
                                             u"another vpn",
                                             u"vpn conflict",
                                             u"conflicts with zavro vpn",
                                             u"hiddify",
                                             u"wireguard",
                                             u"tailscale",
                                             u"openvpn",
                                             u"sing-box"};
    for (const char16_t* mark : kMarks) {
        if (text.contains(QStringView(mark))) return true;
    }
    // Two short names match only as words, so "happened" or "utunnel" are not a conflict; the
    // macOS-style adapter name may carry its number ("utun3").
    static const QRegularExpression kShortNames(QStringLiteral("\\b(happ|utun\\d*)\\b"));
    if (kShortNames.match(text).hasMatch()) return true;
    // Both halves are needed: a tunnel route or a DNS failure alone is not read as a conflict.
    return text.contains(u" via tun") && text.contains(u"dns");
}

bool isSubscriptionRequiredText(const QString& errorText, const AppLocalizations& l10n) {
    const QString text = errorText.toLower();
    // Besides the English phrases, the localized plan message is matched, so an error already
    // translated for the user is still recognised.
    return text.contains(u"active subscription required") ||
           text.contains(u"subscription required") ||
           text.contains(l10n.routeErrorChoosePlan().toLower());
}

QString connectErrorTextFor(const QString& errorText, bool conflict, const AppLocalizations& l10n) {
    // Denied access is tested first and wins even when the caller passes conflict as true. A
    // conflict in turn wins over the network words, so "another vpn: timeout" gives the conflict
    // text.
    if (isAccessDeniedText(errorText)) return l10n.homeConnectErrorSetup();
    if (conflict || isVpnConflictText(errorText)) return l10n.homeConnectErrorConflict();
    const QString text = errorText.toLower();
    if (text.contains(u"network") || text.contains(u"timeout") || text.contains(u"unavailable"))
        return l10n.homeNetworkUnavailable();
    return l10n.homeConnectErrorGeneric();
}

// Rethrowing is the standard way to learn the type behind an exception_ptr. Types derived from
// VpnConflictError count too, and the catch-all keeps every other exception from escaping. The
// pointer must not be null.
bool isVpnConflictType(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const VpnConflictError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString connectErrorTextFor(std::exception_ptr error, const AppLocalizations& l10n) {
    // The type is passed along with the text, so a VpnConflictError is recognised even when its
    // description has none of the known phrases.
    return connectErrorTextFor(describeException(error), isVpnConflictType(error), l10n);
}

QString stripBadStatePrefix(const QString& errorText) {
    static const QRegularExpression kPrefix(QStringLiteral("^Bad state:\\s*"));
    // Trimmed before the removal because the pattern is anchored at the start: "  Bad state:
    // closed" becomes "closed". One prefix at most is removed, and its case must match.
    QString text = errorText.trimmed();
    text.remove(kPrefix);
    return text.trimmed();
}

bool isTopUpLink(const QString& link) {
    const QString text = link.trimmed().toLower();
    // The whole link has to match; one with a query or a trailing slash is not a top-up link.
    return text == u"zavro://balance/topup" || text == u"zavro://billing/topup";
}

}  // namespace zavro
