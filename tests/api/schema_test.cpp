// The generated schema against the backend's message tables, and the wire rules on bytes.

#include <map>
#include <set>
#include <sstream>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include "app/api/message_access.h"
#include "app/api/proto/paymentgateway.pb.h"
#include "app/api/proto/xray.pb.h"
#include "app/api/rpc_catalogue.h"

namespace zavro {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;

// Full message name, then its fields as "number name kind" separated by ", ". Kinds:
// s string, b bool, i64/u64/i32/u32 integers, by bytes, rs repeated string, map
// map<string, string>, e:<enum>, m:<message>, rm:<repeated message>; "?" marks a scalar with
// explicit presence.
struct MessageRow {
    // Looked up as it stands with FindMessageTypeByName, so it has to be the full name with its
    // package: "usermanager.GetMeRequest". Messages such as "XrayRouteInfo" are written without a
    // dot because their full name has no package part. kRpcs refers to messages by the same
    // spelling.
    const char* name;
    // Adjacent literals are joined by the compiler into one string, so each piece except a row's
    // last has to end with ", ". Without it "3 code s" and "4 login s" would fuse into the single
    // entry "3 code s4 login s". The entries stand in the order in which the schema declares the
    // fields, since the comparison is between ordered lists. An empty string is a message with no
    // fields.
    const char* fields;
};
// Full enum name, then "VALUE number" pairs.
struct EnumRow {
    // Has to be the full name, package included, because it goes unchanged to FindEnumTypeByName.
    // The same spelling follows "e:" in the message rows, so renaming an enum means changing both
    // tables.
    const char* name;
    // Split by splitList just like the field lists, so the same ", " is needed between joined
    // literals. The value names carry no package or enum prefix beyond what the schema itself
    // writes, as they are compared with the descriptor's short name. Order matters here too.
    const char* values;
};

// clang-format off
const MessageRow kMessages[] = {
    {"usermanager.RequestEmailCodeRequest",
     "1 email s"},
    {"usermanager.RequestEmailCodeResponse",
     "1 success b, 2 message s, 3 errorCode s"},
    {"usermanager.AuthenticateRequest",
     "1 method e:usermanager.ProtoAuthMethod, 2 email s, 3 code s, 4 login s, 5 password s, "
     "6 seedPhrase s, 7 hasNewsletterConsent b, 8 newsletterConsent b, 9 telegramUserId s, "
     "10 ssoProvider s, 11 ssoSubject s, 12 inviterUserId s, 13 referralClickId s, "
     "14 clientDeviceId s, 15 clientDeviceName s, 16 clientPlatform s, 17 ssoIdentityToken s, "
     "18 ssoNonce s"},
    {"usermanager.AuthenticateResponse",
     "1 success b, 2 message s, 3 accessToken s, 4 userId s, 5 attrs map, 6 refreshToken s, "
     "7 accessExpiresAtUnix i64, 8 refreshExpiresAtUnix i64, 9 errorCode s, "
     "10 deviceLimitState m:usermanager.DeviceLimitState, 11 deviceLimitTicket s"},
    {"usermanager.ResolveDeviceLimitRequest",
     "1 deviceLimitTicket s, 2 removeDeviceId s, 3 clientDeviceId s, 4 clientDeviceName s, "
     "5 clientPlatform s"},
    {"usermanager.CreateTelegramAuthChallengeRequest",
     "1 deviceId s, 2 inviterUserId s, 3 referralClickId s, 4 deviceName s, 5 platform s"},
    {"usermanager.CreateTelegramAuthChallengeResponse",
     "1 success b, 2 message s, 3 challengeId s, 4 challengeSecret s, "
     "6 status e:usermanager.TelegramAuthChallengeStatus, 7 expiresAtUnix i64, 8 botUsername s, "
     "9 botDeepLinkUrl s, 10 botMessage s, 11 errorCode s"},
    {"usermanager.GetTelegramAuthChallengeRequest",
     "1 challengeId s, 2 challengeSecret s"},
    {"usermanager.GetTelegramAuthChallengeResponse",
     "1 success b, 2 message s, 3 challengeId s, "
     "4 status e:usermanager.TelegramAuthChallengeStatus, 6 expiresAtUnix i64, "
     "7 confirmedAtUnix i64, 8 telegramUserId s, 9 telegramUsername s, 10 errorCode s"},
    {"usermanager.CancelTelegramAuthChallengeRequest",
     "1 challengeId s, 2 challengeSecret s"},
    {"usermanager.CancelTelegramAuthChallengeResponse",
     "1 success b, 2 message s, 3 challengeId s, "
     "4 status e:usermanager.TelegramAuthChallengeStatus, 5 errorCode s"},
    {"usermanager.ExchangeTelegramAuthChallengeRequest",
     "1 challengeId s, 2 challengeSecret s"},
    {"usermanager.RefreshTokenRequest",
     "1 refreshToken s, 2 clientDeviceId s"},
    {"usermanager.RefreshTokenResponse",
     "1 success b, 2 message s, 3 accessToken s, 4 refreshToken s, 5 userId s, 6 attrs map, "
     "7 accessExpiresAtUnix i64, 8 refreshExpiresAtUnix i64, 9 errorCode s, "
     "10 deviceLimitState m:usermanager.DeviceLimitState"},
    {"usermanager.GetMeRequest",
     ""},
    {"usermanager.GetMeResponse",
     "1 success b, 2 message s, 3 userId s, 4 newsletterConsent b, 5 balance s, "
     "7 subscriptionId s, 8 subscriptionActive b, 9 subscriptionStartsAtUnix i64, "
     "10 subscriptionExpiresAtUnix i64, 11 autoRenew b, 12 maxDevices i32, 15 totalBalance s, "
     "16 promoBonusTotal s, 17 referralEarningsTotal s, 18 referralClicks u64, "
     "19 referralConversions u64, 20 cardBound b, 21 registeredAtUnix i64, 22 login s, "
     "23 email s, 24 telegramLinked b, 25 passwordAuthConfigured b, 26 locale s, 27 errorCode s, "
     "28 deviceLimitState m:usermanager.DeviceLimitState, 29 planId s, 30 planMode s?, "
     "31 includedTrafficGb i64?, 32 includedTrafficBytes i64?, 33 trafficBalanceBytes u64?, "
     "34 trafficUsedBytes u64?, 35 trafficTotalBytes u64?, 36 trafficAutoTopupEnabled b?, "
     "37 quotaLimitExceeded b?, 38 quotaStatus s?, "
     "39 trafficPackageActions rm:usermanager.TrafficPackageAction"},
    {"usermanager.GetSelfInfoRequest",
     ""},
    {"usermanager.GetSelfInfoResponse",
     "1 success b, 2 message s, 3 userId s, 4 newsletterConsent b, 5 subscriptionId s, "
     "6 subscriptionActive b, 7 subscriptionExpiresAtUnix i64, 8 errorCode s, 9 planId s, "
     "10 planMode s?, 11 maxDevices i32, 12 trafficBalanceBytes u64?, 13 trafficUsedBytes u64?, "
     "14 trafficTotalBytes u64?, 15 trafficAutoTopupEnabled b?, 16 quotaLimitExceeded b?, "
     "17 quotaStatus s?, 18 trafficPackageActions rm:usermanager.TrafficPackageAction"},
    {"usermanager.GetClientVersionPolicyRequest",
     "1 appName s, 2 platform s, 3 distributionChannel s, 4 version s, 5 buildNumber i64, "
     "6 protocolVersion i32, 7 xrayConfigSchemaVersion i32, 8 locale s, 9 installRolloutHash s, "
     "10 capabilities rs"},
    {"usermanager.GetClientVersionPolicyResponse",
     "1 success b, 2 message s, 3 errorCode s, "
     "4 decision e:usermanager.ClientVersionPolicyDecision, "
     "5 severity e:usermanager.ClientVersionPolicySeverity, 6 reasonCode s, 7 latestVersion s, "
     "8 latestBuildNumber i64, 9 minSupportedVersion s, 10 minSupportedBuildNumber i64, "
     "11 minSupportedProtocolVersion i32, 12 deadlineAtUnix i64, 13 title s, 14 body s, "
     "15 updateUrl s, 16 supportUrl s, 17 featuresDisabled rs, 18 presentation s, "
     "19 dismissible b, 20 cacheTtlSeconds u32"},
    {"usermanager.LinkTelegramAccountRequest",
     "1 challengeId s, 2 challengeSecret s"},
    {"usermanager.LinkTelegramAccountResponse",
     "1 success b, 2 message s, 3 telegramUserId s, 4 telegramUsername s, 5 errorCode s"},
    {"usermanager.RequestAccountEmailLinkCodeRequest",
     "1 email s"},
    {"usermanager.RequestAccountEmailLinkCodeResponse",
     "1 success b, 2 message s, 3 expiresAtUnix i64, 4 errorCode s"},
    {"usermanager.ConfirmAccountEmailLinkRequest",
     "1 email s, 2 code s"},
    {"usermanager.ConfirmAccountEmailLinkResponse",
     "1 success b, 2 message s, 3 email s, 4 errorCode s"},
    {"usermanager.SetAccountLoginPasswordRequest",
     "1 login s, 2 password s"},
    {"usermanager.SetAccountLoginPasswordResponse",
     "1 success b, 2 message s, 3 login s, 4 errorCode s"},
    {"usermanager.DeviceLimitState",
     "1 includedLimit i32, 2 paidExtraSeats i32, 3 effectiveLimit i32, 4 activeDeviceCount i32, "
     "5 extraSeatPriceRub s, 6 devices rm:usermanager.AccountDeviceInfo, "
     "7 extraSeats rm:usermanager.ExtraDeviceSeatInfo, 8 extraSeatBalanceAttentionRequired b"},
    {"usermanager.AccountDeviceInfo",
     "1 deviceId s, 2 clientDeviceId s, 3 deviceName s, 4 platform s, 5 firstSeenAtUnix i64, "
     "6 lastSeenAtUnix i64, 7 current b"},
    {"usermanager.ExtraDeviceSeatInfo",
     "1 seatId s, 2 startsAtUnix i64, 3 expiresAtUnix i64, 4 graceExpiresAtUnix i64, "
     "5 canceledAtUnix i64, 6 active b, 7 canceled b, 8 inGrace b, 9 renewalEnabled b, "
     "10 renewalStatus s, 11 lastRenewalError s"},
    {"usermanager.ListAccountDevicesRequest",
     ""},
    {"usermanager.ListAccountDevicesResponse",
     "1 success b, 2 message s, 3 errorCode s, "
     "4 deviceLimitState m:usermanager.DeviceLimitState"},
    {"usermanager.RemoveAccountDeviceRequest",
     "1 deviceId s"},
    {"usermanager.RemoveAccountDeviceResponse",
     "1 success b, 2 message s, 3 errorCode s, "
     "4 deviceLimitState m:usermanager.DeviceLimitState"},
    {"usermanager.PurchaseExtraDeviceSeatRequest",
     "1 idempotencyKey s"},
    {"usermanager.PurchaseExtraDeviceSeatResponse",
     "1 success b, 2 message s, 3 errorCode s, 4 balanceBefore s, 5 balanceAfter s, "
     "6 insufficientFunds b, 7 seatExpiresAtUnix i64, "
     "8 deviceLimitState m:usermanager.DeviceLimitState"},
    {"usermanager.CancelExtraDeviceSeatRequest",
     "1 seatId s"},
    {"usermanager.CancelExtraDeviceSeatResponse",
     "1 success b, 2 message s, 3 errorCode s, "
     "4 deviceLimitState m:usermanager.DeviceLimitState"},
    {"usermanager.SubscriptionInfo",
     "1 id s, 2 name s, 3 description s, 4 price i64, 5 durationDays i32, 6 nameEn s, "
     "7 maxDevices i32, 8 isActive b, 9 planMode s, 10 includedTrafficGb i64, "
     "11 includedTrafficBytes i64, 12 billable b"},
    {"usermanager.ListSubscriptionsRequest",
     ""},
    {"usermanager.ListSubscriptionsResponse",
     "1 success b, 2 message s, 3 subscriptions rm:usermanager.SubscriptionInfo, 4 errorCode s"},
    {"usermanager.PurchaseSubscriptionWithBalanceRequest",
     "1 subscriptionId s, 2 idempotencyKey s"},
    {"usermanager.PurchaseSubscriptionWithBalanceResponse",
     "1 success b, 2 message s, 3 userId s, 4 subscriptionId s, 5 startsAtUnix i64, "
     "6 expiresAtUnix i64, 7 balanceBefore s, 8 balanceAfter s, 9 insufficientFunds b, "
     "10 errorCode s"},
    {"usermanager.GetAutoRenewStatusRequest",
     ""},
    {"usermanager.GetAutoRenewStatusResponse",
     "1 success b, 2 message s, 3 autoRenew b, 4 cardBound b, 5 errorCode s"},
    {"usermanager.SetAutoRenewRequest",
     "1 enabled b"},
    {"usermanager.SetAutoRenewResponse",
     "1 success b, 2 message s, 3 autoRenew b, 4 errorCode s"},
    {"usermanager.TrafficPackageAction",
     "1 packageId s, 2 displayName s, 3 displayNameEn s, 4 purchasedGb u64, 5 giftGb u64, "
     "6 creditedGb u64, 7 creditedBytes u64, 8 priceRub i64, 9 active b, 10 purchaseEnabled b, "
     "11 purchaseAction s, 12 deepLink s"},
    {"usermanager.GetTrafficAutoTopUpStatusRequest",
     ""},
    {"usermanager.GetTrafficAutoTopUpStatusResponse",
     "1 success b, 2 message s, 3 trafficAutoTopupEnabled b, 4 errorCode s"},
    {"usermanager.SetTrafficAutoTopUpRequest",
     "1 enabled b"},
    {"usermanager.SetTrafficAutoTopUpResponse",
     "1 success b, 2 message s, 3 trafficAutoTopupEnabled b, 4 errorCode s"},
    {"usermanager.GetReferralInfoRequest",
     ""},
    {"usermanager.GetReferralInfoResponse",
     "1 success b, 2 message s, 3 referralCode s, 4 referralsTotal u64, 5 referralsSpentRub s, "
     "6 errorCode s"},
    {"usermanager.GetChannelSubscriptionRewardStatusRequest",
     ""},
    {"usermanager.GetChannelSubscriptionRewardStatusResponse",
     "1 success b, 2 message s, 3 claimed b, 4 errorCode s"},
    {"usermanager.ClaimChannelSubscriptionRewardRequest",
     ""},
    {"usermanager.ClaimChannelSubscriptionRewardResponse",
     "1 success b, 2 message s, 3 claimed b, 4 inviterUserId s, 5 referralsTotal u64, "
     "6 extendedExistingSubscription b, 7 errorCode s"},
    {"usermanager.GetSupportInfoRequest",
     "1 locale s"},
    {"usermanager.GetSupportInfoResponse",
     "1 success b, 2 message s, 3 errorCode s, 4 locale s, 5 title s, 6 description s, "
     "7 workingHours s, 8 quickActions rs, 9 links rm:usermanager.SupportInfoLink"},
    {"usermanager.SupportInfoLink",
     "1 kind s, 2 label s, 3 value s, 4 url s"},
    {"usermanager.CreateSupportTelegramLinkRequest",
     "1 platform s, 2 deviceId s"},
    {"usermanager.CreateSupportTelegramLinkResponse",
     "1 success b, 2 message s, 3 linkToken s, 4 expiresAtUnix i64, 5 botUsername s, "
     "6 botDeepLinkUrl s, 7 errorCode s"},
    {"usermanager.SupportDialogInfo",
     "1 ticketId s, 2 status s, 3 source s, 4 lastMessagePreview s, 5 unreadUserCount i32, "
     "6 ratingState s, 7 ratingScore i32, 8 ratingComment s, 9 lastMessageAtUnix i64, "
     "10 createdAtUnix i64, 11 updatedAtUnix i64, 12 closedAtUnix i64"},
    {"usermanager.SupportDialogMessageInfo",
     "1 messageId s, 2 ticketId s, 3 authorType s, 4 body s, 5 source s, 6 deliveryState s, "
     "7 deliveredAtUnix i64, 8 readAtUnix i64, 9 createdAtUnix i64"},
    {"usermanager.CreateBugReportRequest",
     "1 title s, 2 description s, 3 category s, 4 platform s, 5 appVersion s, 6 buildNumber s, "
     "7 diagnosticsJson s, 8 locale s"},
    {"usermanager.CreateBugReportResponse",
     "1 success b, 2 message s, 3 bugTicketId s, 4 ticketKey s, 5 errorCode s"},
    {"usermanager.GetDiagnosticProbeManifestRequest",
     ""},
    {"usermanager.GetDiagnosticProbeManifestResponse",
     "1 success b, 2 message s, 3 manifestSchema s, "
     "4 targets rm:usermanager.DiagnosticProbeTarget, 5 reportMaxBytes u32, "
     "6 reportRetentionHours i32, 7 recommendedServerStrategy s, 8 errorCode s"},
    {"usermanager.DiagnosticProbeTarget",
     "1 id s, 2 kind s, 3 name s, 4 host s, 5 port u32, 6 protocol s, 7 url s, 8 timeoutMs i32, "
     "9 requiresVpn b, 10 diagnosticCapable b, 11 metadata map"},
    {"usermanager.UploadDiagnosticReportRequest",
     "1 reportJson by, 2 contentEncoding s, 3 schema s, 4 appVersion s, 5 platform s, "
     "6 metadata map"},
    {"usermanager.UploadDiagnosticReportResponse",
     "1 success b, 2 message s, 3 diagnosticId s, 4 retentionHours i32, 5 errorCode s"},
    {"usermanager.SearchServiceRoutingCatalogRequest",
     "1 query s, 2 platform s, 3 locale s, 4 categories rs, 5 page u32, 6 pageSize u32, "
     "7 minConfidence i32, 8 updatedSinceRevision u64, 9 bundleIds rs"},
    {"usermanager.SearchServiceRoutingCatalogResponse",
     "1 success b, 2 message s, 3 errorCode s, "
     "4 entries rm:usermanager.ServiceRoutingCatalogEntry, 5 page u32, 6 pageSize u32, "
     "7 total u64, 8 catalogRevision u64, 9 cacheTtlSeconds u32, 10 unchanged b"},
    {"usermanager.ServiceRoutingCatalogEntry",
     "1 id s, 2 slug s, 3 displayName s, 4 aliases rs, 5 category s, 6 provider s, "
     "7 appStoreId s, 8 bundleId s, 9 websiteUrl s, "
     "10 icon m:usermanager.ServiceRoutingIconInfo, 11 popularityRank u32, 12 confidence i32, "
     "13 active b, 14 catalogRevision u64, "
     "15 routeSummary m:usermanager.ServiceRoutingRuleSummary, 16 updatedAtUnix i64"},
    {"usermanager.ServiceRoutingIconInfo",
     "1 url s, 2 cacheKey s, 3 sourceId s, 4 cacheAllowed b"},
    {"usermanager.ServiceRoutingRuleSummary",
     "1 domainRuleCount u32, 2 cidrRuleCount u32, 3 asnRuleCount u32, 4 tagRuleCount u32, "
     "5 coverage e:usermanager.ServiceRoutingCoverage, 6 hasBroadInfrastructureRules b, "
     "7 confidence i32, 8 bundleIdSupported b, 9 fallbackRuleCount u32"},
    {"paymentgateway.PaymentGatewayStatusRequest",
     ""},
    {"paymentgateway.PaymentGatewayStatusResponse",
     "1 success b, 2 service s, 3 message s, 4 errorCode s"},
    {"paymentgateway.GetMyAccountRequest",
     ""},
    {"paymentgateway.GetMyAccountResponse",
     "1 success b, 2 message s, 3 userId s, 4 accountId s, 5 balance s, 8 totalBalance s, "
     "9 errorCode s"},
    {"paymentgateway.ListPaymentMethodsRequest",
     "1 channel s"},
    {"paymentgateway.ListPaymentMethodsResponse",
     "1 success b, 2 message s, 3 methods rm:paymentgateway.PaymentMethodInfo, 4 errorCode s"},
    {"paymentgateway.PaymentMethodInfo",
     "1 provider s, 2 kind s, 3 displayName s, 4 currencies rs, 5 channels rs, 6 active b"},
    {"paymentgateway.InitFiatDepositRequest",
     "1 amountRub s"},
    {"paymentgateway.InitCryptoDepositRequest",
     "1 amountRub s, 2 network s"},
    {"paymentgateway.InitDepositRequest",
     "1 amountRub s, 2 subscriptionId s, 10 fiat m:paymentgateway.FiatDepositData, "
     "11 crypto m:paymentgateway.CryptoDepositData, "
     "12 telegramStars m:paymentgateway.TelegramStarsDepositData, 13 purpose s"},
    {"paymentgateway.FiatDepositData",
     ""},
    {"paymentgateway.CryptoDepositData",
     "1 network s"},
    {"paymentgateway.TelegramStarsDepositData",
     ""},
    {"paymentgateway.InitDepositResponse",
     "1 success b, 2 message s, 3 depositId s, 4 paymentUrl s, 5 qrCode s, 6 errorCode s"},
    {"paymentgateway.ListMyDepositsRequest",
     "1 pageSize u32"},
    {"paymentgateway.ListMyDepositsResponse",
     "1 success b, 2 message s, 3 deposits rm:paymentgateway.DepositInfo, 4 errorCode s"},
    {"paymentgateway.DepositInfo",
     "1 depositId s, 2 provider s, 3 kind s, 4 status s, 5 amountRequestedRub s, "
     "6 amountFinalRub s, 7 paymentUrl s, 8 qrCode s, 9 network s, 10 subscriptionId s, "
     "12 createdAtUnix i64, 13 updatedAtUnix i64"},
    {"paymentgateway.ListMyAccountTransactionsRequest",
     "1 limit u32"},
    {"paymentgateway.ListMyAccountTransactionsResponse",
     "1 success b, 2 message s, 3 transactions rm:paymentgateway.AccountTransactionInfo, "
     "4 errorCode s"},
    {"paymentgateway.AccountTransactionInfo",
     "1 id s, 2 kind s, 3 amountRub s, 4 amountUsd s, 5 provider s, 6 reason s, "
     "7 createdAtUnix i64"},
    {"paymentgateway.ApplyPromoCodeRequest",
     "1 code s, 2 subscriptionId s"},
    {"paymentgateway.ApplyPromoCodeResponse",
     "1 success b, 2 message s, 3 applied b, 4 alreadyRedeemed b, 5 code s, 6 amountRub s, "
     "7 balanceBefore s, 8 balanceAfter s, 9 errorCode s"},
    {"paymentgateway.PaymentGetCardBindingStatusRequest",
     ""},
    {"paymentgateway.PaymentGetCardBindingStatusResponse",
     "1 success b, 2 message s, 3 cardBound b, 4 provider s, 5 maskedDetails s, 6 errorCode s"},
    {"GetClientAppSnapshotRequest",
     "1 locale s, 2 capabilities rs"},
    {"GetClientAppSnapshotResponse",
     "1 success b, 2 message s, 3 errorCode s, 4 profile m:usermanager.GetMeResponse, "
     "5 subscriptions rm:usermanager.SubscriptionInfo, 6 routes rm:XrayRouteOption, "
     "7 quota m:XrayTrafficQuotaState, 8 trafficPackages rm:XrayTrafficPackage, "
     "9 accountDeviceLimitState m:usermanager.DeviceLimitState, "
     "10 subscriptionDeviceLimitState m:XraySubscriptionDeviceLimitState, "
     "11 channelRewardClaimed b, 12 channelRewardStatusAvailable b, 13 autoRenew b?, "
     "14 cardBound b?, 15 trafficAutoTopupEnabled b, 16 snapshotAtUnix i64, "
     "17 schemaVersion u32, 18 warnings rm:ClientAppSnapshotWarning"},
    {"ClientAppSnapshotWarning",
     "1 source s, 2 message s, 3 errorCode s"},
    {"GenerateRouteConnectionConfigRequest",
     "1 countryCode s, 2 city s, 3 mode e:XrayRouteMode, 4 displayName s, 5 expiresAtUnix i64, "
     "6 locale s, 7 clientName s, 8 preferredReliabilityTags rs"},
    {"GenerateRouteConnectionConfigResponse",
     "1 success b, 2 connectionUuid s, 3 proxyUri s, 4 happDeeplink s, "
     "5 display m:XrayRouteDisplayMetadata, 6 route m:XrayRouteInfo, "
     "7 quota m:XrayTrafficQuotaState, 8 message s, 9 errorCode s"},
    {"PurchaseTrafficPackageWithBalanceRequest",
     "1 packageId s, 2 idempotencyKey s"},
    {"PurchaseTrafficPackageWithBalanceResponse",
     "1 success b, 2 message s, 3 package m:XrayTrafficPackage, 4 trafficBalanceBytes u64?, "
     "5 balanceBefore s, 6 balanceAfter s, 7 insufficientFunds b, 8 errorCode s"},
    {"XrayRouteOption",
     "1 route m:XrayRouteInfo, 2 display m:XrayRouteDisplayMetadata, "
     "3 quota m:XrayTrafficQuotaState, 4 connectable b, 5 quotaLimitExceeded b"},
    {"XrayRouteInfo",
     "1 routeId s, 2 countryCode s, 3 city s, 4 mode e:XrayRouteMode, 5 hops rm:XrayRouteHop, "
     "6 reliabilityTags rs, 7 primaryTransport m:XrayTransportProfile"},
    {"XrayRouteHop",
     "1 nodeId s, 2 serverId s, 3 role e:XrayRouteHopRole, 4 order u32, 5 countryCode s, "
     "6 city s"},
    {"XrayRouteDisplayMetadata",
     "1 displayLabel s, 2 countryCode s, 3 countryName s, 4 city s, 5 modeLabel s, "
     "6 expiresAtUnix i64, 7 reliabilityTags rs, 8 quotaLimitExceeded b"},
    {"XrayTransportProfile",
     "1 profileId s, 2 kind e:XrayTransportKind, 3 host s, 4 port u32, 5 sni s, 6 fingerprint s, "
     "7 publicKey s, 8 shortId s, 9 path s, 10 serviceName s, 11 alpn rs, 12 reliabilityTags rs"},
    {"XrayTrafficQuotaState",
     "1 status e:XrayQuotaStatus, 2 balanceBytes u64, 3 usedBytes u64, 4 totalBytes u64, "
     "5 warningThresholdBytes u64, 6 trafficAutoTopupEnabled b, 7 quotaLimitExceeded b, "
     "8 message s"},
    {"XrayTrafficPackage",
     "1 packageId s, 2 displayName s, 3 purchasedGb u64, 4 giftGb u64, 5 creditedGb u64, "
     "6 creditedBytes u64, 7 priceRub i64, 8 active b"},
    {"XraySubscriptionDeviceLimitState",
     "1 includedLimit i32, 2 paidExtraSeats i32, 3 effectiveLimit i32, 4 activeDeviceCount i32, "
     "5 extraSeatPriceRub s, 6 devices rm:XraySubscriptionDeviceInfo, 7 enabledDeviceCount i32, "
     "8 blockedDeviceCount i32"},
    {"XraySubscriptionDeviceInfo",
     "1 deviceId s, 2 source s, 3 clientName s, 4 clientIp s, 5 active b, 6 blocked b, "
     "7 firstSeenAtUnix i64, 8 lastSeenAtUnix i64, 9 lastLimitExceededAtUnix i64"},
    {"GetServersListRequest",
     "1 countryCode s, 2 mode e:XrayServerRouteMode"},
    {"GetServersListResponse",
     "1 servers rm:ServerInfo, 2 routes rm:RouteOptionInfo"},
    {"ServerInfo",
     "1 id u32, 2 ip s, 3 port s, 4 location s, 5 pro b, 6 connectionCount u32, "
     "7 country e:XrayServerCountry, 8 city e:XrayServerCity, 9 nodeId s, 10 logicalServerId s, "
     "11 mode e:XrayServerRouteMode, 12 billable b, 13 connectable b, 14 quotaLimitExceeded b, "
     "15 reliabilityTags rs, 16 displayLabel s, 17 health e:XrayServerHealth"},
    {"RouteOptionInfo",
     "1 routeId s, 2 countryCode s, 3 countryName s, 4 city s, 5 mode e:XrayServerRouteMode, "
     "6 serverIds rs, 7 reliabilityTags rs, 8 connectable b, 9 quotaLimitExceeded b, "
     "10 displayLabel s"},
};
// One row for each enum of the three schema files; SchemaHoldsNoMessageOrEnumOutsideTheTable
// compares the set of names in both directions. The last number in a row matters to the wire tests
// as well: they pick the next free or a higher number to stand for a value the schema does not
// list, so adding a value here can turn such a test's input into a listed one.
const EnumRow kEnums[] = {
    {"usermanager.ProtoAuthMethod",
     "AUTH_METHOD_UNSPECIFIED 0, AUTH_METHOD_EMAIL_CODE 1, AUTH_METHOD_LOGIN_PASSWORD 2, "
     "AUTH_METHOD_SEED_PHRASE 3, AUTH_METHOD_TELEGRAM 4, AUTH_METHOD_SSO 5"},
    {"usermanager.TelegramAuthChallengeStatus",
     "TELEGRAM_AUTH_CHALLENGE_STATUS_UNSPECIFIED 0, TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING 1, "
     "TELEGRAM_AUTH_CHALLENGE_STATUS_CONFIRMED 2, TELEGRAM_AUTH_CHALLENGE_STATUS_CONSUMED 3, "
     "TELEGRAM_AUTH_CHALLENGE_STATUS_EXPIRED 4, TELEGRAM_AUTH_CHALLENGE_STATUS_CANCELED 5"},
    {"usermanager.ClientVersionPolicyDecision",
     "CLIENT_VERSION_POLICY_DECISION_UNSPECIFIED 0, CLIENT_VERSION_POLICY_DECISION_SUPPORTED 1, "
     "CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE 2, "
     "CLIENT_VERSION_POLICY_DECISION_UPDATE_REQUIRED 3, "
     "CLIENT_VERSION_POLICY_DECISION_BLOCKED 4"},
    {"usermanager.ClientVersionPolicySeverity",
     "CLIENT_VERSION_POLICY_SEVERITY_UNSPECIFIED 0, CLIENT_VERSION_POLICY_SEVERITY_INFO 1, "
     "CLIENT_VERSION_POLICY_SEVERITY_WARNING 2, CLIENT_VERSION_POLICY_SEVERITY_REQUIRED 3, "
     "CLIENT_VERSION_POLICY_SEVERITY_CRITICAL 4"},
    {"usermanager.ServiceRoutingCoverage",
     "SERVICE_ROUTING_COVERAGE_UNSPECIFIED 0, SERVICE_ROUTING_COVERAGE_EXACT 1, "
     "SERVICE_ROUTING_COVERAGE_PARTIAL 2, SERVICE_ROUTING_COVERAGE_BROAD 3, "
     "SERVICE_ROUTING_COVERAGE_UNSUPPORTED 4"},
    {"XrayRouteMode",
     "XRAY_ROUTE_MODE_UNSPECIFIED 0, XRAY_ROUTE_MODE_STANDARD 1, XRAY_ROUTE_MODE_ZAVRO_5G 2, "
     "XRAY_ROUTE_MODE_GAMING 3"},
    {"XrayRouteHopRole",
     "XRAY_ROUTE_HOP_ROLE_UNSPECIFIED 0, XRAY_ROUTE_HOP_ROLE_ENTRY 1, "
     "XRAY_ROUTE_HOP_ROLE_TRANSIT 2, XRAY_ROUTE_HOP_ROLE_EXIT 3"},
    {"XrayTransportKind",
     "XRAY_TRANSPORT_KIND_UNSPECIFIED 0, XRAY_TRANSPORT_KIND_VLESS_REALITY_TCP_XTLS 1, "
     "XRAY_TRANSPORT_KIND_VLESS_WS_TLS 2, XRAY_TRANSPORT_KIND_VLESS_GRPC_REALITY 3, "
     "XRAY_TRANSPORT_KIND_VLESS_SNI_REALITY 4, XRAY_TRANSPORT_KIND_SHADOWSOCKS 5, "
     "XRAY_TRANSPORT_KIND_VLESS_REALITY_XHTTP_XTLS 6"},
    {"XrayQuotaStatus",
     "XRAY_QUOTA_STATUS_UNSPECIFIED 0, XRAY_QUOTA_STATUS_AVAILABLE 1, XRAY_QUOTA_STATUS_LOW 2, "
     "XRAY_QUOTA_STATUS_EXHAUSTED 3, XRAY_QUOTA_STATUS_NOT_BILLABLE 4"},
    {"XrayServerRouteMode",
     "XRAY_SERVER_ROUTE_MODE_UNSPECIFIED 0, XRAY_SERVER_ROUTE_MODE_STANDARD 1, "
     "XRAY_SERVER_ROUTE_MODE_ZAVRO_5G 2, XRAY_SERVER_ROUTE_MODE_GAMING 3"},
    {"XrayServerHealth",
     "XRAY_SERVER_HEALTH_UNSPECIFIED 0, XRAY_SERVER_HEALTH_HEALTHY 1, "
     "XRAY_SERVER_HEALTH_DEGRADED 2, XRAY_SERVER_HEALTH_DISABLED 3, "
     "XRAY_SERVER_HEALTH_UNAVAILABLE 4"},
    {"XrayServerCountry",
     "XRAY_SERVER_COUNTRY_UNSPECIFIED 0, XRAY_SERVER_COUNTRY_RUSSIA 1, "
     "XRAY_SERVER_COUNTRY_GERMANY 2"},
    {"XrayServerCity",
     "XRAY_SERVER_CITY_UNSPECIFIED 0, XRAY_SERVER_CITY_MOSCOW 1, XRAY_SERVER_CITY_FRANKFURT 2"},
};
// path, request, response
const char* const kRpcs[][3] = {
    {"/usermanager.UserManager/Authenticate",
     "usermanager.AuthenticateRequest", "usermanager.AuthenticateResponse"},
    {"/usermanager.UserManager/CancelExtraDeviceSeat",
     "usermanager.CancelExtraDeviceSeatRequest", "usermanager.CancelExtraDeviceSeatResponse"},
    {"/usermanager.UserManager/CancelTelegramAuthChallenge",
     "usermanager.CancelTelegramAuthChallengeRequest",
     "usermanager.CancelTelegramAuthChallengeResponse"},
    {"/usermanager.UserManager/ClaimChannelSubscriptionReward",
     "usermanager.ClaimChannelSubscriptionRewardRequest",
     "usermanager.ClaimChannelSubscriptionRewardResponse"},
    {"/usermanager.UserManager/ConfirmAccountEmailLink",
     "usermanager.ConfirmAccountEmailLinkRequest", "usermanager.ConfirmAccountEmailLinkResponse"},
    {"/usermanager.UserManager/CreateBugReport",
     "usermanager.CreateBugReportRequest", "usermanager.CreateBugReportResponse"},
    {"/usermanager.UserManager/CreateSupportTelegramLink",
     "usermanager.CreateSupportTelegramLinkRequest",
     "usermanager.CreateSupportTelegramLinkResponse"},
    {"/usermanager.UserManager/CreateTelegramAuthChallenge",
     "usermanager.CreateTelegramAuthChallengeRequest",
     "usermanager.CreateTelegramAuthChallengeResponse"},
    {"/usermanager.UserManager/ExchangeTelegramAuthChallenge",
     "usermanager.ExchangeTelegramAuthChallengeRequest", "usermanager.AuthenticateResponse"},
    {"/usermanager.UserManager/GetAutoRenewStatus",
     "usermanager.GetAutoRenewStatusRequest", "usermanager.GetAutoRenewStatusResponse"},
    {"/usermanager.UserManager/GetChannelSubscriptionRewardStatus",
     "usermanager.GetChannelSubscriptionRewardStatusRequest",
     "usermanager.GetChannelSubscriptionRewardStatusResponse"},
    {"/usermanager.UserManager/GetClientVersionPolicy",
     "usermanager.GetClientVersionPolicyRequest", "usermanager.GetClientVersionPolicyResponse"},
    {"/usermanager.UserManager/GetDiagnosticProbeManifest",
     "usermanager.GetDiagnosticProbeManifestRequest",
     "usermanager.GetDiagnosticProbeManifestResponse"},
    {"/usermanager.UserManager/GetMe", "usermanager.GetMeRequest", "usermanager.GetMeResponse"},
    {"/usermanager.UserManager/GetReferralInfo",
     "usermanager.GetReferralInfoRequest", "usermanager.GetReferralInfoResponse"},
    {"/usermanager.UserManager/GetSelfInfo",
     "usermanager.GetSelfInfoRequest", "usermanager.GetSelfInfoResponse"},
    {"/usermanager.UserManager/GetSupportInfo",
     "usermanager.GetSupportInfoRequest", "usermanager.GetSupportInfoResponse"},
    {"/usermanager.UserManager/GetTelegramAuthChallenge",
     "usermanager.GetTelegramAuthChallengeRequest", "usermanager.GetTelegramAuthChallengeResponse"},
    {"/usermanager.UserManager/GetTrafficAutoTopUpStatus",
     "usermanager.GetTrafficAutoTopUpStatusRequest",
     "usermanager.GetTrafficAutoTopUpStatusResponse"},
    {"/usermanager.UserManager/LinkTelegramAccount",
     "usermanager.LinkTelegramAccountRequest", "usermanager.LinkTelegramAccountResponse"},
    {"/usermanager.UserManager/ListAccountDevices",
     "usermanager.ListAccountDevicesRequest", "usermanager.ListAccountDevicesResponse"},
    {"/usermanager.UserManager/ListSubscriptions",
     "usermanager.ListSubscriptionsRequest", "usermanager.ListSubscriptionsResponse"},
    {"/usermanager.UserManager/PurchaseExtraDeviceSeat",
     "usermanager.PurchaseExtraDeviceSeatRequest", "usermanager.PurchaseExtraDeviceSeatResponse"},
    {"/usermanager.UserManager/PurchaseSubscriptionWithBalance",
     "usermanager.PurchaseSubscriptionWithBalanceRequest",
     "usermanager.PurchaseSubscriptionWithBalanceResponse"},
    {"/usermanager.UserManager/RefreshToken",
     "usermanager.RefreshTokenRequest", "usermanager.RefreshTokenResponse"},
    {"/usermanager.UserManager/RemoveAccountDevice",
     "usermanager.RemoveAccountDeviceRequest", "usermanager.RemoveAccountDeviceResponse"},
    {"/usermanager.UserManager/RequestAccountEmailLinkCode",
     "usermanager.RequestAccountEmailLinkCodeRequest",
     "usermanager.RequestAccountEmailLinkCodeResponse"},
    {"/usermanager.UserManager/RequestEmailCode",
     "usermanager.RequestEmailCodeRequest", "usermanager.RequestEmailCodeResponse"},
    {"/usermanager.UserManager/ResolveDeviceLimit",
     "usermanager.ResolveDeviceLimitRequest", "usermanager.AuthenticateResponse"},
    {"/usermanager.UserManager/SearchServiceRoutingCatalog",
     "usermanager.SearchServiceRoutingCatalogRequest",
     "usermanager.SearchServiceRoutingCatalogResponse"},
    {"/usermanager.UserManager/SetAccountLoginPassword",
     "usermanager.SetAccountLoginPasswordRequest", "usermanager.SetAccountLoginPasswordResponse"},
    {"/usermanager.UserManager/SetAutoRenew",
     "usermanager.SetAutoRenewRequest", "usermanager.SetAutoRenewResponse"},
    {"/usermanager.UserManager/SetTrafficAutoTopUp",
     "usermanager.SetTrafficAutoTopUpRequest", "usermanager.SetTrafficAutoTopUpResponse"},
    {"/usermanager.UserManager/UploadDiagnosticReport",
     "usermanager.UploadDiagnosticReportRequest", "usermanager.UploadDiagnosticReportResponse"},
    {"/paymentgateway.PaymentGateway/ApplyPromoCode",
     "paymentgateway.ApplyPromoCodeRequest", "paymentgateway.ApplyPromoCodeResponse"},
    {"/paymentgateway.PaymentGateway/GetCardBindingStatus",
     "paymentgateway.PaymentGetCardBindingStatusRequest",
     "paymentgateway.PaymentGetCardBindingStatusResponse"},
    {"/paymentgateway.PaymentGateway/GetMyAccount",
     "paymentgateway.GetMyAccountRequest", "paymentgateway.GetMyAccountResponse"},
    {"/paymentgateway.PaymentGateway/GetStatus",
     "paymentgateway.PaymentGatewayStatusRequest", "paymentgateway.PaymentGatewayStatusResponse"},
    {"/paymentgateway.PaymentGateway/InitCryptoDeposit",
     "paymentgateway.InitCryptoDepositRequest", "paymentgateway.InitDepositResponse"},
    {"/paymentgateway.PaymentGateway/InitDeposit",
     "paymentgateway.InitDepositRequest", "paymentgateway.InitDepositResponse"},
    {"/paymentgateway.PaymentGateway/InitFiatDeposit",
     "paymentgateway.InitFiatDepositRequest", "paymentgateway.InitDepositResponse"},
    {"/paymentgateway.PaymentGateway/ListMyAccountTransactions",
     "paymentgateway.ListMyAccountTransactionsRequest",
     "paymentgateway.ListMyAccountTransactionsResponse"},
    {"/paymentgateway.PaymentGateway/ListMyDeposits",
     "paymentgateway.ListMyDepositsRequest", "paymentgateway.ListMyDepositsResponse"},
    {"/paymentgateway.PaymentGateway/ListPaymentMethods",
     "paymentgateway.ListPaymentMethodsRequest", "paymentgateway.ListPaymentMethodsResponse"},
    {"/XrayManager/GenerateRouteConnectionConfig",
     "GenerateRouteConnectionConfigRequest", "GenerateRouteConnectionConfigResponse"},
    {"/XrayManager/GetClientAppSnapshot",
     "GetClientAppSnapshotRequest", "GetClientAppSnapshotResponse"},
    {"/XrayManager/PurchaseTrafficPackageWithBalance",
     "PurchaseTrafficPackageWithBalanceRequest", "PurchaseTrafficPackageWithBalanceResponse"},
    {"/XrayServer/GetServersList", "GetServersListRequest", "GetServersListResponse"},
};
// clang-format on

std::vector<std::string> splitList(const std::string& text) {
    // Cuts at commas and drops the spaces in front of each item, so "1 email s, 2 code s" gives
    // {"1 email s", "2 code s"}. Spaces inside an item separate its number, name and kind and are
    // kept; trailing spaces are kept as well and would make a comparison fail.
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string item;
    // An empty text yields no item at all, so the row of a message without fields becomes an empty
    // list and equals the empty list built from its descriptor.
    while (std::getline(in, item, ',')) {
        const auto start = item.find_first_not_of(' ');
        // An item made only of spaces has no first non-space character and is skipped. The check
        // has to come before substr, which throws when its start lies past the end of the string.
        if (start != std::string::npos) out.push_back(item.substr(start));
    }
    // The result keeps the order of the text and any repeated items, so a field listed twice in a
    // row shows up as a difference.
    return out;
}

// The kind of a generated field in the table's notation.
std::string kindOf(const FieldDescriptor* f) {
    // This has to be asked before the switch. In a descriptor a map field is a repeated field of a
    // generated entry message, so the TYPE_MESSAGE case would report attrs as "rm:" and the
    // entry's name instead of "map".
    if (f->is_map()) {
        // The entry message that the schema compiler generates for a map has exactly two fields,
        // the key and then the value, which is why indexes 0 and 1 can be read without a count
        // check.
        const auto* entry = f->message_type();
        // The table's "map" stands only for string to string. Types and field numbers are both
        // checked, because MapsTakeLaterPairsAndListsKeepOrder builds its pairs by hand with the
        // key as field 1 and the value as field 2.
        const bool stringPair = entry->field(0)->type() == FieldDescriptor::TYPE_STRING &&
                                entry->field(1)->type() == FieldDescriptor::TYPE_STRING &&
                                entry->field(0)->number() == 1 && entry->field(1)->number() == 2;
        // "map?" appears in no row, so a map with other key or value types makes the field
        // comparison fail and shows the reason in the output. Its question mark has nothing to do
        // with explicit presence.
        return stringPair ? "map" : "map?";
    }
    // Built in three steps: the base kind from the switch, then a "repeated " prefix for lists the
    // notation has no short form for, then a "?" suffix for explicit presence.
    std::string k;
    // Switches on the declared type, not on the C++ type. The C++ type is the same for string and
    // bytes, so it could not tell "s" from "by", and it would also hide a change from int32 to
    // sint32, which are encoded differently.
    switch (f->type()) {
        case FieldDescriptor::TYPE_STRING:
            // Strings have their own list notation, "rs", so they are left out of the "repeated "
            // prefix further down.
            k = f->is_repeated() ? "rs" : "s";
            break;
        case FieldDescriptor::TYPE_BOOL:
            k = "b";
            break;
        case FieldDescriptor::TYPE_INT64:
            k = "i64";
            break;
        case FieldDescriptor::TYPE_UINT64:
            k = "u64";
            break;
        case FieldDescriptor::TYPE_INT32:
            k = "i32";
            break;
        case FieldDescriptor::TYPE_UINT32:
            k = "u32";
            break;
        case FieldDescriptor::TYPE_BYTES:
            k = "by";
            break;
        case FieldDescriptor::TYPE_ENUM:
            // The enum's full name is part of the kind, so a field moved from one enum to another
            // fails even when both have the same numbers. XrayRouteMode and XrayServerRouteMode
            // are such a pair: both run from 0 to 3.
            k = "e:" + f->enum_type()->full_name();
            break;
        case FieldDescriptor::TYPE_MESSAGE:
            // Messages have their own list notation as well. A list of DeviceLimitState would be
            // "rm:usermanager.DeviceLimitState" and a single one "m:usermanager.DeviceLimitState",
            // so a change between the two is seen.
            k = (f->is_repeated() ? "rm:" : "m:") + f->message_type()->full_name();
            break;
        default:
            // Types outside the table's notation, such as double or fixed64, get a text that no
            // row contains. The field then fails its comparison with the type's name in the
            // message, so a new scalar type needs both a case here and an entry in the notation.
            k = std::string("unexpected ") + f->type_name();
    }
    // Lists of the remaining types, for example a repeated uint32, come out as "repeated u32". No
    // row uses that form, so such a field is reported as a mismatch until the table is given one.
    if (f->is_repeated() && f->type() != FieldDescriptor::TYPE_STRING &&
        f->type() != FieldDescriptor::TYPE_MESSAGE) {
        k = "repeated " + k;
    }
    // True only when the schema writes the optional keyword, which is how a proto3 scalar gets
    // explicit presence. Message fields have presence without the keyword and so carry no mark: in
    // GetMeResponse planMode is "s?" while deviceLimitState is plain "m:".
    if (f->has_optional_keyword()) k += "?";
    return k;
}

// The names under which the files are registered in the pool. They must match the registered path
// letter for letter. A wrong entry would pass the first half of the load test, where the lookup is
// expected to find nothing, and fail in the second half.
const char* const kSchemaFiles[] = {"app/api/proto/usermanager.proto",
                                    "app/api/proto/paymentgateway.proto",
                                    "app/api/proto/xray.proto"};

// The generated pool with the backend's schemas in it: they join it when one of their messages
// is first used (xray's brings usermanager's, which it imports), not when the module loads.
const DescriptorPool* schemaPool() {
    // The call is made for its side effect and the descriptor it returns is dropped. Repeating it
    // does no harm, so each test can ask for the pool itself and also passes when it is run alone
    // through a filter.
    XrayRouteOption::descriptor();
    // The payment schema is not among the imports that the line above brings in, so it needs a
    // first use of its own. Without it, every lookup of a paymentgateway name could depend on
    // which test ran earlier.
    paymentgateway::PaymentGatewayStatusRequest::descriptor();
    // The pool belongs to the protobuf library and lives as long as the program, so callers keep
    // the plain pointer and do not free it. The descriptors found through it last just as long.
    return DescriptorPool::generated_pool();
}

// First in this program, so that no earlier test has used a message yet. Parsing the schemas
// at load took about a tenth of a start's instructions.
TEST(SchemaTable, SchemasJoinThePoolAtTheirFirstUseNotAtLoad) {
    // Asks generated_pool() directly, because going through schemaPool() would itself bring the
    // schemas in. Joining cannot be undone within a process, so this loop has to finish before the
    // next one starts, and the test cannot pass a second time in the same run, as with
    // --gtest_repeat.
    for (const char* file : kSchemaFiles)
        EXPECT_EQ(DescriptorPool::generated_pool()->FindFileByName(file), nullptr) << file;
    // Shows that the nulls above came from the schemas not having joined yet and not from wrong
    // file names: the same three names are found once schemaPool() has run.
    for (const char* file : kSchemaFiles) EXPECT_NE(schemaPool()->FindFileByName(file), nullptr);
}

// Rebuilds each row's list from the live descriptor and compares the two as whole ordered lists. A
// new, removed, renumbered, renamed, retyped or moved field therefore fails, and the trace names
// the message. This covers the messages in the table; the next test covers those that are missing
// from it.
TEST(SchemaTable, EveryMessageMatchesItsTableFieldByField) {
    const DescriptorPool* pool = schemaPool();
    for (const MessageRow& row : kMessages) {
        SCOPED_TRACE(row.name);
        const Descriptor* d = pool->FindMessageTypeByName(row.name);
        // A fatal check, because the descriptor is dereferenced right after it. It leaves the
        // whole test, so the rows after a missing message are not compared in that run, whereas a
        // differing field list lets the loop go on.
        ASSERT_NE(d, nullptr);
        std::vector<std::string> expected = splitList(row.fields);
        std::vector<std::string> actual;
        // Fields are visited in the order the schema declares them, which need not be the order of
        // their numbers. Moving a declaration without renumbering it leaves the wire format alone
        // but still fails here.
        for (int i = 0; i < d->field_count(); ++i) {
            const FieldDescriptor* f = d->field(i);
            // Uses the JSON name, so the table is written in camel case: the field behind
            // traffic_balance_bytes() is listed as trafficBalanceBytes. For that field the parts
            // are "33", "trafficBalanceBytes" and "u64?", joined by single spaces into "33
            // trafficBalanceBytes u64?".
            actual.push_back(std::to_string(f->number()) + " " + f->json_name() + " " + kindOf(f));
        }
        EXPECT_EQ(actual, expected);
    }
}

// Closes the gap left by the row-by-row test, which cannot notice a message or enum that has no
// row. It walks the three files themselves, collects the names and compares them with the table as
// sets, so a name missing on either side fails.
TEST(SchemaTable, SchemaHoldsNoMessageOrEnumOutsideTheTable) {
    const DescriptorPool* pool = schemaPool();
    std::set<std::string> messages, enums;
    for (const char* file : kSchemaFiles) {
        const auto* fd = pool->FindFileByName(file);
        // Fatal, since the file descriptor is read on the next line and in both loops.
        ASSERT_NE(fd, nullptr) << file;
        // The wire tests rest on proto3 behaviour: plain scalars at zero are not sent, and an enum
        // field accepts numbers that the schema does not list. A file with another syntax would
        // change both.
        EXPECT_EQ(fd->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
        for (int i = 0; i < fd->message_type_count(); ++i) {
            const Descriptor* d = fd->message_type(i);
            // Only top-level messages enter the set. The nested ones are checked separately below
            // and are not expected in the table.
            messages.insert(d->full_name());
            for (int j = 0; j < d->nested_type_count(); ++j) {
                // The only nested types allowed are the entry messages generated for map fields,
                // such as the one behind attrs. A nested message written by hand would not reach
                // the set above, so it has to be refused here or it would go unnoticed.
                EXPECT_TRUE(d->nested_type(j)->options().map_entry()) << d->full_name();
            }
            // Nested enums are refused for the same reason: the loop below sees only enums
            // declared at the top level of a file.
            EXPECT_EQ(d->enum_type_count(), 0) << d->full_name();
        }
        for (int i = 0; i < fd->enum_type_count(); ++i) enums.insert(fd->enum_type(i)->full_name());
    }
    // Sets ignore order and repetition, so the rows can be arranged freely, but a row entered
    // twice does not fail here either.
    std::set<std::string> tableMessages, tableEnums;
    for (const MessageRow& row : kMessages) tableMessages.insert(row.name);
    for (const EnumRow& row : kEnums) tableEnums.insert(row.name);
    EXPECT_EQ(messages, tableMessages);
    EXPECT_EQ(enums, tableEnums);
    // Comparing the sets shows only that schema and table agree. The fixed counts also catch a
    // message or enum dropped from both at once, so a deliberate addition needs three edits: the
    // schema, the table and this number.
    EXPECT_EQ(tableMessages.size(), 122u);
    EXPECT_EQ(tableEnums.size(), 13u);
}

// Works on the table's text alone and does not look at a descriptor. It is a checksum over the
// rows: the field test ties the rows to the schema, and these totals catch a kind changed in both
// places together. Adding a field means raising one of the totals.
TEST(SchemaTable, FieldKindTotalsMatchTheConventions) {
    std::map<std::string, int> totals;
    for (const MessageRow& row : kMessages) {
        for (const std::string& field : splitList(row.fields)) {
            // The kind is whatever follows the last space. Names and kinds contain no spaces, so
            // "10 planMode s?" gives "s?" and "6 devices rm:usermanager.AccountDeviceInfo" gives
            // "rm:usermanager.AccountDeviceInfo".
            std::string kind = field.substr(field.rfind(' ') + 1);
            // Presence is not counted apart, so "s?" is added to "s". Calling back() needs a kind
            // that is not empty, which holds as long as no entry ends in a space.
            if (kind.back() == '?') kind.pop_back();
            // Cuts the type name off, so "rm:usermanager.AccountDeviceInfo" counts as "rm". For a
            // kind without a colon find returns npos, and substr(0, npos) keeps the whole string.
            kind = kind.substr(0, kind.find(':'));
            // A kind seen for the first time starts at zero in the map. A mistyped kind in a row
            // therefore becomes a key of its own and breaks the comparison, as well as leaving the
            // right total one short.
            ++totals[kind];
        }
    }
    // The totals add up to 689 fields. The small ones can be checked by eye: the four maps are
    // attrs in two responses and metadata in two diagnostic messages, and the single "by" is
    // reportJson.
    const std::map<std::string, int> expected = {{"s", 372},  {"b", 111},  {"i64", 50}, {"u64", 27},
                                                 {"i32", 25}, {"u32", 21}, {"e", 18},   {"m", 24},
                                                 {"rm", 19},  {"rs", 17},  {"map", 4},  {"by", 1}};
    EXPECT_EQ(totals, expected);
}

// Compares each enum's values as an ordered list of names and numbers. Renumbering a value would
// make old and new peers read the same bytes differently, and the generated constants used in the
// wire tests would shift with it.
TEST(SchemaTable, EveryEnumValueMatches) {
    const DescriptorPool* pool = schemaPool();
    for (const EnumRow& row : kEnums) {
        SCOPED_TRACE(row.name);
        const auto* e = pool->FindEnumTypeByName(row.name);
        ASSERT_NE(e, nullptr);
        std::vector<std::string> actual;
        for (int i = 0; i < e->value_count(); ++i) {
            // The descriptor's name() is the short value name, so the entry reads
            // "XRAY_QUOTA_STATUS_LOW 2" with no enum or package in front, matching the table.
            actual.push_back(e->value(i)->name() + " " + std::to_string(e->value(i)->number()));
        }
        EXPECT_EQ(actual, splitList(row.values));
    }
}

// Numbers skipped in a message have to be declared reserved, so that a later field cannot take one
// and be confused with data written under an older meaning. The same loop checks that
// InitDepositRequest is the only message with a real oneof, and the end of the test pins that
// oneof's members.
TEST(SchemaTable, GapsAreReservedAndTheOneOfGroupsDepositKinds) {
    const DescriptorPool* pool = schemaPool();
    // The expected reserved numbers, which are the holes in the rows above: GetMyAccountResponse
    // goes from 5 to 8, so 6 and 7 are listed. Only messages with reserved numbers appear; giving
    // a listed number to a field again means changing this map as well as the schema.
    const std::map<std::string, std::set<int>> gaps = {
        {"paymentgateway.InitDepositRequest", {3, 4, 5, 6, 7, 8, 9}},
        {"paymentgateway.DepositInfo", {11}},
        {"paymentgateway.GetMyAccountResponse", {6, 7}},
        {"usermanager.CreateTelegramAuthChallengeResponse", {5}},
        {"usermanager.GetTelegramAuthChallengeResponse", {5}},
        {"usermanager.GetMeResponse", {6, 13, 14}},
    };
    for (const MessageRow& row : kMessages) {
        const Descriptor* d = pool->FindMessageTypeByName(row.name);
        ASSERT_NE(d, nullptr);
        // Collected as single numbers, so it does not matter whether the schema writes "3 to 9" as
        // one range or as several entries.
        std::set<int> reserved;
        for (int i = 0; i < d->reserved_range_count(); ++i) {
            // The end of a message's reserved range is exclusive in the descriptor. The numbers 3
            // to 9 are held as start 3 and end 10, so the loop stops before 10, the number of the
            // first deposit kind.
            for (int n = d->reserved_range(i)->start; n < d->reserved_range(i)->end; ++n) {
                reserved.insert(n);
            }
        }
        auto it = gaps.find(row.name);
        // Messages that are not in the map must reserve nothing. Without the empty set as the
        // default, a new reserved number in one of them would pass unseen.
        EXPECT_EQ(reserved, it == gaps.end() ? std::set<int>{} : it->second) << row.name;
        // Counts only oneofs written in the schema. Each proto3 optional scalar is wrapped in a
        // synthetic oneof of its own, so the plain count would be above zero for GetMeResponse and
        // every other message with a "?" field.
        const int realOneofs = d->real_oneof_decl_count();
        // row.name is a C string, so one side is made a std::string to compare the characters; two
        // plain pointers would be compared by address.
        EXPECT_EQ(realOneofs, row.name == std::string("paymentgateway.InitDepositRequest") ? 1 : 0)
            << row.name;
    }
    // Index 0 is the written oneof, since the descriptor places real oneofs before synthetic ones.
    const auto* oneof =
        pool->FindMessageTypeByName("paymentgateway.InitDepositRequest")->oneof_decl(0);
    // Fatal because the three lines below index the members by position. The numbers 10, 11 and 12
    // are fiat, crypto and telegramStars in the table; purpose, number 13, stays outside the group
    // and can be sent with any of them.
    ASSERT_EQ(oneof->field_count(), 3);
    EXPECT_EQ(oneof->field(0)->number(), 10);
    EXPECT_EQ(oneof->field(1)->number(), 11);
    EXPECT_EQ(oneof->field(2)->number(), 12);
}

// Checks the catalogue three ways: every Rpc value can be found again through its path, every path
// in kRpcs leads to the right message types in both the catalogue and the schema's services, and
// the call settings match a sample of RPCs plus totals over all of them.
TEST(RpcCatalogue, PathsTypesModesAndDeadlinesOfAll48Rpcs) {
    // With equal sizes and distinct paths in kRpcs, finding every row below means that the
    // catalogue has no RPC the table lacks. It is fatal because the rest of the test relies on the
    // two lists covering each other.
    ASSERT_EQ(std::size(kRpcs), static_cast<size_t>(kRpcCount));
    std::set<std::string> paths;
    // The Rpc values are taken to run from 0 to kRpcCount - 1 without holes, as the cast turns
    // each index into one.
    for (int i = 0; i < kRpcCount; ++i) {
        const RpcDescriptor& rpc = rpcDescriptor(static_cast<Rpc>(i));
        paths.insert(rpc.path);
        // Compares addresses, not contents: the lookup has to return the catalogue's own entry. If
        // two RPCs had the same path, the lookup could return only one of them and the check would
        // fail for the other.
        EXPECT_EQ(findRpcByPath(rpc.path), &rpc);
    }
    for (const auto& row : kRpcs) {
        SCOPED_TRACE(row[0]);
        const RpcDescriptor* rpc = findRpcByPath(row[0]);
        ASSERT_NE(rpc, nullptr);
        // The prototypes are message objects, so their descriptors tell which type the catalogue
        // would use for the call. The response type does not always follow from the RPC's name:
        // ResolveDeviceLimit and ExchangeTelegramAuthChallenge both answer with
        // AuthenticateResponse.
        EXPECT_EQ(rpc->requestPrototype->GetDescriptor()->full_name(), row[1]);
        EXPECT_EQ(rpc->responsePrototype->GetDescriptor()->full_name(), row[2]);
        // The schema's own service declaration agrees with the catalogue.
        const std::string service(backendServiceName(rpc->service));
        // Goes through schemaPool() so that the service declarations are present even if this test
        // is the only one run. A service is looked up by its full name, which for XrayManager and
        // XrayServer has no package.
        const auto* sd = schemaPool()->FindServiceByName(service);
        ASSERT_NE(sd, nullptr);
        // FindMethodByName wants the bare method name, so this also ties the catalogue's name to
        // the last part of the path. GetCardBindingStatus is a case where names differ: its
        // messages start with PaymentGetCardBindingStatus, and only the method has the short form.
        const auto* method = sd->FindMethodByName(rpc->name);
        ASSERT_NE(method, nullptr);
        EXPECT_EQ(method->input_type()->full_name(), row[1]);
        EXPECT_EQ(method->output_type()->full_name(), row[2]);
        // Every RPC in the table is one request and one response. Turning a method into a stream
        // would leave its path and message types as they are, so it has to be checked on its own.
        EXPECT_FALSE(method->client_streaming() || method->server_streaming());
    }
    // A set drops repeats, so 48 here means that all the paths are different and also pins the
    // number of RPCs, which the size check at the top only compares between two lists.
    EXPECT_EQ(paths.size(), 48u);
    // An unknown method on a known service gives null and not a neighbouring entry or a default,
    // so callers can test the result.
    EXPECT_EQ(findRpcByPath("/usermanager.UserManager/Nope"), nullptr);

    using namespace std::chrono_literals;
    // One row of expected call settings. The deadline is in milliseconds, so the seconds in the
    // rows convert without loss: 15s is compared as 15000 ms.
    struct Expect {
        Rpc rpc;
        CallMode mode;
        VersionGate gate;
        std::chrono::milliseconds deadline;
    };
    // A sample and not the full catalogue, covering every call mode, both gate values and each of
    // the deadlines listed. The totals below cover the mode of the remaining RPCs; their gates and
    // deadlines are not compared in this test.
    const Expect expected[] = {
        {Rpc::GetMe, CallMode::Authorised, VersionGate::Guarded, 10s},
        {Rpc::UploadDiagnosticReport, CallMode::Authorised, VersionGate::Guarded, 15s},
        {Rpc::PurchaseExtraDeviceSeat, CallMode::Authorised, VersionGate::Guarded, 15s},
        {Rpc::Authenticate, CallMode::ClientMetadata, VersionGate::Guarded, 10s},
        {Rpc::RefreshToken, CallMode::ClientMetadata, VersionGate::Unguarded, 0s},
        {Rpc::GetClientVersionPolicy, CallMode::Plain, VersionGate::Unguarded, 8s},
        {Rpc::GetSupportInfo, CallMode::Locale, VersionGate::Unguarded, 8s},
        {Rpc::InitDeposit, CallMode::Authorised, VersionGate::Guarded, 15s},
        {Rpc::GetStatus, CallMode::Plain, VersionGate::Unguarded, 10s},
        {Rpc::PurchaseTrafficPackageWithBalance, CallMode::Authorised, VersionGate::Guarded, 10s},
        {Rpc::GenerateRouteConnectionConfig, CallMode::Authorised, VersionGate::Guarded, 10s},
        {Rpc::GetServersList, CallMode::Authorised, VersionGate::Guarded, 8s},
    };
    for (const Expect& e : expected) {
        const RpcDescriptor& rpc = rpcDescriptor(e.rpc);
        SCOPED_TRACE(rpc.path);
        EXPECT_EQ(rpc.mode, e.mode);
        EXPECT_EQ(rpc.versionGate, e.gate);
        EXPECT_EQ(rpc.deadline, e.deadline);
    }
    // Indexed by the numeric value of CallMode, so those values have to lie in 0 to 3. A further
    // mode needs a larger array and a total of its own.
    int counts[4] = {};
    for (int i = 0; i < kRpcCount; ++i)
        ++counts[static_cast<int>(rpcDescriptor(static_cast<Rpc>(i)).mode)];
    // The totals 37, 8, 2 and 1 add up to the 48 RPCs. An RPC moved from one mode to another
    // changes two of them. Both Plain calls and the one Locale call are also named in the sample
    // above, so for those two modes the exact RPCs are fixed.
    EXPECT_EQ(counts[static_cast<int>(CallMode::Authorised)], 37);
    EXPECT_EQ(counts[static_cast<int>(CallMode::ClientMetadata)], 8);
    EXPECT_EQ(counts[static_cast<int>(CallMode::Plain)], 2);
    EXPECT_EQ(counts[static_cast<int>(CallMode::Locale)], 1);
}

// --- Wire rules, on bytes -------------------------------------------------------------------

// Hand-built encodings, so the tests do not lean on the encoder they check.
std::string varintField(int number, uint64_t value) {
    // Encodes one field as a tag and a varint, the form used for bool, enum and plain integer
    // fields. varintField(1, 1) gives the two bytes 08 01. The value is written even when it is
    // zero, which the presence tests need.
    std::string out;
    google::protobuf::io::StringOutputStream raw(&out);
    google::protobuf::io::CodedOutputStream coded(&raw);
    // A tag is the field number shifted left by three with the wire type in the low bits, here 0
    // for varint. Field 16 gives 128, which no longer fits in seven bits, so tags from that number
    // on take two bytes.
    coded.WriteTag(static_cast<uint32_t>(number << 3 | 0));
    coded.WriteVarint64(value);
    // The coded stream borrows more of the string than it fills, and Trim gives the unused part
    // back. It has to run before the return: the stream's destructor would do it too, but only
    // after the return value has been formed.
    coded.Trim();
    return out;
}

// Encodes one length-delimited field. Strings, bytes, submessages and map entries share this form,
// so calls can be nested: bytesField(11, bytesField(1, "TRC20")) is a submessage in field 11 whose
// field 1 is a string.
std::string bytesField(int number, const std::string& value) {
    std::string out;
    google::protobuf::io::StringOutputStream raw(&out);
    google::protobuf::io::CodedOutputStream coded(&raw);
    // Wire type 2 marks a field that starts with its length. For field 1 the tag is 1 << 3 | 2 =
    // 10, the byte 0a that also opens the first malformed input further down.
    coded.WriteTag(static_cast<uint32_t>(number << 3 | 2));
    // The length counts bytes, not characters, and is written even when it is zero. bytesField(12,
    // "") is therefore two bytes, 62 00, and reads as a submessage that is present but empty.
    coded.WriteVarint32(static_cast<uint32_t>(value.size()));
    coded.WriteString(value);
    coded.Trim();
    return out;
}

// A message from a newer backend must still decode. Fields the schema does not know, or whose wire
// type does not fit the declared one, must not disturb the fields around them.
TEST(WireRules, UnknownFieldsAndMismatchedWireTypesAreSetAside) {
    // Field 99 is not in GetMeResponse, and field 5 is balance, a string, sent here as a varint.
    // The two good fields, 1 and 3, stand before and between them, which shows that reading goes
    // on after a field has been set aside.
    const std::string bytes = varintField(1, 1) + bytesField(99, "later field") +
                              bytesField(3, "u-7") + varintField(5, 42);  // 5 is a string
    auto me = fromBuffer<usermanager::GetMeResponse>(bytes);
    ASSERT_NE(me, nullptr);
    EXPECT_TRUE(me->success());
    EXPECT_EQ(me->user_id(), "u-7");
    // The mismatched field leaves balance at its default instead of failing the message or turning
    // 42 into text.
    EXPECT_EQ(me->balance(), "");
    // Both odd fields are kept in the unknown field set, so 2 is field 99 plus the varint under
    // number 5. The count would be 1 if a wire type mismatch were simply dropped.
    EXPECT_EQ(me->GetReflection()->GetUnknownFields(*me).field_count(), 2);
}

// Plain proto3 parsing stores an unlisted number in the enum field as it is, so reading it as the
// zero value is an extra rule of decoding through fromBuffer. Code that switches on these enums
// can then rely on the listed values.
TEST(WireRules, UnlistedEnumNumbersReadAsZeroAtEveryDepth) {
    // decision 9 at the top level; a route mode 7 two levels down.
    auto policy = fromBuffer<usermanager::GetClientVersionPolicyResponse>(
        varintField(1, 1) + varintField(4, 9) + varintField(5, 2));
    // Severity was sent as 2, a listed value, and must come through unchanged next to the decision
    // that was reset. This shows that only the unlisted number is touched and not the whole
    // message.
    ASSERT_NE(policy, nullptr);
    EXPECT_EQ(policy->decision(), usermanager::CLIENT_VERSION_POLICY_DECISION_UNSPECIFIED);
    EXPECT_EQ(policy->severity(), usermanager::CLIENT_VERSION_POLICY_SEVERITY_WARNING);
    EXPECT_TRUE(policy->success());

    // The route is encoded first and then wrapped as field 6 of the response, so the reset has to
    // reach into submessages. XrayRouteMode ends at 3, which makes 7 unlisted, and the country
    // code beside it must survive.
    const std::string route = varintField(4, 7) + bytesField(2, "DE");
    auto config = fromBuffer<GenerateRouteConnectionConfigResponse>(bytesField(6, route));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->route().mode(), XRAY_ROUTE_MODE_UNSPECIFIED);
    EXPECT_EQ(config->route().country_code(), "DE");

    // The status values run from 0 to 5, so 6 is the first number outside the enum and tests the
    // boundary itself.
    auto status = fromBuffer<usermanager::GetTelegramAuthChallengeResponse>(varintField(4, 6));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status(), usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_UNSPECIFIED);
}

