/*
 * Builds the widgets with which the home screen shows and picks a server: the panel with its
 * server card, speed tiles and status line, and the sheet that lists the locations. LocationsPanel
 * holds no server data of its own; its refresh() pulls the fields from HomeScreenState, and taps
 * go back to the state as requests to open the picker or reload the list. The picker sheet is
 * instead filled once, in its constructor, and reports a choice by popping its route with the
 * row's index. Chips, latency badges and mode labels come from the same helpers in both places, so
 * a server reads alike in each.
 */
#include "app/screens/connection/locations_panel.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/core/app_localizations.h"
#include "app/core/ui/busy_circle.h"
#include "app/core/ui/chevron.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/scroll_area.h"
#include "app/screens/connection/apps_websites_section.h"
#include "app/screens/connection/connect_panel.h"
#include "app/screens/connection/home_display.h"
#include "app/screens/connection/home_screen_state.h"

namespace zavro {

namespace {

// Kept as text because it serves both as a stylesheet argument and as input to QColor.
const QString kMuted = QStringLiteral("#A1A1AA");

// The stylesheet selects by object name, so background and border stay on this frame and are not
// inherited by the labels inside it. Renaming the frame later would detach the style. The frame is
// returned without a parent; the layout it is added to gives it one.
QFrame* cardFrame(const QString& name) {
    auto* frame = new QFrame;
    frame->setObjectName(name);
    frame->setStyleSheet(QStringLiteral("#%1{background:#18181B;border:1px solid #27272A;"
                                        "border-radius:16px;}")
                             .arg(name));
    return frame;
}

// The weight and colour are set through font and palette, so a caller needs no stylesheet of its
// own for this label.
ui::LineLimitedLabel* boldLines(int lines) {
    auto* label = new ui::LineLimitedLabel({}, lines);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    return label;
}

void setLatencyBadge(PingPill* pill, const ServerEntry& server, const AppLocalizations& l10n) {
    pill->setPill(latencyText(server.latencyMs, l10n), latencyBadgeColour(server.latencyMs));
}

// Must test the same conditions as routeModeChipTexts() and RouteModeChips::setServer(). Callers
// use it to leave out or hide the chip widget when it would hold no chip.
bool showsChips(const ServerEntry& server) {
    return isZavro5gServer(server) || isGamingServer(server) || server.quotaLimitExceeded ||
           !server.connectable;
}

}  // namespace

// The order is fixed: 5G mode, gaming, then not connectable. The quota and connectable conditions
// share one text, so a server that is over its quota and also not connectable yields one entry,
// not two.
QStringList routeModeChipTexts(const ServerEntry& server, const AppLocalizations& l10n) {
    QStringList texts;
    if (isZavro5gServer(server)) texts << l10n.homeModeZavro5g();
    if (isGamingServer(server)) texts << l10n.homeModeGaming();
    if (server.quotaLimitExceeded || !server.connectable) texts << l10n.homeNotConnectable();
    return texts;
}

// RouteModeChips

RouteModeChips::RouteModeChips(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home_route_chips"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth() only when the size policy announces it. Without this flag a
    // second line of chips would get no room of its own.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QFont f = font();
    f.setBold(true);
    // Relative to the font the widget has at construction: a 10 pt font gives 8.5 pt chips. The
    // same font measures the chips in layoutChips() and draws them in paintEvent(), so the boxes
    // fit the text.
    f.setPointSizeF(f.pointSizeF() * 0.85);
    setFont(f);
}

// Replaces both the plain texts and the coloured chips, so it can be called again for another
// server. The conditions and their order repeat those of routeModeChipTexts(), which keeps m_texts
// and m_chips in step; change them together.
void RouteModeChips::setServer(const ServerEntry& server, const AppLocalizations& l10n) {
    m_texts = routeModeChipTexts(server, l10n);
    m_chips.clear();
    // QColor built from a plain RGB integer ignores the alpha byte, so these colours are opaque;
    // paintEvent() applies the transparency to the fill alone.
    if (isZavro5gServer(server)) m_chips.push_back({l10n.homeModeZavro5g(), QColor(0x2563EB)});
    if (isGamingServer(server)) m_chips.push_back({l10n.homeModeGaming(), QColor(0x7C3AED)});
    if (server.quotaLimitExceeded || !server.connectable)
        m_chips.push_back({l10n.homeNotConnectable(), QColor(0xEF4444)});
    // Another set of chips can change the number of lines, so the layout has to ask for the height
    // again. The update() after it covers the case where the size stays the same but the chips
    // differ.
    updateGeometry();
    update();
}

// Places the chips from left to right and wraps to a new line when the next one doesn't fit. With
// width 200, font height 16 and three chips of text width 80, each box is 94 by 22: the first two
// start at x 0 and 100, and the third would end at 294, so it goes to x 0, y 28. Box i belongs to
// m_chips[i], which paintEvent() relies on.
std::vector<QRect> RouteModeChips::layoutChips(int width) const {
    const QFontMetrics metrics(font());
    std::vector<QRect> boxes;
    int x = 0, y = 0;
    const int h = metrics.height() + 6;
    for (const Chip& chip : m_chips) {
        // The 14 pixels are padding around the text. A chip wider than the whole widget is cut to
        // the widget's width, and its text is elided when painted.
        const int w = std::min(width, metrics.horizontalAdvance(chip.text) + 14);
        // The x > 0 test keeps a chip that fills the line by itself from wrapping again and
        // leaving an empty line above it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += h + 6;
        }
        boxes.emplace_back(x, y, w, h);
        x += w + 6;
    }
    return boxes;
}

