/*
 * Draws a traffic quota card: a status header, a bar, two figures, an auto top-up switch and a row
 * for each package on offer. The panel starts empty; its first show event calls build, and a later
 * language change calls it again. All content hangs under one child widget, so a rebuild swaps it
 * whole and reads the inputs given at construction. Clicks leave through the callbacks in those
 * inputs and change nothing here, so new figures need a new panel.
 */
#include "app/screens/account/traffic_panel.h"

#include "app/core/app_localizations.h"
#include "app/core/ui/kit_check_box.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/checkout_sheet_state.h"
#include "app/screens/connection/home_display.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace zavro {

namespace {

const QString kMuted = QStringLiteral("#A1A1AA");

// Stored byte counts are unsigned, while the badge level and the formatting work on signed ones. A
// plain cast of anything above 2^63 - 1 would turn negative; here 2^64 - 1 becomes
// 9223372036854775807 instead of -1.
qint64 clampedBytes(uint64_t bytes) {
    return static_cast<qint64>(
        std::min<uint64_t>(bytes, static_cast<uint64_t>(std::numeric_limits<qint64>::max())));
}

// Figures with units read left to right inside right-to-left text too.
// Marks a text of figures and Latin units to read left to right on right-to-left pages; a text
// with right-to-left letters of its own (a translated name) keeps its own direction.
QString leftToRight(const QString& text) {
    // One strong right-to-left letter is enough to leave the whole text alone. Digits, spaces and
    // signs have no such direction, so "50 GB" goes on to be marked.
    for (const QChar c : text)
        if (c.direction() == QChar::DirR || c.direction() == QChar::DirAL) return text;
    // U+200E is the invisible left-to-right mark. With one at each end, signs and spaces at the
    // edges also take the left-to-right order instead of that of the surrounding page.
    return QChar(0x200E) + text + QChar(0x200E);
}

// Gives the colour as text because callers put it into label styles as well as into a QColor. The
// switch has no default, so a compiler can warn about a level added later; until handled, it would
// be blue like normal.
QString levelColour(TrafficBadgeLevel level) {
    switch (level) {
        case TrafficBadgeLevel::ended:
            return QStringLiteral("#EF4444");
        case TrafficBadgeLevel::low:
            return QStringLiteral("#F59E0B");
        case TrafficBadgeLevel::normal:
            break;
    }
    return QStringLiteral("#3B82F6");
}

// The value label gets objectName itself and the caption gets it with "_label" added, so both can
// be found by name. The tile has no parent yet: the layout it is added to gives it one.
QWidget* statTile(const QString& caption, const QString& value, const QString& objectName) {
    auto* tile = new QFrame;
    tile->setObjectName(QStringLiteral("TrafficStatTile"));
    // The id selector keeps the background on the tile; a bare declaration would also reach the
    // labels inside it.
    tile->setStyleSheet(QStringLiteral("#TrafficStatTile{background:#27272A;border-radius:12px;}"));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);
    column->addWidget(account_ui::twoLineLabel(caption, 12, false, kMuted,
                                               objectName + QStringLiteral("_label")));
    column->addWidget(
        account_ui::twoLineLabel(value, 17, true, QStringLiteral("#F4F4F5"), objectName));
    return tile;
}

// A rounded track with its filled share in the level's colour.
class FractionBar : public QWidget {
public:
    // The fraction is taken as it comes and must lie in 0 to 1, which trafficAvailableFraction
    // ensures. A larger value would paint past the track.
    FractionBar(double fraction, QColor colour) : m_fraction(fraction), m_colour(colour) {
        setFixedHeight(8);
        setObjectName(QStringLiteral("traffic_bar"));
    }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_fraction;
    QColor m_colour;
};

void FractionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    // Half the height gives fully round ends: 4 for the fixed height of 8.
    const qreal radius = track.height() / 2;
    painter.setBrush(QColor(0x27272A));
    painter.drawRoundedRect(track, radius, radius);
    if (m_fraction <= 0) return;
    // The filled share grows from the leading edge.
    QRectF filled = track;
    // For a track 200 wide and a fraction of 0.25 the filled part is 50 wide, from 0 to 50. In a
    // right-to-left layout moveRight shifts it, width unchanged, to 150 to 200.
    filled.setWidth(track.width() * m_fraction);
    if (layoutDirection() == Qt::RightToLeft) filled.moveRight(track.right());
    painter.setBrush(m_colour);
    painter.drawRoundedRect(filled, radius, radius);
}

}  // namespace