// For fields with presence, being on the wire and being zero are different things. Callers can
// tell a backend that reports a balance of zero from one that reports no balance at all.
TEST(WireRules, PresenceFollowsTheWireEvenForZeroValues) {
    // Field 33 is trafficBalanceBytes, sent as an explicit zero, and field 28 is deviceLimitState,
    // sent as a submessage of length zero. Both carry only default content, so has_...() can be
    // true only because the fields appeared in the bytes.
    auto me = fromBuffer<usermanager::GetMeResponse>(varintField(33, 0) + bytesField(28, ""));
    ASSERT_NE(me, nullptr);
    EXPECT_TRUE(me->has_traffic_balance_bytes());
    EXPECT_EQ(me->traffic_balance_bytes(), 0u);
    EXPECT_TRUE(me->has_device_limit_state());
    // quotaStatus and planMode are optional in the same message but were not sent, so they must
    // stay absent.
    EXPECT_FALSE(me->has_quota_status());
    EXPECT_FALSE(me->has_plan_mode());

    // No bytes at all is a valid message with every field at its default. The result is an object
    // and not null, which keeps an empty reply apart from one that cannot be decoded.
    auto none = fromBuffer<usermanager::GetMeResponse>("");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->has_device_limit_state());
    // Reading an unset submessage returns its default instance, so the chained call needs no check
    // first and gives 0. Only has_device_limit_state() tells whether the backend sent a limit.
    EXPECT_EQ(none->device_limit_state().effective_limit(), 0);
    EXPECT_FALSE(none->success());

    // A presence-tested scalar set to its zero value is still sent.
    usermanager::GetSelfInfoResponse self;
    self.set_quota_limit_exceeded(false);
    // quotaLimitExceeded is field 16, so the expected bytes are a two-byte tag and a zero: 80 01
    // 00. A bool without the optional keyword would be left out when false and the result would be
    // empty.
    EXPECT_EQ(self.SerializeAsString(), varintField(16, 0));
}

