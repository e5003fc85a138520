/*
 * Interprets the backend's answer to a channel reward claim: one function recognises a repeated
 * claim, the others choose localized text for a refusal or an outcome.
 */
#include "app/account/channel_reward.h"

#include "app/core/app_localizations.h"

namespace zavro {

bool isRewardAlreadyClaimed(const usermanager::ClaimChannelSubscriptionRewardResponse& answer) {
    // Trimming and lower-casing let a code such as " Already_Claimed " match as well.
    const QString code = QString::fromStdString(answer.error_code()).trimmed().toLower();
    if (code == QLatin1String("already_claimed") ||
        code == QLatin1String("channel_reward_already_claimed") ||
        code == QLatin1String("channel_subscription_reward_already_claimed")) {
        return true;
    }
    // An answer whose code is missing or unknown can still be recognised by its wording.
    return QString::fromStdString(answer.message())
        .trimmed()
        .toLower()
        .contains(QLatin1String("already claimed"));
}

QString rewardErrorText(const QString& errorCode) {
    const AppLocalizations& l = AppLocalizations::current();
    const QString code = errorCode.trimmed();
    if (code == QLatin1String("telegram_account_required")) return l.rewardTelegramRequired();
    if (code == QLatin1String("telegram_channel_subscription_required")) {
        return l.rewardChannelSubscriptionRequired();
    }
    return l.rewardGrantFailed();
}

QString rewardOutcomeText(const usermanager::ClaimChannelSubscriptionRewardResponse& answer) {
    const AppLocalizations& l = AppLocalizations::current();
    // Tested before claimed(), so an answer with both flags set reads as an extension rather than
    // a trial.
    if (answer.extended_existing_subscription()) return l.rewardSubscriptionExtended();
    if (answer.claimed()) return l.rewardTrialActivated();
    return l.rewardAlreadyIssued();
}

}  // namespace zavro
