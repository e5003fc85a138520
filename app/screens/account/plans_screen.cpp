/*
 * Turns the shared PlansSheetContext into the plans sheet: header, reward offer, then a card for
 * each plan. Changes arrive from two sides, the sheet's changed callback and the
 * PlansScreenState's signal, and both lead to render. The widgets are built from the values of
 * that moment, so a busy flag or a new plan list shows up only through another render. Button
 * clicks go back to the state's coroutines, while the close button calls the sheet's own callback.
 */
#include "app/screens/account/plans_screen.h"

#include "app/api/payment_errors.h"
#include "app/core/app_localizations.h"
#include "app/core/async_kit.h"
#include "app/core/ui/line_limited_label.h"
#include "app/core/ui/sweep_band.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace zavro {

namespace {

const QString kErrorPrefix = QStringLiteral("🚨 Platform Error: ");

// Keeps a band laid over its card: the card's whole area, above the card's content.
class OverlayFollower : public QObject {
public:
    // Parented to the overlay, so the filter is destroyed together with the widget it moves and Qt
    // drops it from the card. The overlay is not in the card's layout, which is why something has
    // to size it.
    OverlayFollower(QWidget* card, QWidget* overlay) : QObject(overlay), m_overlay(overlay) {
        card->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Resize keeps the overlay as large as the card; ChildAdded matters because a new child is
        // stacked on top and would cover it.
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) {
            auto* card = static_cast<QWidget*>(watched);
            m_overlay->setGeometry(card->rect());
            m_overlay->raise();
        }
        // Returning false lets the card handle the event as usual.
        return false;
    }

private:
    QWidget* m_overlay;
};

}  // namespace

// Any one of the three signs is enough, so a billable plan with no included traffic still counts.
// The mode is compared without regard to case.
bool isFastModePlan(const SubscriptionPlan& plan) {
    return plan.planMode.toUpper() == u"ZAVRO_5G" || plan.billable || plan.includedTrafficGb >= 1;
}

QString planPeriodText(const SubscriptionPlan& plan, const AppLocalizations& l10n) {
    return l10n.plansPeriod(QString::number(plan.durationDays));
}

// Divides the price by the number of weeks and rounds to two decimals: 300 for 30 days is 300 /
// (30 / 7) = 70.00, and 100 for 30 days is 23.33. A duration of zero or less would break the
// division, so the full price is shown instead.
QString planWeeklyPriceText(const SubscriptionPlan& plan, const AppLocalizations& l10n) {
    const double price = static_cast<double>(plan.price);
    const double weekly = plan.durationDays > 0 ? price / (plan.durationDays / 7.0) : price;
    return l10n.plansPerWeek(QString::number(std::round(weekly * 100.0) / 100.0, 'f', 2));
}

// The first line is the plan's description or, if that is blank, its access period. The second
// covers traffic, and the order of the tests matters: 50 GB gives the included amount, a billable
// plan with 0 GB says it has no package, and only a plan that is neither says traffic is not
// charged.
QStringList planFeatureLines(const SubscriptionPlan& plan, const AppLocalizations& l10n) {
    QStringList lines;
    const QString description = plan.description.trimmed();
    lines << (description.isEmpty() ? l10n.plansAccessFor(QString::number(plan.durationDays))
                                    : plan.description);
    if (plan.includedTrafficGb > 0)
        lines << l10n.plansTrafficIncluded(QString::number(plan.includedTrafficGb));
    else if (isFastModePlan(plan))
        lines << l10n.plansNoTrafficPackage();
    else
        lines << l10n.plansTrafficNotCharged();
    return lines;
}

// Without a shared context the screen makes an empty one, so m_sheet can be used without null
// checks. The clock and timers are held by reference and must outlive the screen.
PlansScreen::PlansScreen(PlansSheetContent content, QWidget* parent)
    : RebuildingPage(parent),
      m_sheet(content.sheet ? content.sheet : std::make_shared<PlansSheetContext>()),
      m_host(this),
      m_state(new PlansScreenState(std::move(content.inputs), m_host, this)),
      m_clock(content.clock ? *content.clock : systemClock()),
      m_timers(content.timers ? *content.timers : systemTimers()) {
    setObjectName(QStringLiteral("plans_screen"));
    // The content is at most 460 wide; the sheet's surface spans the window.
    setMaximumHeight(760);
    setContentMaximumWidth(460);
    setMinimumHeight(420);
    setStyleSheet(
        QStringLiteral("#plans_screen{background:#09090B;border-top-left-radius:24px;"
                       "border-top-right-radius:24px;}"));
    connect(m_state, &PlansScreenState::changed, this, &PlansScreen::render);
    // The context is shared and can outlive this screen, so its callback holds a QPointer and does
    // nothing once the screen is gone.
    QPointer<PlansScreen> self(this);
    m_sheet->changed = [self] {
        if (self) self->render();
    };
    render();
    // Started last, so that a reload reporting back at once finds the changed callback installed
    // and the page already drawn.
    if (content.startReloads) content.startReloads();
}

// A claim recorded by either side withdraws the offer: the state knows of one made on this screen,
// the sheet of one its owner reports.
bool PlansScreen::rewardOffered() const {
    return !m_state->rewardClaimed() && m_sheet->rewardClaimed != true;
}