// Deposit kinds share one oneof, so choosing one clears the kind chosen before it. A request can
// never carry two of them, and fields outside the group, such as the amount, are not affected.
TEST(WireRules, OneOfKeepsOnlyTheLastMemberSet) {
    paymentgateway::InitDepositRequest request;
    request.set_amount_rub("100.00");
    // Asking for the mutable submessage is enough to select it, even though FiatDepositData has no
    // fields to set.
    request.mutable_fiat();
    request.mutable_crypto()->set_network("TRC20");
    // The fiat member, field 10, has disappeared from the output: only the amount and the crypto
    // submessage with its network remain.
    EXPECT_EQ(request.SerializeAsString(),
              bytesField(1, "100.00") + bytesField(11, bytesField(1, "TRC20")));
    request.mutable_telegram_stars();
    // Selecting telegramStars drops crypto together with its network. The new member is empty but
    // still goes out with length zero, because its presence is what tells the backend the kind of
    // deposit.
    EXPECT_EQ(request.SerializeAsString(), bytesField(1, "100.00") + bytesField(12, ""));
}

// On the wire a map is a repeated field of small key and value messages, so the same key can
// arrive twice. The later pair wins, while ordinary lists keep every element in the order it was
// given.
TEST(WireRules, MapsTakeLaterPairsAndListsKeepOrder) {
    // Pairs 1 and 2 have the same key, and the third key is sent between them below, so the
    // replacement cannot depend on the equal keys being next to each other.
    const std::string pair1 = bytesField(1, "k") + bytesField(2, "first");
    const std::string pair2 = bytesField(1, "k") + bytesField(2, "second");
    const std::string pair3 = bytesField(1, "z") + bytesField(2, "other");
    auto auth = fromBuffer<usermanager::AuthenticateResponse>(
        bytesField(5, pair1) + bytesField(5, pair3) + bytesField(5, pair2));
    ASSERT_NE(auth, nullptr);
    // Three pairs were sent under two different keys, so two entries remain, and "k" has the value
    // that came last.
    EXPECT_EQ(auth->attrs().size(), 2u);
    EXPECT_EQ(auth->attrs().at("k"), "second");

    usermanager::GetClientVersionPolicyRequest request;
    // Added in reverse alphabetical order on purpose: sorted output would put "a_v1" first and
    // fail the comparison of bytes.
    request.mutable_capabilities()->Add("b_v1");
    request.mutable_capabilities()->Add("a_v1");
    EXPECT_EQ(request.SerializeAsString(), bytesField(10, "b_v1") + bytesField(10, "a_v1"));
}