int RouteModeChips::heightForWidth(int width) const {
    // The lower bound of 1 keeps a zero or negative width from producing boxes of no or negative
    // width.
    const auto boxes = layoutChips(std::max(width, 1));
    // The last box is on the lowest line, since y never decreases. QRect::bottom() is y + height -
    // 1, hence the + 1: a last box at y 28 with height 22 gives 50. Without chips the height is 0.
    return boxes.empty() ? 0 : boxes.back().bottom() + 1;
}

// The width of 200 is only a nominal preference; the real height follows from heightForWidth()
// once the layout knows the width.
QSize RouteModeChips::sizeHint() const { return {200, heightForWidth(200)}; }

void RouteModeChips::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Laid out anew for the actual width, which may differ from the one heightForWidth() was last
    // asked about.
    const auto boxes = layoutChips(width());
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    for (size_t i = 0; i < m_chips.size(); ++i) {
        QRect box = boxes[i];
        // layoutChips() works from left to right, so right-to-left layouts mirror each box here.
        // At width 200 a box with x 0 and width 94 has right() 93 and moves to x 106, which ends
        // it at the right edge.
        if (rtl) box.moveLeft(width() - box.right() - 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(m_chips[i].colour, 0.22));
        painter.drawRoundedRect(box, box.height() / 2.0, box.height() / 2.0);
        painter.setPen(m_chips[i].colour.lighter(150));
        painter.drawText(
            box, Qt::AlignCenter,
            QFontMetrics(font()).elidedText(m_chips[i].text, Qt::ElideRight, box.width() - 8));
    }
}

// LocationRow