void PlansScreen::build(QVBoxLayout* column) {
    const AppLocalizations& l = l10n();
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->addWidget(account_ui::label(l.plansTitle(), 22, true));
    QLabel* subtitle = account_ui::label(
        rewardOffered() ? l.plansSubtitleReward() : l.plansSubtitle(), 14, false, "#A1A1AA");
    subtitle->setObjectName(QStringLiteral("plans_subtitle"));
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* close = account_ui::iconButton(QStringLiteral("✕"), QStringLiteral("plans_close"), 40);
    connect(close, &QPushButton::clicked, this, [this] {
        if (m_sheet->close) m_sheet->close();
    });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    if (rewardOffered()) column->addWidget(rewardCard());

    // The spinner and the failure notice appear only while there are no plans to show, so a reload
    // leaves existing cards in place. An empty list that is not loading is treated as a failed
    // load.
    if (m_sheet->plans.isEmpty()) {
        if (m_sheet->loadingPlans) {
            auto* spinner = new QProgressBar;
            spinner->setObjectName(QStringLiteral("plans_loading"));
            spinner->setRange(0, 0);
            spinner->setTextVisible(false);
            spinner->setMaximumHeight(4);
            column->addWidget(spinner);
        } else {
            QLabel* notice = account_ui::label(l.plansLoadFailed(), 14, false, "#FCA5A5");
            notice->setObjectName(QStringLiteral("plans_load_failed"));
            column->addWidget(notice);
        }
    }
    for (int i = 0; i < m_sheet->plans.size(); ++i)
        column->addWidget(planCard(m_sheet->plans[i], i));
    column->addWidget(account_ui::label(l.plansDnsFooter(), 12, false, "#71717A"));
}

QWidget* PlansScreen::planCard(const SubscriptionPlan& plan, int index) {
    const AppLocalizations& l = l10n();
    const QString title = planDisplayName(l, plan.id, plan.name);
    QFrame* frame = account_ui::card(QStringLiteral("plan_card_%1").arg(index));
    // Even cards blue, odd cards violet.
    const QString accent = index % 2 == 0 ? QStringLiteral("#1D4ED8") : QStringLiteral("#6D28D9");
    frame->setStyleSheet(QStringLiteral("#%1{background:qlineargradient(x1:0,y1:0,x2:1,y2:1,"
                                        "stop:0 %2,stop:1 #18181B);border-radius:16px;}")
                             .arg(frame->objectName(), accent));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    auto* top = new QHBoxLayout;
    auto* name = new ui::LineLimitedLabel(title, 2);
    name->setStyleSheet(QStringLiteral("color:white;font-size:18px;font-weight:700;"));
    top->addWidget(name, 1);
    auto* priceColumn = new QVBoxLayout;
    QLabel* price = account_ui::label(l.amountRubles(QString::number(plan.price)), 20, true,
                                      QStringLiteral("white"));
    price->setAlignment(Qt::AlignTrailing);
    price->setMaximumWidth(130);
    priceColumn->addWidget(price);
    QLabel* period = account_ui::label(planPeriodText(plan, l), 12, false, "#D4D4D8");
    period->setAlignment(Qt::AlignTrailing);
    priceColumn->addWidget(period);
    top->addLayout(priceColumn);
    column->addLayout(top);
    column->addWidget(account_ui::label(planWeeklyPriceText(plan, l), 13, false, "#D4D4D8"));
    for (const QString& line : planFeatureLines(plan, l))
        column->addWidget(account_ui::label(QStringLiteral("✓ ") + line, 13));
    // The flag belongs to the whole screen, not to one plan: while a choice is being processed,
    // the button on each card is disabled and shows the processing text.
    const bool busy = m_state->planBusy();
    auto* choose = account_ui::filledButton(busy ? l.plansProcessing() : l.plansChoose(),
                                            QStringLiteral("upgrade_buy_") + title);
    choose->setEnabled(!busy);
    // The plan is captured by value because the sheet's list may be replaced while this button
    // still exists.
    connect(choose, &QPushButton::clicked, this,
            [this, plan] { runDetached(m_state->choosePlan(plan), kErrorPrefix); });
    column->addWidget(choose);
    // Created after the card's other content so that it starts on top. The frame owns the glow and
    // the glow owns its follower, so deleting the card on a rebuild removes all three.
    auto* glow = new ui::GlowPulse(kPlanCardGlowPeriod, kPlanCardGlowPeak, frame, m_clock, m_timers);
    glow->setObjectName(QStringLiteral("plan_card_glow_%1").arg(index));
    new OverlayFollower(frame, glow);
    return frame;
}

// Offers two separate steps, opening the channel and claiming. Only the claim button follows the
// busy flag, so the channel can still be opened while a claim runs.
QWidget* PlansScreen::rewardCard() {
    const AppLocalizations& l = l10n();
    QFrame* frame = account_ui::card(QStringLiteral("channel_reward_card"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(account_ui::label(l.plansRewardTitle(), 16, true));
    column->addWidget(account_ui::label(l.plansRewardText(), 13, false, "#D4D4D8"));
    auto* buttons = new QHBoxLayout;
    auto* channel =
        account_ui::outlinedButton(l.plansOpenChannel(), QStringLiteral("channel_reward_open"));
    connect(channel, &QPushButton::clicked, this,
            [this] { runDetached(m_state->openNewsChannel(), kErrorPrefix); });
    buttons->addWidget(channel);
    const bool busy = m_state->rewardBusy();
    auto* action = account_ui::filledButton(
        (busy ? QStringLiteral("… ") : QString()) +
            (m_sheet->telegramLinked ? l.plansGetReward() : l.plansLinkTelegram()),
        QStringLiteral("channel_reward_action"));
    action->setEnabled(!busy);
    connect(action, &QPushButton::clicked, this,
            [this] { runDetached(m_state->claimChannelReward(), kErrorPrefix); });
    buttons->addWidget(action);
    column->addLayout(buttons);
    return frame;
}

}  // namespace zavro
