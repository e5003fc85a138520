#include "platform/native/native_handles.h"

namespace zavro::win {

DWORD GetFileAttributesW(LPCWSTR fileName) { return ::GetFileAttributesW(native::W(fileName)); }

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    return ::CopyFileW(native::W(existingFileName), native::W(newFileName), failIfExists);
}

BOOL DeleteFileW(LPCWSTR fileName) { return ::DeleteFileW(native::W(fileName)); }

BOOL RemoveDirectoryW(LPCWSTR pathName) { return ::RemoveDirectoryW(native::W(pathName)); }

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    return ::GetSystemDirectoryW(native::W(buffer), size);
}

}  // namespace zavro::win
