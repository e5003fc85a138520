#pragma once

// WinVerifyTrust with the generic Authenticode action on one file, and the signer's simple name
// (what CertGetNameStringW gives for the leaf certificate of the verified signature).
//
// On the simulated machine a file's signature is a publisher note keyed by the SHA-256 of its
// bytes (sim::setPublisherNote, `zavro_sim sign`): a file without a note is unsigned
// (TRUST_E_NOSIGNATURE), a note marked invalid reads as a tampered file (TRUST_E_BAD_DIGEST).

#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100);
inline constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010);
inline constexpr LONG TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<LONG>(0x800B0003);
inline constexpr LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001);

inline constexpr DWORD WTD_UI_NONE = 2;
inline constexpr DWORD WTD_REVOKE_WHOLECHAIN = 1;
inline constexpr DWORD WTD_CHOICE_FILE = 1;
inline constexpr DWORD WTD_STATEACTION_VERIFY = 1;
inline constexpr DWORD WTD_STATEACTION_CLOSE = 2;

// {00AAC56B-CD44-11d0-8CC2-00C04FC295EE}
extern const GUID WINTRUST_ACTION_GENERIC_VERIFY_V2;

struct WINTRUST_FILE_INFO {
    DWORD cbStruct = sizeof(WINTRUST_FILE_INFO);
    LPCWSTR pcwszFilePath = nullptr;
    HANDLE hFile = nullptr;
};

struct WINTRUST_DATA {
    DWORD cbStruct = sizeof(WINTRUST_DATA);
    DWORD dwUIChoice = WTD_UI_NONE;
    DWORD fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    DWORD dwUnionChoice = WTD_CHOICE_FILE;
    WINTRUST_FILE_INFO* pFile = nullptr;
    DWORD dwStateAction = WTD_STATEACTION_VERIFY;
    HANDLE hWVTStateData = nullptr;
};

// 0 when the file carries a valid signature chaining to a trusted root; an HRESULT otherwise.
LONG WinVerifyTrust(void* hwnd, const GUID* action, WINTRUST_DATA* data);

// The simple name of the signer of a file that WinVerifyTrust accepts. FALSE with
// ERROR_FILE_NOT_FOUND, or TRUST_E_NOSIGNATURE as last error when it carries no valid signature.
BOOL GetFileSignerName(LPCWSTR path, WString* name);

}  // namespace zavro::win
