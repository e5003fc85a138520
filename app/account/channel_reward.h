#pragma once

// How the channel reward's answers read to the user.

#include "app/api/proto/usermanager.pb.h"

#include <QString>

namespace zavro {

// The backend says the reward was issued before (by code or by message).
bool isRewardAlreadyClaimed(const usermanager::ClaimChannelSubscriptionRewardResponse& answer);
// The text of a refused claim.
QString rewardErrorText(const QString& errorCode);
// The text of a claim that succeeded, or of one already issued.
QString rewardOutcomeText(const usermanager::ClaimChannelSubscriptionRewardResponse& answer);

}  // namespace zavro
