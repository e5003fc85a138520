#pragma once

// Files and folders by their Windows path, and the places the system names (system folder,
// known folders). Paths map to the disk as platform/sim/machine.h describes.

#include "platform/win/security.h"
#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;

// A symbolic link (file or folder) carries FILE_ATTRIBUTE_REPARSE_POINT, the attributes of the
// link itself are reported. Missing: INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND.
DWORD GetFileAttributesW(LPCWSTR fileName);

// Copies over an existing target (unless failIfExists), keeping the executable bits. Copying a
// file onto itself, or over a program that a process is running, fails with
// ERROR_SHARING_VIOLATION; a target folder the caller may not write to with
// ERROR_ACCESS_DENIED.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
BOOL DeleteFileW(LPCWSTR fileName);

// One level; the parent must exist (ERROR_PATH_NOT_FOUND). An existing folder or file:
// ERROR_ALREADY_EXISTS. The descriptor's owner and DACL are recorded for the new folder.
BOOL CreateDirectoryW(LPCWSTR pathName, SECURITY_ATTRIBUTES* securityAttributes);

// Which file a path names, as GetFileInformationByHandle reports it for the opened file: the
// volume's serial number and the file's index on it. Two paths name the same file exactly when
// both match, whatever their spelling (case, short names, "\\?\" prefixes, hard links).
struct FILE_IDENTITY {
    DWORD VolumeSerialNumber = 0;
    ULONGLONG FileIndex = 0;
    friend bool operator==(const FILE_IDENTITY&, const FILE_IDENTITY&) = default;
};
// Links are followed. Missing: FALSE with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
BOOL GetFileIdentityW(LPCWSTR fileName, FILE_IDENTITY* identity);

// "C:\Windows\System32" (returns its length; the needed size with NUL when the buffer is short).
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);

using KNOWNFOLDERID = GUID;
// {62AB5D82-FDC1-4DC3-A9DD-070D1D495D97}
inline constexpr KNOWNFOLDERID FOLDERID_ProgramData = {
    0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
// {905e63b6-c1bf-494e-b29c-65b732d3d21a}
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFiles = {
    0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}};
// {F1B32785-6FBA-4FCF-9D55-7B8E7F157091}
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

// The folder's path (free with CoTaskMemFree); the fault switch "SHGetKnownFolderPath" makes it
// fail.
HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, HANDLE token, LPWSTR* path);
void CoTaskMemFree(void* memory);

}  // namespace zavro::win