LocationRow::LocationRow(const ServerEntry& server, bool selected, const QString& title,
                         const QString& modeLabel, const AppLocalizations& l10n, QWidget* parent)
    : QFrame(parent), m_selected(selected) {
    // The stylesheet below selects by this name, so both must change together. All rows share the
    // name; the serverId property tells them apart.
    setObjectName(QStringLiteral("home_location_row"));
    setProperty("serverId", server.id);
    setCursor(Qt::PointingHandCursor);
    const QString border =
        selected ? QStringLiteral("rgba(34,197,94,178)") : QStringLiteral("#27272A");
    const QString fill =
        selected ? QStringLiteral("rgba(34,197,94,46)") : QStringLiteral("#18181B");
    setStyleSheet(QStringLiteral("#home_location_row{background:%1;border:%2px solid %3;"
                                 "border-radius:14px;}")
                      .arg(fill, selected ? QStringLiteral("1.4") : QStringLiteral("1"), border));

    auto* tile = new QFrame;
    tile->setFixedSize(48, 48);
    tile->setStyleSheet(QStringLiteral("background:#27272A;border:none;border-radius:12px;"));
    auto* tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    tileLayout->addWidget(new CountryFlag(server.code, 32, 22), 0, Qt::AlignCenter);

    auto* name = boldLines(2);
    name->setObjectName(QStringLiteral("home_location_row_title"));
    name->setText(title);
    auto* mode = new ui::LineLimitedLabel(modeLabel, 2);
    QPalette palette = mode->palette();
    palette.setColor(QPalette::WindowText, QColor(kMuted));
    mode->setPalette(palette);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The lines stay together, centred in the row: without chips the flag tile is taller than
    // them, and the labels would share the rest and drift apart.
    texts->addStretch(1);
    texts->addWidget(name);
    texts->addWidget(mode);
    // The chip widget is created only when it will hold at least one chip, so other rows don't get
    // an extra item and its spacing between the texts.
    if (showsChips(server)) {
        auto* chips = new RouteModeChips;
        texts->addWidget(chips);
        chips->setServer(server, l10n);
    }
    texts->addStretch(1);
    auto* latency = new PingPill;
    latency->setObjectName(QStringLiteral("home_latency_badge"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(tile);
    row->addLayout(texts, 1);
    row->addWidget(latency);
    if (selected) {
        auto* check = new QLabel(QStringLiteral("✓"));
        check->setObjectName(QStringLiteral("home_location_row_check"));
        check->setStyleSheet(
            QStringLiteral("color:#22C55E;font-size:18px;font-weight:700;"
                           "border:none;background:transparent;"));
        row->addWidget(check);
    }
    setLatencyBadge(latency, server, l10n);
}

// Qt sends the release to the widget that was pressed even when the pointer has left it, so the
// bounds check lets the user cancel a tap by dragging off the row. The base handler still runs on
// this object after the signal, so a tapped() handler must not delete the row at once.
void LocationRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
    QFrame::mouseReleaseEvent(event);
}

// LocationPickerSheet

LocationPickerSheet::LocationPickerSheet(const HomeScreenState& state, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("home_location_picker"));
    const auto& l10n = state.localizations();
    const HomeScreenFields& f = state.state();

    auto* title = new QLabel(l10n.homeChooseLocation());
    title->setObjectName(QStringLiteral("home_picker_title"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color:white;font-size:18px;font-weight:700;"));
    auto* subtitle = new QLabel(l10n.homePickerSubtitle());
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color:%1;").arg(kMuted));

    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    // One row for each server in the state's order, as the list stands now. The sheet doesn't
    // follow later changes to the list or to the latencies.
    for (size_t i = 0; i < f.servers.size(); ++i) {
        const ServerEntry& server = f.servers[i];
        // With no server selected the optional is empty and no row is marked. The match is by id,
        // so a selected entry that is a separate copy with other latency data still marks its row.
        const bool selected = f.selectedServer && f.selectedServer->id == server.id;
        auto* row = new LocationRow(server, selected, state.serverDisplayName(server),
                                    state.routeModeLabel(server), l10n);
        m_rows.push_back(row);
        rows->addWidget(row);
        // The route's result is the row's position in the list the sheet was built from, not the
        // server id: tapping the third row pops with 2. The index is captured by value because i
        // moves on with the loop. Outside a Navigator the tap does nothing.
        connect(row, &LocationRow::tapped, this, [this, i] {
            if (auto* navigator = ui::Navigator::of(this))
                navigator->popRoute(this, QVariant(static_cast<int>(i)));
        });
    }
    // Takes up the spare height, so a short list stays packed at the top instead of spreading its
    // rows.
    rows->addStretch(1);
    auto* scroll = ui::transparentScrollArea(list);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 4, 20, 20);
    column->setSpacing(8);
    column->addWidget(title);
    column->addWidget(subtitle);
    column->addSpacing(6);
    // The list takes the remaining height and scrolls by itself, while the title and subtitle stay
    // in place.
    column->addWidget(scroll, 1);
}

// SpeedStatsRow

SpeedStatsRow::SpeedStatsRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("home_speed_row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The tile index is the link between construction, setValues() and valueText(): 0 is ping, 1
    // download, 2 upload. Each tile gets its own object name because cardFrame() ties the style to
    // it.
    for (int i = 0; i < 3; ++i) {
        auto* tile = cardFrame(QStringLiteral("home_speed_tile_%1").arg(i));
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(10, 10, 10, 10);
        m_values[i] = new QLabel;
        m_labels[i] = new QLabel;
        m_values[i]->setTextFormat(Qt::PlainText);
        m_labels[i]->setTextFormat(Qt::PlainText);
        m_values[i]->setAlignment(Qt::AlignCenter);
        m_labels[i]->setAlignment(Qt::AlignCenter);
        column->addWidget(m_values[i]);
        column->addWidget(m_labels[i]);
        row->addWidget(tile, 1);
    }
}

// Ping comes from the server entry, the two rates from the speed sample. The styles are set on
// each call because the ping colour depends on the latency; the two rate colours are fixed.
void SpeedStatsRow::setValues(const ServerEntry& server, const ConnectionSpeedSample& sample) {
    const auto& l10n = AppLocalizations::of(this);
    const QString texts[3] = {latencyText(server.latencyMs, l10n),
                              rateText(sample.downloadMbps, l10n),
                              rateText(sample.uploadMbps, l10n)};
    const QColor colours[3] = {speedPingColour(server.latencyMs), QColor(0x3B82F6),
                               QColor(0x8B5CF6)};
    const QString labels[3] = {l10n.homePing(), l10n.homeDownload(), l10n.homeUpload()};
    for (int i = 0; i < 3; ++i) {
        m_values[i]->setText(texts[i]);
        m_values[i]->setStyleSheet(QStringLiteral("color:%1;font-weight:700;font-size:16px;"
                                                  "border:none;background:transparent;")
                                       .arg(colours[i].name()));
        m_labels[i]->setText(labels[i]);
        m_labels[i]->setStyleSheet(
            QStringLiteral("color:%1;border:none;background:transparent;").arg(kMuted));
    }
}

// The tile must be 0, 1 or 2; the index is not checked.
QString SpeedStatsRow::valueText(int tile) const { return m_values[tile]->text(); }

// LocationsPanel

LocationsPanel::LocationsPanel(HomeScreenState& state, QWidget* parent)
    : QWidget(parent),
      m_state(state),
      m_header(boldLines(2)),
      m_count(new QLabel),
      m_cardStack(new QStackedLayout),
      m_spinner(new ui::BusyCircle(22)),
      m_card(cardFrame(QStringLiteral("home_location_card"))),
      m_cardFlag(new CountryFlag({}, 34, 24)),
      m_cardName(boldLines(2)),
      m_cardMode(new QLabel),
      m_cardChips(new RouteModeChips),
      m_cardLatency(new PingPill),
      m_chevron(new ui::Chevron),
      m_unavailable(cardFrame(QStringLiteral("home_locations_unavailable"))),
      m_unavailableText(new QLabel),
      m_refresh(new QToolButton),
      m_speed(new SpeedStatsRow),
      m_apps(new AppsWebsitesSection(state)),
      m_statusLine(new QLabel),
      m_chevronAnimation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("home_locations_panel"));
    m_spinner->setMinimumHeight(78);
    m_header->setObjectName(QStringLiteral("home_locations_header"));
    m_count->setObjectName(QStringLiteral("home_locations_count"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setStyleSheet(QStringLiteral("color:%1;").arg(kMuted));
    m_card->setCursor(Qt::PointingHandCursor);
    // The card is a plain frame without a click signal, so eventFilter() picks its taps out of the
    // mouse events.
    m_card->installEventFilter(this);
    m_cardName->setObjectName(QStringLiteral("home_location_card_name"));
    m_cardMode->setTextFormat(Qt::PlainText);
    m_cardMode->setStyleSheet(QStringLiteral("color:%1;border:none;").arg(kMuted));
    m_cardLatency->setObjectName(QStringLiteral("home_latency_badge"));
    m_unavailableText->setTextFormat(Qt::PlainText);
    m_unavailableText->setWordWrap(true);
    m_unavailableText->setStyleSheet(QStringLiteral("color:white;border:none;"));
    m_refresh->setObjectName(QStringLiteral("home_locations_refresh"));
    m_refresh->setText(QStringLiteral("⟳"));
    m_refresh->setStyleSheet(
        QStringLiteral("QToolButton{color:white;font-size:18px;border:none;}"
                       "QToolButton:disabled{color:#52525B;}"));
    m_statusLine->setObjectName(QStringLiteral("home_status_message"));
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setWordWrap(true);
    m_statusLine->setStyleSheet(QStringLiteral("color:%1;").arg(kMuted));

    auto* header = new QHBoxLayout;
    header->addWidget(m_header, 1);
    header->addWidget(m_count, 0, Qt::AlignTop);

    auto* flagTile = new QFrame;
    flagTile->setFixedSize(52, 44);
    flagTile->setStyleSheet(QStringLiteral("background:#27272A;border:none;border-radius:12px;"));
    auto* flagLayout = new QHBoxLayout(flagTile);
    flagLayout->setContentsMargins(0, 0, 0, 0);
    flagLayout->addWidget(m_cardFlag, 0, Qt::AlignCenter);
    auto* cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(2);
    // Together and centred, as in the picker's rows.
    cardTexts->addStretch(1);
    cardTexts->addWidget(m_cardName);
    cardTexts->addWidget(m_cardMode);
    cardTexts->addWidget(m_cardChips);
    cardTexts->addStretch(1);
    auto* cardEnd = new QVBoxLayout;
    cardEnd->addWidget(m_cardLatency, 0, Qt::AlignHCenter);
    cardEnd->addWidget(m_chevron, 0, Qt::AlignHCenter);
    auto* cardRow = new QHBoxLayout(m_card);
    cardRow->setContentsMargins(14, 12, 14, 12);
    cardRow->setSpacing(12);
    cardRow->addWidget(flagTile);
    cardRow->addLayout(cardTexts, 1);
    cardRow->addLayout(cardEnd);

    auto* unavailableRow = new QHBoxLayout(m_unavailable);
    unavailableRow->setContentsMargins(14, 12, 14, 12);
    unavailableRow->addWidget(m_unavailableText, 1);
    unavailableRow->addWidget(m_refresh);

    // A stacked layout shows the first widget added to it, so the panel shows the spinner until
    // refresh() chooses. Later switches go by widget pointer and don't depend on this order.
    m_cardStack->addWidget(m_spinner);
    m_cardStack->addWidget(m_card);
    m_cardStack->addWidget(m_unavailable);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addLayout(header);
    column->addLayout(m_cardStack);
    column->addWidget(m_speed);
    column->addWidget(m_apps);
    column->addWidget(m_statusLine);
    column->addStretch(1);

    m_chevronAnimation->setDuration(220);
    m_chevronAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // m_chevronTurn follows the animation frame by frame, so refresh() knows where the chevron
    // stands and can turn it back from there.
    connect(m_chevronAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_chevronTurn = v.toDouble();
        m_chevron->setTurn(m_chevronTurn);
    });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_state.reloadServers(); });
}

