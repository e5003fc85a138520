#pragma once

// File contents and folder listings by Windows path, for programs that keep their own files
// (the helper's protected folders). The calls follow what CreateFileW + ReadFile/WriteFile,
// FindFirstFileW/FindNextFileW and RemoveDirectoryW do; access is checked against the owner
// and access-list notes of platform/win/security.h.

#include <string>
#include <vector>

#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
inline constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
inline constexpr DWORD ERROR_DIRECTORY = 267;

// Removes an empty folder, or a link (reparse point) itself without touching its target.
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (a plain file), ERROR_ACCESS_DENIED.
BOOL RemoveDirectoryW(LPCWSTR pathName);

struct FOLDER_ENTRYW {
    DWORD dwFileAttributes = 0;  // as GetFileAttributesW reports the entry itself
    WString cFileName;
};

// The entries of a folder ("." and ".." left out), as "<folder>\*" lists them. A folder that is
// missing: ERROR_PATH_NOT_FOUND; a file: ERROR_DIRECTORY.
DWORD ListFolderW(LPCWSTR folder, std::vector<FOLDER_ENTRYW>& entries);

// The whole content of a regular file. ERROR_FILE_TOO_LARGE when it holds more than maxBytes
// (nothing is read then); ERROR_ACCESS_DENIED for a folder or without read access.
DWORD ReadWholeFileW(LPCWSTR fileName, ULONGLONG maxBytes, std::string& bytes);

// Creates or replaces a file with `bytes` (CREATE_ALWAYS). A link at the path is replaced, never
// followed. The new file's owner is the caller.
DWORD WriteWholeFileW(LPCWSTR fileName, const std::string& bytes);

}  // namespace zavro::win