// Fields left at their default take no bytes, and those that are set come out by field number,
// whatever the order of the setter calls. This lets the tests compare encoded requests byte for
// byte.
TEST(WireRules, EncodingCarriesOnlySetFieldsInNumberOrder) {
    // A request without fields encodes to an empty string, which is a complete message and not an
    // error.
    EXPECT_EQ(usermanager::GetMeRequest().SerializeAsString(), "");
    usermanager::AuthenticateRequest request;
    // Set in the order 3, 2, 1 so that output in call order would differ from the expected bytes.
    request.set_code("1234");
    request.set_email("a@b.c");
    request.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
    EXPECT_EQ(request.SerializeAsString(),
              varintField(1, 1) + bytesField(2, "a@b.c") + bytesField(3, "1234"));

    usermanager::SearchServiceRoutingCatalogRequest search;
    search.set_min_confidence(-1);
    // An int32 is sign-extended to 64 bits before it is written, so -1 has all 64 bits set. At
    // seven bits a byte that takes ten bytes, and the tag of field 7 takes one more, which makes
    // 11.
    EXPECT_EQ(search.SerializeAsString().size(), 11u);  // a negative int32 takes ten bytes
}

// Broken input gives null and not a partly filled message, so the null check that the other tests
// make on the result is the one sign of failure to look for.
TEST(WireRules, MalformedBytesDoNotDecode) {
    // The tag 0a announces a length-delimited field 1 of five bytes, but only two follow. The
    // literal is split after \x05 because a hex escape takes in every hex digit after it, and "ab"
    // would become part of the number. The length 4 counts the tag, the length byte and the two
    // letters.
    EXPECT_EQ(fromBuffer<usermanager::GetMeResponse>(std::string("\x0a\x05"
                                                                 "ab",
                                                                 4)),
              nullptr);
    // Each byte has its top bit set, meaning that another one follows, so the input ends in the
    // middle of the first tag.
    EXPECT_EQ(fromBuffer<usermanager::GetMeResponse>(std::string("\xff\xff\xff", 3)), nullptr);
}

