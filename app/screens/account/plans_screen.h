#pragma once

// The plans sheet's content: one card per plan with its price, period and features, the channel
// reward offer while it is unclaimed, and the plan choice handed back to the opener.

#include "app/core/ui/screen_host.h"
#include "app/screens/account/account_widget_kit.h"
#include "app/screens/account/plans_screen_state.h"

#include <memory>

namespace zavro {

class AppLocalizations;

// The glow that sweeps over each plan card.
inline constexpr Millis kPlanCardGlowPeriod{2500};
inline constexpr double kPlanCardGlowPeak = 0.2;

// "for 30 days", "~70.00 ₽/week" and the card's feature lines.
QString planPeriodText(const SubscriptionPlan& plan, const AppLocalizations& l10n);
QString planWeeklyPriceText(const SubscriptionPlan& plan, const AppLocalizations& l10n);
QStringList planFeatureLines(const SubscriptionPlan& plan, const AppLocalizations& l10n);
bool isFastModePlan(const SubscriptionPlan& plan);

class PlansScreen : public account_ui::RebuildingPage {
    Q_OBJECT
public:
    explicit PlansScreen(PlansSheetContent content, QWidget* parent = nullptr);

    PlansScreenState& state() { return *m_state; }
    bool rewardOffered() const;

protected:
    void build(QVBoxLayout* column) override;

private:
    QWidget* planCard(const SubscriptionPlan& plan, int index);
    QWidget* rewardCard();

    std::shared_ptr<PlansSheetContext> m_sheet;
    ui::QtScreenHost m_host;
    PlansScreenState* m_state;
    Clock& m_clock;
    TimerFactory& m_timers;
};

}  // namespace zavro