// Names the page now showing in the stack. It reports what the last refresh() chose, not what the
// state's fields say at this moment.
QString LocationsPanel::cardMode() const {
    if (m_cardStack->currentWidget() == m_spinner) return QStringLiteral("spinner");
    if (m_cardStack->currentWidget() == m_card) return QStringLiteral("card");
    return QStringLiteral("unavailable");
}

// Handles the release of a mouse button over the card and consumes it whichever button it was;
// only the left one asks the state for the picker. Other events go on to the base class.
bool LocationsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_card && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // While connected the card ignores taps; the state checks again.
        if (mouse->button() == Qt::LeftButton && !m_state.state().connected)
            m_state.openLocationPicker();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Brings the whole panel in line with the state's present fields, and can be called as often as
// the state changes. It only reads the state.
void LocationsPanel::refresh(bool) {
    const auto& l10n = AppLocalizations::of(this);
    const HomeScreenFields& f = m_state.state();
    m_header->setText(l10n.homeChooseLocation());
    m_count->setText(l10n.homeLocationsCount(QString::number(f.servers.size())));

    // Loading comes first: during a reload with five known servers the spinner replaces the card,
    // while the count above still says five. The unavailable page is left for an empty list that
    // is not being loaded.
    if (f.loadingServers) {
        m_cardStack->setCurrentWidget(m_spinner);
    } else if (!f.servers.empty()) {
        m_cardStack->setCurrentWidget(m_card);
        // Without a selection the card shows the first server of the list, but this doesn't select
        // it in the state.
        const ServerEntry& server = f.selectedServer ? *f.selectedServer : f.servers.front();
        m_cardFlag->setCode(server.code);
        m_cardName->setText(m_state.serverDisplayName(server));
        m_cardMode->setText(m_state.routeModeLabel(server));
        m_cardChips->setVisible(showsChips(server));
        m_cardChips->setServer(server, l10n);
        setLatencyBadge(m_cardLatency, server, l10n);
        // The cursor follows the same connected flag that eventFilter() checks, so the hand
        // appears only when a tap can open the picker.
        m_card->setCursor(f.connected ? Qt::ArrowCursor : Qt::PointingHandCursor);
    } else {
        m_cardStack->setCurrentWidget(m_unavailable);
        m_unavailableText->setText(l10n.homeLocationsUnavailable());
        m_refresh->setEnabled(!f.connected);
        m_refresh->setToolTip(l10n.homeRefreshLocations());
    }
    // Half a turn while the picker is open. A running animation that already heads for the wanted
    // turn is left alone, since restarting it on each refresh would keep stretching it. If the
    // picker closes when the chevron has reached 0.3, the end value 0.5 no longer matches 0.0, and
    // a new run goes from 0.3 back to 0.0 without a jump.
    const double turn = f.locationPickerOpen ? 0.5 : 0.0;
    if (m_chevronAnimation->endValue().toDouble() != turn ||
        m_chevronAnimation->state() == QAbstractAnimation::Stopped) {
        if (turn != m_chevronTurn) {
            m_chevronAnimation->stop();
            m_chevronAnimation->setStartValue(m_chevronTurn);
            m_chevronAnimation->setEndValue(turn);
            m_chevronAnimation->start();
        }
    }

    // The test for a selected server also guards the dereference below: a connection alone doesn't
    // ensure that the optional holds an entry.
    const bool speed = f.connected && f.selectedServer.has_value();
    m_speed->setVisible(speed);
    if (speed) m_speed->setValues(*f.selectedServer, m_state.speedSample());
    m_apps->refresh();
    const QString status = m_state.statusLine();
    // An empty status hides the label, so the column keeps neither a blank line nor the spacing
    // for it.
    m_statusLine->setVisible(!status.isEmpty());
    m_statusLine->setText(status);
}

}  // namespace zavro
