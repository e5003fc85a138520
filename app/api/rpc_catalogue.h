/*
 * A single macro table describes the backend calls, and three expansions of it keep the program
 * consistent: the Rpc enumerators, the typed handles in rpcs, and the run-time descriptors. Since
 * they share the rows, an Rpc value is also the position of its descriptor. A call site passes a
 * handle such as rpcs::GetMe; its type fixes the request and response classes, and its id leads to
 * path, mode and deadline. Adding a call means adding a row and raising kRpcCount; a new service
 * also needs an enumerator and a name.
 */
#pragma once

// The 48 unary RPCs of the four backend services: path, message types, call mode and deadline.

#include <chrono>
#include <string>
#include <string_view>

#include "app/api/proto/paymentgateway.pb.h"
#include "app/api/proto/usermanager.pb.h"
#include "app/api/proto/xray.pb.h"

namespace zavro {

// Which metadata a call carries and which policy it runs under.
enum class CallMode {
    // Rows with this mode are all Guarded. It suits calls made for a signed-in user, such as
    // GetMe.
    Authorised,      // bearer token, then the client headers; retried once after a token refresh
    // Used where no bearer token is sent, as in Authenticate and RequestEmailCode. RefreshToken
    // belongs here too: under Authorised, a refresh would itself be subject to a retry after a
    // refresh.
    ClientMetadata,  // client headers only
    // GetClientVersionPolicy and GetStatus use this mode, and both are Unguarded.
    Plain,           // no metadata
    // GetSupportInfo is the one row with this mode.
    Locale,          // only "x-locale"
};

// Whether answers and errors are shown to the client version policy.
enum class VersionGate { Guarded, Unguarded };

// X(service, rpc, mode, version gate, deadline in seconds (0: the caller's), request, response)
// clang-format off
#define ZV_BACKEND_RPCS(X) \
    X(UserManager, Authenticate, ClientMetadata, Guarded, 10, \
      usermanager::AuthenticateRequest, usermanager::AuthenticateResponse) \
    X(UserManager, CancelExtraDeviceSeat, Authorised, Guarded, 10, \
      usermanager::CancelExtraDeviceSeatRequest, usermanager::CancelExtraDeviceSeatResponse) \
    X(UserManager, CancelTelegramAuthChallenge, ClientMetadata, Guarded, 10, \
      usermanager::CancelTelegramAuthChallengeRequest, usermanager::CancelTelegramAuthChallengeResponse) \
    X(UserManager, ClaimChannelSubscriptionReward, Authorised, Guarded, 15, \
      usermanager::ClaimChannelSubscriptionRewardRequest, usermanager::ClaimChannelSubscriptionRewardResponse) \
    X(UserManager, ConfirmAccountEmailLink, Authorised, Guarded, 10, \
      usermanager::ConfirmAccountEmailLinkRequest, usermanager::ConfirmAccountEmailLinkResponse) \
    X(UserManager, CreateBugReport, Authorised, Guarded, 15, \
      usermanager::CreateBugReportRequest, usermanager::CreateBugReportResponse) \
    X(UserManager, CreateSupportTelegramLink, Authorised, Guarded, 10, \
      usermanager::CreateSupportTelegramLinkRequest, usermanager::CreateSupportTelegramLinkResponse) \
    X(UserManager, CreateTelegramAuthChallenge, ClientMetadata, Guarded, 10, \
      usermanager::CreateTelegramAuthChallengeRequest, usermanager::CreateTelegramAuthChallengeResponse) \
    X(UserManager, ExchangeTelegramAuthChallenge, ClientMetadata, Guarded, 10, \
      usermanager::ExchangeTelegramAuthChallengeRequest, usermanager::AuthenticateResponse) \
    X(UserManager, GetAutoRenewStatus, Authorised, Guarded, 10, \
      usermanager::GetAutoRenewStatusRequest, usermanager::GetAutoRenewStatusResponse) \
    X(UserManager, GetChannelSubscriptionRewardStatus, Authorised, Guarded, 10, \
      usermanager::GetChannelSubscriptionRewardStatusRequest, usermanager::GetChannelSubscriptionRewardStatusResponse) \
    X(UserManager, GetClientVersionPolicy, Plain, Unguarded, 8, \
      usermanager::GetClientVersionPolicyRequest, usermanager::GetClientVersionPolicyResponse) \
    X(UserManager, GetDiagnosticProbeManifest, Authorised, Guarded, 10, \
      usermanager::GetDiagnosticProbeManifestRequest, usermanager::GetDiagnosticProbeManifestResponse) \
    X(UserManager, GetMe, Authorised, Guarded, 10, \
      usermanager::GetMeRequest, usermanager::GetMeResponse) \
    X(UserManager, GetReferralInfo, Authorised, Guarded, 10, \
      usermanager::GetReferralInfoRequest, usermanager::GetReferralInfoResponse) \
    X(UserManager, GetSelfInfo, Authorised, Guarded, 10, \
      usermanager::GetSelfInfoRequest, usermanager::GetSelfInfoResponse) \
    X(UserManager, GetSupportInfo, Locale, Unguarded, 8, \
      usermanager::GetSupportInfoRequest, usermanager::GetSupportInfoResponse) \
    X(UserManager, GetTelegramAuthChallenge, ClientMetadata, Guarded, 10, \
      usermanager::GetTelegramAuthChallengeRequest, usermanager::GetTelegramAuthChallengeResponse) \
    X(UserManager, GetTrafficAutoTopUpStatus, Authorised, Guarded, 10, \
      usermanager::GetTrafficAutoTopUpStatusRequest, usermanager::GetTrafficAutoTopUpStatusResponse) \
    X(UserManager, LinkTelegramAccount, Authorised, Guarded, 10, \
      usermanager::LinkTelegramAccountRequest, usermanager::LinkTelegramAccountResponse) \
    X(UserManager, ListAccountDevices, Authorised, Guarded, 10, \
      usermanager::ListAccountDevicesRequest, usermanager::ListAccountDevicesResponse) \
    X(UserManager, ListSubscriptions, Authorised, Guarded, 10, \
      usermanager::ListSubscriptionsRequest, usermanager::ListSubscriptionsResponse) \
    X(UserManager, PurchaseExtraDeviceSeat, Authorised, Guarded, 15, \
      usermanager::PurchaseExtraDeviceSeatRequest, usermanager::PurchaseExtraDeviceSeatResponse) \
    X(UserManager, PurchaseSubscriptionWithBalance, Authorised, Guarded, 15, \
      usermanager::PurchaseSubscriptionWithBalanceRequest, usermanager::PurchaseSubscriptionWithBalanceResponse) \
    X(UserManager, RefreshToken, ClientMetadata, Unguarded, 0, \
      usermanager::RefreshTokenRequest, usermanager::RefreshTokenResponse) \
    X(UserManager, RemoveAccountDevice, Authorised, Guarded, 10, \
      usermanager::RemoveAccountDeviceRequest, usermanager::RemoveAccountDeviceResponse) \
    X(UserManager, RequestAccountEmailLinkCode, Authorised, Guarded, 10, \
      usermanager::RequestAccountEmailLinkCodeRequest, usermanager::RequestAccountEmailLinkCodeResponse) \
    X(UserManager, RequestEmailCode, ClientMetadata, Guarded, 10, \
      usermanager::RequestEmailCodeRequest, usermanager::RequestEmailCodeResponse) \
    X(UserManager, ResolveDeviceLimit, ClientMetadata, Guarded, 10, \
      usermanager::ResolveDeviceLimitRequest, usermanager::AuthenticateResponse) \
    X(UserManager, SearchServiceRoutingCatalog, Authorised, Guarded, 10, \
      usermanager::SearchServiceRoutingCatalogRequest, usermanager::SearchServiceRoutingCatalogResponse) \
    X(UserManager, SetAccountLoginPassword, Authorised, Guarded, 10, \
      usermanager::SetAccountLoginPasswordRequest, usermanager::SetAccountLoginPasswordResponse) \
    X(UserManager, SetAutoRenew, Authorised, Guarded, 10, \
      usermanager::SetAutoRenewRequest, usermanager::SetAutoRenewResponse) \
    X(UserManager, SetTrafficAutoTopUp, Authorised, Guarded, 10, \
      usermanager::SetTrafficAutoTopUpRequest, usermanager::SetTrafficAutoTopUpResponse) \
    X(UserManager, UploadDiagnosticReport, Authorised, Guarded, 15, \
      usermanager::UploadDiagnosticReportRequest, usermanager::UploadDiagnosticReportResponse) \
    X(PaymentGateway, ApplyPromoCode, Authorised, Guarded, 10, \
      paymentgateway::ApplyPromoCodeRequest, paymentgateway::ApplyPromoCodeResponse) \
    X(PaymentGateway, GetCardBindingStatus, Authorised, Guarded, 10, \
      paymentgateway::PaymentGetCardBindingStatusRequest, paymentgateway::PaymentGetCardBindingStatusResponse) \
    X(PaymentGateway, GetMyAccount, Authorised, Guarded, 10, \
      paymentgateway::GetMyAccountRequest, paymentgateway::GetMyAccountResponse) \
    X(PaymentGateway, GetStatus, Plain, Unguarded, 10, \
      paymentgateway::PaymentGatewayStatusRequest, paymentgateway::PaymentGatewayStatusResponse) \
    X(PaymentGateway, InitCryptoDeposit, Authorised, Guarded, 15, \
      paymentgateway::InitCryptoDepositRequest, paymentgateway::InitDepositResponse) \
    X(PaymentGateway, InitDeposit, Authorised, Guarded, 15, \
      paymentgateway::InitDepositRequest, paymentgateway::InitDepositResponse) \
    X(PaymentGateway, InitFiatDeposit, Authorised, Guarded, 15, \
      paymentgateway::InitFiatDepositRequest, paymentgateway::InitDepositResponse) \
    X(PaymentGateway, ListMyAccountTransactions, Authorised, Guarded, 10, \
      paymentgateway::ListMyAccountTransactionsRequest, paymentgateway::ListMyAccountTransactionsResponse) \
    X(PaymentGateway, ListMyDeposits, Authorised, Guarded, 10, \
      paymentgateway::ListMyDepositsRequest, paymentgateway::ListMyDepositsResponse) \
    X(PaymentGateway, ListPaymentMethods, Authorised, Guarded, 10, \
      paymentgateway::ListPaymentMethodsRequest, paymentgateway::ListPaymentMethodsResponse) \
    X(XrayManager, GenerateRouteConnectionConfig, Authorised, Guarded, 10, \
      ::GenerateRouteConnectionConfigRequest, ::GenerateRouteConnectionConfigResponse) \
    X(XrayManager, GetClientAppSnapshot, Authorised, Guarded, 10, \
      ::GetClientAppSnapshotRequest, ::GetClientAppSnapshotResponse) \
    X(XrayManager, PurchaseTrafficPackageWithBalance, Authorised, Guarded, 10, \
      ::PurchaseTrafficPackageWithBalanceRequest, ::PurchaseTrafficPackageWithBalanceResponse) \
    X(XrayServer, GetServersList, Authorised, Guarded, 8, \
      ::GetServersListRequest, ::GetServersListResponse)
// clang-format on

enum class BackendService { UserManager, PaymentGateway, XrayManager, XrayServer };

// Full service name as it appears in paths ("usermanager.UserManager", "XrayServer").
std::string_view backendServiceName(BackendService service);

// Enumerators take their values from the row order: Authenticate is 0, GetMe is 13 and
// GetServersList is 47. Moving a row changes these numbers, so they are fit for indexing within
// one build but not for storing or sending.
enum class Rpc {
// Only the name is used, without the service, so two services cannot both have a row with the same
// RPC name: the enumerators would collide.
#define ZV_RPC_ENUM(service, name, mode, gate, seconds, request, response) name,
    ZV_BACKEND_RPCS(ZV_RPC_ENUM)
#undef ZV_RPC_ENUM
};

// Sizes the descriptor array and must equal the number of rows. With too small a number the array
// has too many initialisers and does not compile. Too large a number does compile, but leaves
// trailing descriptors with an empty path and null prototypes, which would also enter the path
// index.
inline constexpr int kRpcCount = 48;

// Immutable, created on first use and kept for the life of the process.
struct RpcDescriptor {
    // Equals the descriptor's own position in the catalogue array.
    Rpc id;
    BackendService service;
    // Made from the row's name by the preprocessor, so it is spelled exactly like the enumerator
    // and must match the name the server knows.
    std::string name;  // "GetMe"
    // Joined once from service and name when the catalogue is built. The path index holds a view
    // of these characters, so the string must stay as it is.
    std::string path;  // "/usermanager.UserManager/GetMe"
    // Describes the policy only; code that makes the call has to read it and act on it.
    CallMode mode;
    VersionGate versionGate;
    // Zero for RefreshToken, which runs under the deadline of the call that started it.
    std::chrono::milliseconds deadline;
    // Points to the generated class's default instance, which protobuf owns: do not delete or
    // change it. Its New() gives a fresh message of the right type when only the descriptor is
    // known.
    const google::protobuf::Message* requestPrototype;
    // Not always named after the RPC: ExchangeTelegramAuthChallenge and ResolveDeviceLimit both
    // answer with AuthenticateResponse, so take the type from here and do not derive it from the
    // name.
    const google::protobuf::Message* responsePrototype;
};

// The reference stays valid for the life of the process and may be kept. Pass only real
// enumerators: a value cast from an arbitrary number would index outside the array.
const RpcDescriptor& rpcDescriptor(Rpc rpc);
// nullptr when the path names no RPC of the catalogue.
const RpcDescriptor* findRpcByPath(std::string_view path);

// Typed handle on one RPC, so a call site gets the right request and response types.
template <class Request, class Response>
struct RpcMethod {
    using RequestType = Request;
    using ResponseType = Response;
    // The only data in the handle, which is therefore cheap to pass by value and can be a
    // compile-time constant. The message types exist only as template arguments.
    Rpc id;
    // Looked up at each use and not stored, because descriptors hold strings and are created at
    // run time, while the handles are constants.
    const RpcDescriptor& descriptor() const { return rpcDescriptor(id); }
};

namespace rpcs {
// Being inline, the constants can be defined in a header that many sources include. The separate
// namespace lets a handle carry the plain RPC name.
#define ZV_RPC_METHOD(service, name, mode, gate, seconds, request, response) \
    inline constexpr RpcMethod<request, response> name{Rpc::name};
// The GetMe row, for example, becomes a constant GetMe of type
// RpcMethod<usermanager::GetMeRequest, usermanager::GetMeResponse> holding Rpc::GetMe. Passing
// another call's request with it is then a compile error, as paymentCall's signature shows.
ZV_BACKEND_RPCS(ZV_RPC_METHOD)
#undef ZV_RPC_METHOD
}  // namespace rpcs

}  // namespace zavro
