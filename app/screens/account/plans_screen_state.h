#pragma once

// The plans sheet's content without its widgets: a plan choice, the channel reward and the news
// channel link; and the balance history sheet's reload.

#include "app/account/subscription_plan.h"
#include "app/core/ui/screen_host.h"
#include "app/screens/account/plans_sheet_context.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zavro {

class BillingController;

// The product's Telegram news channel; a setting.
inline constexpr const char* kDefaultNewsChannelLink = "https://t.me/zavro_news";

struct PlansScreenInputs {
    QList<SubscriptionPlan> plans;
    bool telegramLinked = false;
    std::function<void()> onClose;
    std::function<QCoro::Task<bool>()> claimReward;
    std::function<QCoro::Task<void>()> openTelegramLink;
    std::function<QCoro::Task<void>(SubscriptionPlan plan)> planChosen;
    QString newsChannelLink = QString::fromLatin1(kDefaultNewsChannelLink);
};

// A plans sheet as its opener hands it to the sheet's widget.
struct PlansSheetContent {
    std::shared_ptr<PlansSheetContext> sheet;
    PlansScreenInputs inputs;
    // The first build's reloads.
    std::function<void()> startReloads;
    // The cards' glow runs on these; default: the system's.
    Clock* clock = nullptr;
    TimerFactory* timers = nullptr;
};

class PlansScreenState : public QObject {
    Q_OBJECT
public:
    PlansScreenState(PlansScreenInputs inputs, ui::ScreenHost& host, QObject* parent = nullptr);

    // A failing plan-chosen callback passes its failure on.
    QCoro::Task<void> choosePlan(SubscriptionPlan plan);
    QCoro::Task<void> claimChannelReward();
    QCoro::Task<void> openNewsChannel();

    bool planBusy() const { return m_planBusy; }
    bool rewardBusy() const { return m_rewardBusy; }
    bool rewardClaimed() const { return m_rewardClaimed; }

signals:
    void changed();

private:
    PlansScreenInputs m_inputs;
    ui::ScreenHost& m_host;
    bool m_planBusy = false;
    bool m_rewardBusy = false;
    bool m_rewardClaimed = false;
};

class BalanceHistoryScreenState : public QObject {
    Q_OBJECT
public:
    BalanceHistoryScreenState(BillingController& billing, ui::ScreenHost& host,
                              QObject* parent = nullptr);

    QCoro::Task<void> reload();
    bool loading() const { return m_loading; }
    // What the list area shows when there are no transactions: the error, else the empty text.
    QString emptyText() const;

signals:
    void changed();

private:
    BillingController& m_billing;
    ui::ScreenHost& m_host;
    bool m_loading = false;
};

}  // namespace zavro
