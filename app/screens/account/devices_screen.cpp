/*
 * Shows how many device seats the account uses, lists its extra seats and devices, and offers
 * another seat when a price is known. render() throws the content away and builds it anew from the
 * session's device limit state; it runs on a change of that state or of the screen state, on a
 * language change and on each show. Buttons start detached tasks on the screen state, whose
 * changed() signal leads back to render(). Nothing in the content may therefore be relied on to
 * survive such a change.
 */
#include "app/screens/account/devices_screen.h"

#include "app/account/session_controller.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/screens/account/account_routes.h"
#include "app/screens/account/checkout_sheet.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");
const QString kMuted = QStringLiteral("#A1A1AA");

// Trimming lets callers use isEmpty() to catch names made only of blanks.
QString text(const std::string& value) { return QString::fromStdString(value).trimmed(); }

// A square tile holding one symbol in its tint.
QLabel* symbolTile(const QString& symbol, const QString& tint, int size = 32) {
    QLabel* tile = account_ui::label(symbol, 15, true, tint);
    tile->setAlignment(Qt::AlignCenter);
    tile->setFixedSize(size, size);
    // Setting a style sheet replaces the previous one, so the label's own font and colour rules
    // are carried over by appending to them.
    tile->setStyleSheet(tile->styleSheet() +
                        QStringLiteral("background:#27272A;border-radius:10px;"));
    return tile;
}

// A padlock drawn with the painter: an emoji lock is a code point the fonts here may lack.
class LockIcon : public QWidget {
public:
    explicit LockIcon(QColor tint) : m_tint(tint) { setFixedSize(16, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_tint, 1.8));
        painter.setBrush(Qt::NoBrush);
        // Draws the upper half of an ellipse 8 px wide and 10 px high. Its ends lie at half
        // height, 1.5 + 5 = 6.5, which is where the two straight legs start.
        painter.drawArc(QRectF(4, 1.5, 8, 10), 0, 180 * 16);
        // The legs run to 8.5, half a pixel past the top of the body at 8, so no gap shows between
        // them.
        painter.drawLine(QPointF(4, 6.5), QPointF(4, 8.5));
        painter.drawLine(QPointF(12, 6.5), QPointF(12, 8.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_tint);
        painter.drawRoundedRect(QRectF(1.5, 8, 13, 9), 2.5, 2.5);
    }

private:
    QColor m_tint;
};

}  // namespace

// The session and billing pointers are dereferenced here and must not be null. The initialiser of
// m_state reads m_deps and m_host, so both have to be declared before it in the class.
DevicesScreen::DevicesScreen(DevicesScreenDependencies deps, QWidget* parent)
    : QFrame(parent),
      m_deps(std::move(deps)),
      m_host(this),
      m_state(new DevicesScreenState(
          *m_deps.session, *m_deps.billing, m_host,
          DevicesScreenState::Callbacks{m_deps.openAccountSecurity, m_deps.openTopUp}, this)),
      m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("DevicesPanel"));
    setAttribute(Qt::WA_StyledBackground);
    // The rule names this object, so the border and background do not spread to the widgets
    // inside.
    setStyleSheet(
        QStringLiteral("#DevicesPanel{background:#18181B;border:1px solid #27272A;"
                       "border-radius:16px;}"));
    m_column->setContentsMargins(16, 16, 16, 16);
    DevicesScreenState* state = m_state;
    // The checkout is looked up when the builder runs, not now, since none need exist yet. Without
    // one the builder returns null and no sheet is made.
    m_host.setBuilder(account_routes::kCheckoutSheet, [state]() -> QWidget* {
        if (!state->checkout()) return nullptr;
        return new CheckoutSheet(*state->checkout());
    });
    connect(m_deps.session, &SessionController::deviceLimitStateChanged, this,
            &DevicesScreen::render);
    connect(m_state, &DevicesScreenState::changed, this, &DevicesScreen::render);
    // Content is in place before initialise() starts, so a change reported from there replaces a
    // complete panel.
    render();
    m_state->initialise();
}

void DevicesScreen::changeEvent(QEvent* event) {
    // The texts are fixed when the labels are built, so a new language needs a full rebuild.
    if (event->type() == QEvent::LanguageChange) render();
    QFrame::changeEvent(event);
}

void DevicesScreen::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // Picks up whatever changed in the session while the panel was hidden.
    render();
}