// int32Arg and uint32Arg take a wider number and throw when it does not fit, instead of letting
// the conversion wrap it into a different valid value: -1 would otherwise become page 4294967295.
TEST(MessageAccess, ThirtyTwoBitSettersRefuseValuesOutOfRange) {
    usermanager::SearchServiceRoutingCatalogRequest request;
    // 2147483648 is one more than the largest int32. The two lines below do the same for uint32 on
    // both sides: -1 lies just under zero and 4294967296 is one above the largest value.
    EXPECT_THROW(request.set_min_confidence(int32Arg(2147483648LL)), std::invalid_argument);
    EXPECT_THROW(request.set_page(uint32Arg(-1)), std::invalid_argument);
    EXPECT_THROW(request.set_page_size(uint32Arg(4294967296LL)), std::invalid_argument);
    // The argument is evaluated before the setter is entered, so a refused value leaves the
    // message as it was, and here that means empty.
    EXPECT_EQ(request.SerializeAsString(), "");
    // The outermost values are accepted: the smallest int32 and the largest uint32. Together with
    // the refusals above, this places those limits exactly.
    request.set_min_confidence(int32Arg(-2147483648LL));
    request.set_page(uint32Arg(4294967295LL));
    // Written as a subtraction because 2147483648 does not fit in an int; negating that literal
    // would give an expression of a wider type.
    EXPECT_EQ(request.min_confidence(), -2147483647 - 1);
    EXPECT_EQ(request.page(), 4294967295u);
}

}  // namespace
}  // namespace zavro
