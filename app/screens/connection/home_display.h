#pragma once

// The home screen's view rules as plain functions: headline and gradient from the connection
// flags, the connect button's pulse and rings, the traffic badge, time, rate and latency texts,
// and how connect errors are read. Widgets and the screen state share them; tests call them
// directly.

#include <QColor>
#include <QString>

#include <array>
#include <exception>
#include <optional>

#include "app/core/ui/bird_emblem_painter.h"

namespace zavro {

class AppLocalizations;

// `colour` at opacity `alpha` (0 to 1).
QColor withAlpha(QColor colour, double alpha);

// The connection flags every view rule reads.
struct HomeConnectionFlags {
    bool connected = false;
    bool busy = false;
    bool disconnecting = false;
    bool hasSelection = false;

    bool connectingShown() const { return busy && !connected && !disconnecting; }
};

enum class HomeHeadline { disconnecting, connecting, connected, chooseLocation, tapToConnect };
HomeHeadline homeHeadline(const HomeConnectionFlags& flags);
QString homeHeadlineText(HomeHeadline headline, const AppLocalizations& l10n);

// Top left to bottom right.
std::array<QColor, 3> homeStateGradient(const HomeConnectionFlags& flags);

enum class ConnectVisual { disconnecting, connecting, connected, idle };
ConnectVisual connectVisual(bool connected, bool connecting, bool disconnecting);

struct ConnectButtonLook {
    QColor fill;
    QColor ring;
    ui::BirdVisualState birdState;
};
ConnectButtonLook connectButtonLook(ConnectVisual visual);

struct StatusLabelLook {
    QColor foreground;
    QColor background;
};
StatusLabelLook statusLabelLook(ConnectVisual visual);
QString statusLabelText(ConnectVisual visual, const AppLocalizations& l10n);

// Seconds of one pulse: connecting 1.4, disconnecting 1.05, else 2.8.
double pulsePeriodSeconds(bool connecting, bool disconnecting);
bool isPulsing(bool connected, bool connecting, bool disconnecting);

struct PulseRing {
    double scale;
    double opacity;
    double width;
};
// The rings behind the button at animation value `t` (0 to 1), innermost phase first.
std::vector<PulseRing> pulseRings(double t, bool connected, bool connecting, bool disconnecting);

enum class TrafficBadgeLevel { ended, low, normal };
TrafficBadgeLevel trafficBadgeLevel(qint64 balanceBytes, bool quotaLimitExceeded,
                                    bool selectedQuotaExceeded);
QColor trafficBadgeColour(TrafficBadgeLevel level);
QString trafficBadgeText(TrafficBadgeLevel level, qint64 balanceBytes,
                         const AppLocalizations& l10n);

// Bytes as gigabytes: "0", two decimals below 1, one below 10 (and below 100 when not whole),
// none from 100.
QString formatGigabytes(qint64 bytes);
// h:mm:ss with at least two digits each; hours unbounded.
QString connectedTimeText(qint64 seconds);
// Megabits per second as Kbps or Mbps ("..." when unknown); Russian units in Russian.
QString rateText(std::optional<double> megabitsPerSecond, const AppLocalizations& l10n);
// "48 ms" ("..." when not measured).
QString latencyText(std::optional<int> latencyMs, const AppLocalizations& l10n);

// The location list's latency pill colour ("..." grey when none).
QColor latencyBadgeColour(std::optional<int> latencyMs);
// The speed row's ping colour.
QColor speedPingColour(std::optional<int> latencyMs);

// Connect error reading, on the error's text (the conflict type is told by the caller).
bool isAccessDeniedText(const QString& errorText);
bool isVpnConflictText(const QString& errorText);
bool isSubscriptionRequiredText(const QString& errorText, const AppLocalizations& l10n);
QString connectErrorTextFor(const QString& errorText, bool conflict, const AppLocalizations& l10n);
// The same for a failed connect as it was thrown.
QString connectErrorTextFor(std::exception_ptr error, const AppLocalizations& l10n);
bool isVpnConflictType(std::exception_ptr error);
// Without a leading "Bad state:" and the blanks after it, trimmed.
QString stripBadStatePrefix(const QString& errorText);

// Trimmed and lower-cased, one of the two top-up links.
bool isTopUpLink(const QString& link);

}  // namespace zavro