void DevicesScreen::render() {
    // The old content may hold the button whose click led here: it goes after this turn.
    if (m_content) {
        // Hidden at once because deletion comes later: a hidden widget takes no room in the
        // layout, so old and new content do not appear together.
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_column->addWidget(m_content);

    const AppLocalizations& l = l10n();
    // Empty until the session has a device limit state. Each use below is guarded by a check or
    // goes through extraSeatPrice().
    const auto& limits = m_deps.session->deviceLimitState();
    // Two active devices under a limit of three read as 2/3. Without a state the panel shows 0/2
    // as a placeholder. The header and the seat counter share this one string, so they cannot
    // disagree.
    const QString usage = limits ? QStringLiteral("%1/%2")
                                       .arg(limits->active_device_count())
                                       .arg(limits->effective_limit())
                                 : QStringLiteral("0/2");
    // Decides two things below: which description is shown, and whether the panel ends in the
    // purchase button or in the locked notice.
    const std::optional<qint64> price = extraSeatPrice(limits);

    column->addWidget(header(usage));
    QLabel* about = account_ui::label(
        price ? l.devicesIncluded(QString::number(*price)) : l.devicesTrialLocked(), 13, false,
        kMuted);
    about->setObjectName(QStringLiteral("devices_description"));
    column->addWidget(about);

    auto* stat = new QFrame;
    stat->setObjectName(QStringLiteral("SeatUsageStat"));
    stat->setStyleSheet(QStringLiteral("#SeatUsageStat{background:#27272A;border-radius:12px;}"));
    auto* statRow = new QHBoxLayout(stat);
    statRow->setContentsMargins(12, 10, 12, 10);
    statRow->addWidget(symbolTile(QStringLiteral("▣"), QStringLiteral("#60A5FA"), 28));
    // The stretch factor gives this label the spare width and pushes the count to the right edge.
    statRow->addWidget(account_ui::label(l.devicesUsedSeats(), 14, false, kMuted), 1);
    QLabel* used = account_ui::label(usage, 15, true);
    used->setObjectName(QStringLiteral("devices_used_seats"));
    statRow->addWidget(used);
    column->addWidget(stat);

    if (limits && limits->extra_seat_balance_attention_required()) {
        QLabel* warning = account_ui::label(QStringLiteral("⚠ ") + l.devicesBalanceWarning(), 13,
                                            false, QStringLiteral("#FCD34D"));
        warning->setObjectName(QStringLiteral("SeatBalanceWarning"));
        warning->setStyleSheet(warning->styleSheet() +
                               QStringLiteral("border:1px solid #92400E;border-radius:12px;"
                                              "padding:10px;"));
        column->addWidget(warning);
    }
    // Extra seats come first, then the devices, each in the order the state lists them. Without a
    // state neither part appears.
    if (limits) {
        for (const auto& seat : limits->extra_seats()) column->addWidget(seatRow(seat));
        for (const auto& device : limits->devices()) column->addWidget(deviceRow(device));
    }

    if (!price) {
        // Margins of a layout, not style sheet padding: a wrapped label under padding is given
        // the height of fewer lines than it needs.
        auto* locked = new QFrame;
        locked->setObjectName(QStringLiteral("profile_devices_extra_seat_locked"));
        locked->setStyleSheet(QStringLiteral("#profile_devices_extra_seat_locked{border:1px dashed "
                                             "#3F3F46;border-radius:12px;}"));
        auto* lockedRow = new QHBoxLayout(locked);
        lockedRow->setContentsMargins(12, 12, 12, 12);
        lockedRow->setSpacing(8);
        // Equal stretches at both ends keep the padlock and its text centred together.
        lockedRow->addStretch(1);
        lockedRow->addWidget(new LockIcon(QColor(kMuted)), 0, Qt::AlignVCenter);
        QLabel* lockedText = account_ui::label(l.devicesPurchaseLocked(), 13, false, kMuted);
        lockedText->setObjectName(QStringLiteral("profile_devices_extra_seat_locked_text"));
        lockedRow->addWidget(lockedText, 0, Qt::AlignVCenter);
        lockedRow->addStretch(1);
        column->addWidget(locked);
        // Without a price there is nothing to buy, so the add button is never built. Anything
        // meant to appear in both cases has to go above this branch.
        return;
    }
    // Read once for this build. The state's changed() signal causes the next build, which swaps
    // the sign before the caption and enables the button again.
    const bool busy = m_state->seatBusy();
    auto* add = account_ui::filledButton(
        (busy ? QStringLiteral("◌ ") : QStringLiteral("+ ")) + l.devicesAddSeat(),
        QStringLiteral("devices_add_seat"));
    add->setEnabled(!busy);
    // Copied as text into the click handler, which outlives this function. The checkout thus opens
    // with the same amount that the description above shows.
    const QString presetAmount = QString::number(*price);
    connect(add, &QPushButton::clicked, this, [this, presetAmount] {
        runDetached(m_state->openSeatCheckout(presetAmount), kErrorPrefix);
    });
    column->addWidget(add);
}

// Takes the usage text from render() instead of working it out again.
QWidget* DevicesScreen::header(const QString& usage) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(symbolTile(QStringLiteral("▤"), QStringLiteral("#F87171"), 36));
    QLabel* title = account_ui::label(l10n().devicesTitle(), 17, true);
    title->setObjectName(QStringLiteral("devices_title"));
    line->addWidget(title, 1);
    QLabel* count = account_ui::label(usage, 15, true, kMuted);
    count->setObjectName(QStringLiteral("devices_count"));
    line->addWidget(count);
    return row;
}

