#pragma once

// Windows Filtering Platform: the calls of the helper's per-application permit filters.
//
// On the simulated machine the engine's objects live in the machine state (section "wfp").
// Objects added in a dynamic session belong to the session's process: they vanish when the
// session is closed or the process ends, however it ends. Adding objects needs an elevated
// caller (ERROR_ACCESS_DENIED otherwise). Codes are WFP's own (0x8032xxxx) or Win32 codes.
// Fault switches use the call names ("FwpmEngineOpen0", "FwpmFilterAdd0", ...).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/security.h"
#include "platform/win/win_types.h"

namespace zavro::win {

using UINT8 = std::uint8_t;
using UINT16 = std::uint16_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;

inline constexpr DWORD FWP_E_CALLOUT_NOT_FOUND = 0x80320001;
inline constexpr DWORD FWP_E_CONDITION_NOT_FOUND = 0x80320002;
inline constexpr DWORD FWP_E_FILTER_NOT_FOUND = 0x80320003;
inline constexpr DWORD FWP_E_LAYER_NOT_FOUND = 0x80320004;
inline constexpr DWORD FWP_E_PROVIDER_NOT_FOUND = 0x80320005;
inline constexpr DWORD FWP_E_SUBLAYER_NOT_FOUND = 0x80320007;
inline constexpr DWORD FWP_E_NOT_FOUND = 0x80320008;
inline constexpr DWORD FWP_E_ALREADY_EXISTS = 0x80320009;
inline constexpr DWORD FWP_E_INVALID_WEIGHT = 0x80320025;
inline constexpr DWORD FWP_E_INVALID_PARAMETER = 0x80320035;

inline constexpr UINT32 RPC_C_AUTHN_DEFAULT = 0xFFFFFFFF;
inline constexpr UINT32 RPC_C_AUTHN_WINNT = 10;
inline constexpr UINT32 FWPM_SESSION_FLAG_DYNAMIC = 0x00000001;

// Layers, sub-layer of the system and condition fields the helper uses.
inline constexpr GUID FWPM_LAYER_ALE_AUTH_CONNECT_V4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
inline constexpr GUID FWPM_LAYER_ALE_AUTH_CONNECT_V6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
inline constexpr GUID FWPM_CONDITION_ALE_APP_ID = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};

struct FWPM_DISPLAY_DATA0 {
    const WCHAR* name = nullptr;
    const WCHAR* description = nullptr;
};

struct FWP_BYTE_BLOB {
    UINT32 size = 0;
    UINT8* data = nullptr;
};

enum FWP_DATA_TYPE : UINT32 {
    FWP_EMPTY = 0,
    FWP_UINT8 = 1,
    FWP_UINT16 = 2,
    FWP_UINT32 = 3,
    FWP_UINT64 = 4,
    FWP_BYTE_BLOB_TYPE = 12,
};

// A typed value; the member that `type` names is the one read.
struct FWP_VALUE0 {
    FWP_DATA_TYPE type = FWP_EMPTY;
    UINT8 uint8 = 0;
    UINT16 uint16 = 0;
    UINT32 uint32 = 0;
    UINT64* uint64 = nullptr;
    FWP_BYTE_BLOB* byteBlob = nullptr;
};
using FWP_CONDITION_VALUE0 = FWP_VALUE0;

enum FWP_MATCH_TYPE : UINT32 { FWP_MATCH_EQUAL = 0 };

enum FWP_ACTION_TYPE : UINT32 {
    FWP_ACTION_BLOCK = 0x1001,
    FWP_ACTION_PERMIT = 0x1002,
};

struct FWPM_SESSION0 {
    GUID sessionKey;
    FWPM_DISPLAY_DATA0 displayData;
    UINT32 flags = 0;
    UINT32 txnWaitTimeoutInMSec = 0;
};

struct FWPM_PROVIDER0 {
    GUID providerKey;
    FWPM_DISPLAY_DATA0 displayData;
    UINT32 flags = 0;
    FWP_BYTE_BLOB providerData;
    const WCHAR* serviceName = nullptr;
};

struct FWPM_SUBLAYER0 {
    GUID subLayerKey;
    FWPM_DISPLAY_DATA0 displayData;
    UINT32 flags = 0;
    GUID* providerKey = nullptr;
    FWP_BYTE_BLOB providerData;
    UINT16 weight = 0;
};

struct FWPM_FILTER_CONDITION0 {
    GUID fieldKey;
    FWP_MATCH_TYPE matchType = FWP_MATCH_EQUAL;
    FWP_CONDITION_VALUE0 conditionValue;
};

struct FWPM_ACTION0 {
    FWP_ACTION_TYPE type = FWP_ACTION_BLOCK;
    GUID filterType;
};

struct FWPM_FILTER0 {
    GUID filterKey;
    FWPM_DISPLAY_DATA0 displayData;
    UINT32 flags = 0;
    GUID* providerKey = nullptr;
    FWP_BYTE_BLOB providerData;
    GUID layerKey;
    GUID subLayerKey;
    FWP_VALUE0 weight;
    UINT32 numFilterConditions = 0;
    FWPM_FILTER_CONDITION0* filterCondition = nullptr;
    FWPM_ACTION0 action;
    UINT64 rawContext = 0;
    UINT64 filterId = 0;
};

// serverName must be null (the local engine).
DWORD FwpmEngineOpen0(const WCHAR* serverName, UINT32 authnService, void* authIdentity,
                      const FWPM_SESSION0* session, HANDLE* engineHandle);
// Closing a dynamic session deletes every object added in it.
DWORD FwpmEngineClose0(HANDLE engineHandle);
DWORD FwpmProviderAdd0(HANDLE engineHandle, const FWPM_PROVIDER0* provider,
                       PSECURITY_DESCRIPTOR sd);
DWORD FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer,
                       PSECURITY_DESCRIPTOR sd);
// Adds a filter; the sub-layer (and the provider, when given) must exist.
DWORD FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR sd,
                     UINT64* id);
// The application identity of an existing program file: its lower-cased device path as
// NUL-terminated UTF-16 bytes. ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND otherwise. Free it
// with FwpmFreeMemory0.
DWORD FwpmGetAppIdFromFileName0(const WCHAR* fileName, FWP_BYTE_BLOB** appId);
void FwpmFreeMemory0(void** p);

// The filters that exist on the machine now (objects of ended sessions are gone), for tools and
// tests.
struct SimWfpFilter {
    UINT64 id = 0;
    std::string name;
    std::string layer;     // GUID text
    std::string subLayer;  // GUID text
    std::string appId;     // the app-id condition as text, empty when none
    UINT32 action = 0;
    UINT32 weight = 0;
    int ownerPid = 0;  // process of the dynamic session, 0 for a lasting filter
};
std::vector<SimWfpFilter> SimListWfpFilters();

}  // namespace zavro::win
