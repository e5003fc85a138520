/*
 * Implements the project's file functions on Win32, converting strings, handles and security
 * descriptors at the boundary. Simple calls are forwarded, while the identity query, folder
 * listing and whole-file transfers combine several system calls and keep the first meaningful
 * error across the cleanup. Reader and writer share one chunk loop; its position lives in the
 * caller's `done`, which the transfer lambdas use as their offset.
 */
#include "platform/native/native_handles.h"

#include <algorithm>
#include <optional>
#include <shlobj.h>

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

// Two paths lead to the same file when both volume serial number and index agree, whatever the
// spelling.
BOOL GetFileIdentityW(LPCWSTR fileName, FILE_IDENTITY* identity) {
    if (identity == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // No access is asked, so a file others hold open still answers; folders need backup
    // semantics to open at all.
    ::HANDLE file = ::CreateFileW(native::W(fileName), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == native::kOsInvalid) return FALSE;
    ::BY_HANDLE_FILE_INFORMATION information{};
    const BOOL ok = ::GetFileInformationByHandle(file, &information);
    // Saved before the handle is closed and set again afterwards, as closing may replace the error
    // the caller will ask for.
    const ::DWORD error = ::GetLastError();
    ::CloseHandle(file);
    ::SetLastError(error);
    if (!ok) return FALSE;
    identity->VolumeSerialNumber = information.dwVolumeSerialNumber;
    // The halves form one 64-bit index: high 1 and low 5 give 4294967301. The cast must precede
    // the shift, because shifting a 32-bit value by 32 is undefined.
    identity->FileIndex = (static_cast<ULONGLONG>(information.nFileIndexHigh) << 32) |
                          information.nFileIndexLow;
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR pathName, SECURITY_ATTRIBUTES* securityAttributes) {
    ::SECURITY_ATTRIBUTES osAttributes{sizeof(::SECURITY_ATTRIBUTES), nullptr, FALSE};
    // Declared outside the branch because osAttributes points into it until the folder is created.
    std::optional<native::OsDescriptor> descriptor;
    if (securityAttributes != nullptr && securityAttributes->lpSecurityDescriptor != nullptr) {
        descriptor.emplace(*securityAttributes->lpSecurityDescriptor,
                           OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                               DACL_SECURITY_INFORMATION);
        if (descriptor->os == nullptr) return FALSE;
        osAttributes.lpSecurityDescriptor = descriptor->os;
    }
    // Without a descriptor the system gets null, and the new folder inherits its permissions from
    // the parent.
    return ::CreateDirectoryW(native::W(pathName), descriptor ? &osAttributes : nullptr);
}

DWORD ListFolderW(LPCWSTR folder, std::vector<FOLDER_ENTRYW>& entries) {
    entries.clear();
    // Asking for the attributes first separates a missing folder, which is an error, from one with
    // nothing to list. A plain file gives ERROR_DIRECTORY.
    const DWORD attributes = ::GetFileAttributesW(native::W(folder));
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
    const WString pattern = WString(folder) + u"\\*";
    ::WIN32_FIND_DATAW found{};
    ::HANDLE find = ::FindFirstFileW(native::W(pattern.c_str()), &found);
    if (find == native::kOsInvalid) {
        const DWORD error = ::GetLastError();
        // The folder is known to exist, so "not found" means no match. An empty drive root answers
        // this way, having no "." entry.
        return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
    }
    do {
        const WString name(reinterpret_cast<const char16_t*>(found.cFileName));
        if (name != u"." && name != u"..") entries.push_back({found.dwFileAttributes, name});
    } while (::FindNextFileW(find, &found));
    // Read before FindClose can change it. Running out of entries is the normal end; with another
    // code, `entries` holds what was found so far.
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
}

namespace {

// Reads or writes `size` bytes in pieces of at most 1 MiB; `transfer(chunk, &moved)` moves the
// piece at `done`. Stops at a failure (its code) or a piece that moves nothing (a file that
// shrank while read); `done` counts what was moved.
template <typename Transfer>
DWORD InChunks(std::size_t size, std::size_t& done, Transfer transfer) {
    done = 0;
    while (done < size) {
        ::DWORD moved = 0;
        // Win32 transfers take a 32-bit length, so larger sizes must be split: 2500000 bytes go as
        // 1048576, 1048576 and 402848.
        const auto chunk = static_cast<::DWORD>(std::min<std::size_t>(size - done, 1 << 20));
        if (!transfer(chunk, &moved)) return ::GetLastError();
        if (moved == 0) break;
        done += moved;
    }
    return ERROR_SUCCESS;
}

}  // namespace

// A file of exactly `maxBytes` is accepted. Sharing only reads keeps others from opening it for
// writing between the size query and the last read.
DWORD ReadWholeFileW(LPCWSTR fileName, ULONGLONG maxBytes, std::string& bytes) {
    bytes.clear();
    ::HANDLE file = ::CreateFileW(native::W(fileName), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == native::kOsInvalid) return ::GetLastError();
    ::LARGE_INTEGER size{};
    DWORD status = ERROR_SUCCESS;
    if (!::GetFileSizeEx(file, &size)) {
        status = ::GetLastError();
    } else if (static_cast<ULONGLONG>(size.QuadPart) > maxBytes) {
        status = ERROR_FILE_TOO_LARGE;
    } else {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        std::size_t done = 0;
        status = InChunks(bytes.size(), done, [&](::DWORD chunk, ::DWORD* read) {
            return ::ReadFile(file, bytes.data() + done, chunk, read, nullptr);
        });
        // Drops the unread tail if the file ended early. After a failure `bytes` is empty, so
        // callers never see partial content.
        bytes.resize(done);
        if (status != ERROR_SUCCESS) bytes.clear();
    }
    ::CloseHandle(file);
    return status;
}

DWORD WriteWholeFileW(LPCWSTR fileName, const std::string& bytes) {
    // CREATE_ALWAYS would write through a link to its target: the link goes first.
    const DWORD attributes = ::GetFileAttributesW(native::W(fileName));
    // The directory attribute decides which call can remove the link; either one deletes the link
    // itself and leaves its target alone.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? ::RemoveDirectoryW(native::W(fileName))
                                 : ::DeleteFileW(native::W(fileName));
        if (!removed) return ::GetLastError();
    }
    ::HANDLE file = ::CreateFileW(native::W(fileName), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == native::kOsInvalid) return ::GetLastError();
    // Empty input skips the loop and leaves an empty file. A failure midway leaves the part
    // already written.
    std::size_t done = 0;
    const DWORD status = InChunks(bytes.size(), done, [&](::DWORD chunk, ::DWORD* written) {
        return ::WriteFile(file, bytes.data() + done, chunk, written, nullptr);
    });
    ::CloseHandle(file);
    return status;
}

HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, HANDLE token, LPWSTR* path) {
    // The reference cast below relies on both ID types having the same layout; a size difference
    // stops the build.
    static_assert(sizeof(KNOWNFOLDERID) == sizeof(::KNOWNFOLDERID));
    ::PWSTR osPath = nullptr;
    const ::HRESULT result = ::SHGetKnownFolderPath(reinterpret_cast<const ::KNOWNFOLDERID&>(id),
                                                    flags, native::Os(token), &osPath);
    // The string comes from the COM allocator, so the caller releases it with CoTaskMemFree.
    if (path != nullptr) *path = reinterpret_cast<LPWSTR>(osPath);
    return result;
}

void CoTaskMemFree(void* memory) { ::CoTaskMemFree(memory); }

}  // namespace zavro::win