// Builds one line for an extra seat: a symbol for its condition, the description from the screen
// state and, where it applies, a cancel button.
QWidget* DevicesScreen::seatRow(const usermanager::ExtraDeviceSeatInfo& seat) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("ExtraSeatRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    // Grace is tested first, so a seat that is both in grace and cancelled shows the warning sign.
    // A seat that is neither gets the renewal sign.
    line->addWidget(seat.in_grace()   ? symbolTile(QStringLiteral("⚠"), QStringLiteral("#F59E0B"))
                    : seat.canceled() ? symbolTile(QStringLiteral("⊘"), kMuted)
                                      : symbolTile(QStringLiteral("⟳"), QStringLiteral("#34D399")));
    QLabel* about = account_ui::label(DevicesScreenState::seatDescription(seat, l10n()), 13);
    about->setObjectName(QStringLiteral("extra_seat_text"));
    line->addWidget(about, 1);
    // Only a seat that would still renew can be cancelled; one already cancelled keeps its row but
    // has no button.
    if (seat.renewal_enabled() && !seat.canceled()) {
        QPushButton* cancel =
            account_ui::outlinedButton(l10n().devicesCancelSeat(), QStringLiteral("seat_cancel"));
        // The busy flag belongs to the whole screen, so one running seat operation disables the
        // cancel button of every row and the add button too.
        cancel->setEnabled(!m_state->seatBusy());
        // The handler keeps its own copy of the id, because the seat reference is only good for
        // this build and the session's state may be replaced before the click.
        const QString seatId = QString::fromStdString(seat.seat_id());
        connect(cancel, &QPushButton::clicked, this,
                [this, seatId] { runDetached(m_state->cancelExtraSeat(seatId), kErrorPrefix); });
        line->addWidget(cancel);
    }
    return row;
}

// Builds one line for a device: the name, the platform below it if there is one, and either a
// marker or a remove button at the end.
QWidget* DevicesScreen::deviceRow(const usermanager::AccountDeviceInfo& device) {
    const AppLocalizations& l = l10n();
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("DeviceRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(symbolTile(QStringLiteral("▭"), QStringLiteral("#E4E4E7")));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString name = text(device.device_name());
    // A blank name gets the same substitute title that the device limit dialog uses.
    texts->addWidget(account_ui::twoLineLabel(name.isEmpty() ? l.deviceLimitUnknownDevice() : name,
                                              14, true, QStringLiteral("#E4E4E7"),
                                              QStringLiteral("device_name")));
    const QString platform = text(device.platform());
    // The label is left out altogether, so a device without a platform does not keep an empty
    // second line.
    if (!platform.isEmpty())
        texts->addWidget(account_ui::twoLineLabel(platform, 12, false, kMuted,
                                                  QStringLiteral("device_platform")));
    line->addLayout(texts, 1);
    // The device in use is only marked, so this list offers no way to remove it.
    if (device.current()) {
        QLabel* current =
            account_ui::label(l.devicesThisDevice(), 13, true, QStringLiteral("#34D399"));
        current->setObjectName(QStringLiteral("device_current"));
        line->addWidget(current);
    } else {
        QPushButton* remove =
            account_ui::outlinedButton(l.devicesRemove(), QStringLiteral("device_remove"));
        // Copied for the click handler, which may run after the device reference has gone.
        const QString deviceId = QString::fromStdString(device.device_id());
        connect(remove, &QPushButton::clicked, this,
                [this, deviceId] { runDetached(m_state->removeDevice(deviceId), kErrorPrefix); });
        line->addWidget(remove);
    }
    return row;
}

}  // namespace zavro
