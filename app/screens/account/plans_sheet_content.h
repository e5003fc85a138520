/*
 * Binds member functions of any Opener type to the plain callbacks in PlansSheetContent, so the
 * sheet's widget needs to know nothing of the screen behind it; besides the three methods passed
 * in, Opener must be a QObject type with a startSheetReloads() that takes the sheet.
 */
#pragma once

// The plans sheet's widget inputs over the operations of whichever screen opens it; nothing
// runs once that screen is gone.

#include "app/screens/account/plans_screen_state.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace zavro {

template <class Opener>
PlansSheetContent plansSheetContentFor(std::shared_ptr<PlansSheetContext> sheet, Opener* opener,
                                       QCoro::Task<bool> (Opener::*claimReward)(),
                                       QCoro::Task<void> (Opener::*linkTelegram)(),
                                       QCoro::Task<void> (Opener::*planChosen)(SubscriptionPlan)) {
    PlansSheetContent content;
    content.sheet = sheet;
    content.inputs.plans = sheet->plans;
    content.inputs.telegramLinked = sheet->telegramLinked;
    content.inputs.onClose = [sheet] {
        // close is looked up at the call, not copied here, because the opener may set it after
        // this content was built; while it is empty, closing does nothing.
        if (sheet->close) sheet->close();
    };
    QPointer<Opener> self(opener);
    content.inputs.claimReward = [self, claimReward]() -> QCoro::Task<bool> {
        // An opener that is gone counts as a reward not claimed.
        if (!self) co_return false;
        co_return co_await (self.data()->*claimReward)();
    };
    content.inputs.openTelegramLink = [self, linkTelegram]() -> QCoro::Task<void> {
        if (self) co_await (self.data()->*linkTelegram)();
    };
    content.inputs.planChosen = [self, planChosen](SubscriptionPlan plan) -> QCoro::Task<void> {
        if (self) co_await (self.data()->*planChosen)(std::move(plan));
    };
    content.startReloads = [self, sheet] {
        if (self) self->startSheetReloads(sheet);
    };
    return content;
}

}  // namespace zavro
