/*
 * Verifies a file's Authenticode signature through the system and reads the name of its signer.
 * GetFileSignerName first runs the WinVerifyTrust wrapper twice, once to verify and once to
 * release the state of that check. Only for a trusted file does it open the embedded signature,
 * look up the first signer's certificate and copy its display name. Failures are reported through
 * the last error, and `name` is written on success alone.
 */
#include "platform/native/native_handles.h"

#include <cstring>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// The SDK spells the action as a macro; the layer has it as an object.
#undef WINTRUST_ACTION_GENERIC_VERIFY_V2

#include <vector>

namespace zavro::win {

static_assert(sizeof(GUID) == sizeof(::GUID));

LONG WinVerifyTrust(void* hwnd, const GUID* action, WINTRUST_DATA* data) {
    // The file record is required whatever dwUnionChoice says, because a file is the one subject
    // passed on.
    if (action == nullptr || data == nullptr || data->pFile == nullptr) return ERROR_INVALID_PARAMETER;
    ::WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = native::W(data->pFile->pcwszFilePath);
    file.hFile = data->pFile->hFile != nullptr ? native::Os(data->pFile->hFile) : nullptr;
    ::WINTRUST_DATA os{};
    os.cbStruct = sizeof os;
    os.dwUIChoice = data->dwUIChoice;
    os.fdwRevocationChecks = data->fdwRevocationChecks;
    os.dwUnionChoice = data->dwUnionChoice;
    os.pFile = &file;
    os.dwStateAction = data->dwStateAction;
    // The state is the system's own value, handed back only to close it.
    os.hWVTStateData = reinterpret_cast<::HANDLE>(data->hWVTStateData);
    ::GUID osAction;
    // The system's function wants a non-const GUID, so it gets a copy.
    std::memcpy(&osAction, action, sizeof osAction);
    const LONG status = ::WinVerifyTrust(static_cast<::HWND>(hwnd), &osAction, &os);
    // Handed to the caller so that a later call with WTD_STATEACTION_CLOSE can release the same
    // state.
    data->hWVTStateData = reinterpret_cast<HANDLE>(os.hWVTStateData);
    return status;
}

BOOL GetFileSignerName(LPCWSTR path, WString* name) {
    if (path == nullptr || name == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::GetFileAttributesW(native::W(path)) == INVALID_FILE_ATTRIBUTES) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    WINTRUST_FILE_INFO file;
    file.pcwszFilePath = path;
    WINTRUST_DATA data;
    data.pFile = &file;
    const LONG trust = WinVerifyTrust(nullptr, &WINTRUST_ACTION_GENERIC_VERIFY_V2, &data);
    // The close is due after a failed check too; the verdict is already kept in `trust`, and the
    // close's own result is ignored.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &WINTRUST_ACTION_GENERIC_VERIFY_V2, &data);
    if (trust != 0) {
        ::SetLastError(static_cast<::DWORD>(trust));
        return FALSE;
    }

    // The leaf certificate of the embedded signature: the one its first signer names.
    ::HCERTSTORE store = nullptr;
    ::HCRYPTMSG message = nullptr;
    // Asks for an embedded signature only; when none can be read, the call ends with
    // TRUST_E_NOSIGNATURE.
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, native::W(path),
                            CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                            0, nullptr, nullptr, nullptr, &store, &message, nullptr)) {
        ::SetLastError(static_cast<::DWORD>(TRUST_E_NOSIGNATURE));
        return FALSE;
    }
    BOOL found = FALSE;
    ::DWORD size = 0;
    // The first call asks for the size alone, the second fills a buffer of that size.
    if (::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
        std::vector<BYTE> bytes(size);
        if (::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, bytes.data(), &size)) {
            // Issuer and serial number point into `bytes`, which therefore must outlive the
            // certificate search.
            const auto* signer = reinterpret_cast<const ::CMSG_SIGNER_INFO*>(bytes.data());
            ::CERT_INFO wanted{};
            // CERT_FIND_SUBJECT_CERT matches by issuer and serial number, so the other fields of
            // `wanted` may stay zero.
            wanted.Issuer = signer->Issuer;
            wanted.SerialNumber = signer->SerialNumber;
            if (::PCCERT_CONTEXT certificate = ::CertFindCertificateInStore(
                    store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT,
                    &wanted, nullptr)) {
                wchar_t text[256] = {};
                const ::DWORD length = ::CertGetNameStringW(
                    certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, text, 256);
                // The length counts the terminating null: 1 means an empty name, and 8 means 7
                // characters to assign.
                if (length > 1) {
                    name->assign(reinterpret_cast<const char16_t*>(text), length - 1);
                    found = TRUE;
                }
                ::CertFreeCertificateContext(certificate);
            }
        }
    }
    ::CryptMsgClose(message);
    ::CertCloseStore(store, 0);
    // Set after the handles are closed, so that closing them cannot replace the code.
    if (!found) ::SetLastError(static_cast<::DWORD>(TRUST_E_NOSIGNATURE));
    return found;
}

}  // namespace zavro::win