// With 3 left, 1 used and a total of 10 the result is 3 / 10 = 0.3. With 8 left, 4 used and a
// total of 10, used plus left is larger, so it is 8 / 12, about 0.67, and the bar cannot overfill.
double trafficAvailableFraction(const TrafficQuotaState& traffic) {
    const double balance = static_cast<double>(traffic.balanceBytes);
    // The counts become doubles before they are added, so two huge ones cannot wrap around as
    // integers would.
    const double denominator = std::max(static_cast<double>(traffic.usedBytes) + balance,
                                        static_cast<double>(traffic.totalBytes));
    // Without this an empty quota would divide 0 by 0 and hand a NaN to the bar.
    if (denominator <= 0) return 0;
    return std::clamp(balance / denominator, 0.0, 1.0);
}

QString trafficPackageDisplayName(const TrafficPackageOffer& offer, const QString& localeName) {
    return trafficPackageLocalizedName(offer, localeName).trimmed();
}

// The row's object name is the stem for its parts: "_text", "_busy" and "_switch" are added to it.
// The row is returned without a parent, so the caller must put it in a layout or delete it.
QWidget* settingToggleRow(const SettingToggleRowInputs& in) {
    auto* row = new QFrame;
    row->setObjectName(in.objectName.isEmpty() ? QStringLiteral("SettingToggleRow")
                                               : in.objectName);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    // Green needs both loaded and value; until the setting is loaded the icon stays muted,
    // whatever value holds.
    QLabel* icon = account_ui::label(QStringLiteral("⟳"), 15, true,
                                     in.loaded && in.value ? QStringLiteral("#22C55E") : kMuted);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(32, 32);
    icon->setStyleSheet(icon->styleSheet() +
                        QStringLiteral("background:#27272A;border-radius:10px;"));
    line->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(account_ui::label(in.title, 14, true));
    QLabel* state = account_ui::label(!in.loaded ? in.loadingText
                                      : in.value ? in.onText
                                                 : in.offText,
                                      13, false, kMuted);
    state->setObjectName(row->objectName() + QStringLiteral("_text"));
    texts->addWidget(state);
    line->addLayout(texts, 1);
    // While busy the spinner takes the place of the switch, so a second change cannot be clicked
    // before the first one is settled.
    if (in.busy) {
        QLabel* spinner = account_ui::label(QStringLiteral("◌"), 16, true);
        spinner->setObjectName(row->objectName() + QStringLiteral("_busy"));
        spinner->setFixedSize(22, 22);
        spinner->setAlignment(Qt::AlignCenter);
        line->addWidget(spinner);
        return row;
    }
    auto* toggle = new ui::KitCheckBox;
    toggle->setObjectName(row->objectName() + QStringLiteral("_switch"));
    toggle->setChecked(in.value);
    // A row without a callback still shows its value, but the switch cannot be used.
    toggle->setEnabled(in.onChanged != nullptr);
    // The clicked signal comes from the user's action and not from setChecked, so filling in the
    // value above never calls onChanged. The callback receives the new checked state; the icon and
    // the state text keep the old one until the caller builds a new row.
    if (in.onChanged) QObject::connect(toggle, &QCheckBox::clicked, row, in.onChanged);
    line->addWidget(toggle);
    return row;
}

TrafficPanel::TrafficPanel(TrafficPanelInputs inputs, QWidget* parent)
    : QFrame(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("TrafficPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("#TrafficPanel{background:#18181B;border:1px solid #27272A;"
                       "border-radius:16px;}"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
}

// Before the first show there is nothing to translate: showEvent will build in the language valid
// by then.
void TrafficPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange && m_content) build();
    QFrame::changeEvent(event);
}

void TrafficPanel::showEvent(QShowEvent* event) {
    if (!m_content) build();
    QFrame::showEvent(event);
}

void TrafficPanel::build() {
    const AppLocalizations& l = account_ui::l10nOf(this);
    const TrafficQuotaState& t = m_inputs.traffic;
    const qint64 balance = clampedBytes(t.balanceBytes);
    const qint64 used = clampedBytes(t.usedBytes);
    // This one level picks both the status text and the colour of icon, status and bar, so they
    // cannot disagree.
    const TrafficBadgeLevel level = trafficBadgeLevel(balance, t.quotaLimitExceeded, false);
    const QString colour = levelColour(level);

    // Deletion waits for the event loop, as build can run inside an event handler. Hiding at once
    // takes the old content out of the layout, so it never stands beside the new one.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget;
    layout()->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    QLabel* icon = account_ui::label(QStringLiteral("⚡"), 20, true, colour);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedSize(42, 42);
    // The label's own style is kept by appending, since setStyleSheet replaces the whole text. A
    // factor of 300 divides the brightness by three: for the blue level, 246 becomes 82.
    icon->setStyleSheet(
        icon->styleSheet() +
        QStringLiteral("background:%1;border-radius:12px;").arg(QColor(colour).darker(300).name()));
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(account_ui::label(l.trafficTitle(), 16, true));
    QLabel* status = account_ui::label(level == TrafficBadgeLevel::ended ? l.trafficEnded()
                                       : level == TrafficBadgeLevel::low
                                           ? l.trafficLow()
                                           : l.trafficAvailableGb(formatGigabytes(balance)),
                                       13, true, colour);
    status->setObjectName(QStringLiteral("traffic_status"));
    titles->addWidget(status);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // The bar works on the unclamped counts, as its fraction is computed in doubles.
    column->addWidget(new FractionBar(trafficAvailableFraction(t), QColor(colour)));

    // The shown total never falls below what was used plus what is left.
    const qint64 total = std::max(clampedBytes(t.totalBytes), used + balance);
    auto* stats = new QHBoxLayout;
    stats->setSpacing(10);
    stats->addWidget(
        statTile(l.trafficAvailable(), leftToRight(l.trafficGb(formatGigabytes(balance))),
                 QStringLiteral("traffic_available")),
        1);
    stats->addWidget(
        statTile(l.trafficUsed(),
                 leftToRight(l.trafficUsedOfTotal(formatGigabytes(used), formatGigabytes(total))),
                 QStringLiteral("traffic_used")),
        1);
    column->addLayout(stats);

    QLabel* note = account_ui::label(l.trafficNote(), 12, false, kMuted);
    note->setObjectName(QStringLiteral("traffic_note"));
    note->setStyleSheet(
        note->styleSheet() +
        QStringLiteral("border:1px solid #27272A;border-radius:12px;padding:10px;"));
    column->addWidget(note);

    // The loaded flag keeps its default of true, so no loading text is needed here.
    SettingToggleRowInputs toggle;
    toggle.value = t.autoTopUpEnabled;
    toggle.busy = m_inputs.autoTopUpBusy;
    toggle.title = l.trafficAutoTopUp();
    toggle.onText = l.trafficAutoTopUpOn();
    toggle.offText = l.trafficAutoTopUpOff();
    toggle.objectName = QStringLiteral("traffic_auto_top_up");
    toggle.onChanged = m_inputs.onToggleAutoTopUp;
    column->addWidget(settingToggleRow(toggle));

    if (!t.packages.isEmpty()) column->addWidget(account_ui::label(l.trafficPackages(), 15, true));
    for (const TrafficPackageOffer& offer : t.packages) {
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("TrafficPackageRow"));
        row->setStyleSheet(
            QStringLiteral("#TrafficPackageRow{background:#27272A;border-radius:12px;}"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 10, 12, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        // Amounts with a Latin unit ("50 GB + 10 GB") keep their reading order in Arabic.
        texts->addWidget(account_ui::twoLineLabel(
            leftToRight(trafficPackageDisplayName(offer, l.localeName())), 14, true,
            QStringLiteral("#F4F4F5"), QStringLiteral("traffic_package_name")));
        QString detail = leftToRight(l.trafficGb(QString::number(offer.creditedGb)));
        // A gift below 1 is left out, so the line ends after the credited amount. The gift wording
        // stays outside the left-to-right marks because it is translated text.
        if (offer.giftGb >= 1)
            detail += QStringLiteral(" · ") + l.trafficGift(QString::number(offer.giftGb));
        texts->addWidget(account_ui::twoLineLabel(detail, 12, false, kMuted,
                                                  QStringLiteral("traffic_package_detail")));
        line->addLayout(texts, 1);
        QLabel* price = account_ui::label(
            leftToRight(l.amountRubles(QString::number(offer.priceRub))), 14, true);
        price->setObjectName(QStringLiteral("traffic_package_price"));
        line->addWidget(price);
        QPushButton* buy =
            account_ui::filledButton(l.trafficBuy(), QStringLiteral("traffic_package_buy"));
        buy->setMinimumSize(82, 34);
        // An offer that cannot be bought keeps its row and price; only its button is disabled.
        buy->setEnabled(offer.purchaseEnabled);
        // The lambda holds its own copies of the callback and the offer, so a click long after
        // build has returned still passes on this row's package. With no callback set the click
        // does nothing.
        const auto onBuy = m_inputs.onBuyPackage;
        connect(buy, &QPushButton::clicked, this, [onBuy, offer] {
            if (onBuy) onBuy(offer);
        });
        line->addWidget(buy);
        column->addWidget(row);
    }
    // Built while being shown: the new content shows with it.
    m_content->show();
}

}  // namespace zavro
