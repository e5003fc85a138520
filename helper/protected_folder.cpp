/*
 * Prepares folders for use by an elevated process. EnsureProtectedFolder parses the access list,
 * removes a link or plain file at the path, then creates the folder or takes over an existing one,
 * and can finally empty it of files. Clearing comes last, so files placed while an older access
 * list applied are still caught. Error exits go through Failed or LastErrorOr, which keep the
 * returned code and the thread's last error equal.
 */
#include "helper/protected_folder.h"

#include <vector>

#include "platform/win/file_io.h"
#include "platform/win/files.h"
#include "platform/win/security.h"

namespace zavro::helper {

namespace {

uint32_t Failed(uint32_t code) {
    win::SetLastError(code);
    return code;
}

// A failed call can leave a last error of 0, which callers would read as success. The fallback
// prevents that: 0 with ERROR_ACCESS_DENIED returns 5.
uint32_t LastErrorOr(uint32_t fallback) {
    const uint32_t code = win::GetLastError();
    return Failed(code != 0 ? code : fallback);
}

}  // namespace

WString ProgramDataFolder() {
    win::LPWSTR path = nullptr;
    WString folder;
    if (win::SHGetKnownFolderPath(win::FOLDERID_ProgramData, 0, nullptr, &path) == win::S_OK &&
        path != nullptr) {
        folder = path;
    }
    // The buffer is released whether or not the lookup succeeded; the text has already been copied
    // into `folder`.
    if (path != nullptr) win::CoTaskMemFree(path);
    return folder.empty() ? WString(u"C:\\ProgramData") : folder;
}

uint32_t EnsureProtectedFolder(const WString& folder, const char16_t* sddl, bool clearFiles) {
    win::PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!win::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, win::SDDL_REVISION_1,
                                                                   &descriptor, nullptr)) {
        return LastErrorOr(win::ERROR_INVALID_PARAMETER);
    }
    // Frees the descriptor on every return below, after the last use of its access list.
    struct Release {
        win::PSECURITY_DESCRIPTOR d;
        ~Release() { win::LocalFree(d); }
    } release{descriptor};

    const win::DWORD attributes = win::GetFileAttributesW(folder.c_str());
    if (attributes != win::INVALID_FILE_ATTRIBUTES) {
        const bool link = attributes & win::FILE_ATTRIBUTE_REPARSE_POINT;
        const bool directory = attributes & win::FILE_ATTRIBUTE_DIRECTORY;
        if (link || !directory) {
            // RemoveDirectoryW on a directory link removes the link and leaves its target alone.
            const bool removed = directory ? win::RemoveDirectoryW(folder.c_str())
                                           : win::DeleteFileW(folder.c_str());
            if (!removed) return LastErrorOr(win::ERROR_ACCESS_DENIED);
        }
    }

    win::SECURITY_ATTRIBUTES security;
    security.lpSecurityDescriptor = descriptor;
    if (!win::CreateDirectoryW(folder.c_str(), &security)) {
        const uint32_t code = win::GetLastError();
        if (code != win::ERROR_ALREADY_EXISTS) return Failed(code);
        // A folder made before us (perhaps by a user): take it over before anything goes in.
        win::SID owner{win::kSidAdministrators};
        // This call returns its error code directly, so Failed also stores it as the last error.
        // Group and audit list stay unchanged.
        if (const win::DWORD set = win::SetNamedSecurityInfoW(
                folder.c_str(), win::SE_FILE_OBJECT,
                win::OWNER_SECURITY_INFORMATION | win::DACL_SECURITY_INFORMATION |
                    win::PROTECTED_DACL_SECURITY_INFORMATION,
                &owner, nullptr, &descriptor->Dacl, nullptr)) {
            return Failed(set);
        }
    }

    if (clearFiles) {
        std::vector<win::FOLDER_ENTRYW> entries;
        if (const win::DWORD listed = win::ListFolderW(folder.c_str(), entries)) {
            return Failed(listed);
        }
        for (const auto& entry : entries) {
            const WString path = folder + u"\\" + entry.cFileName;
            const bool link = entry.dwFileAttributes & win::FILE_ATTRIBUTE_REPARSE_POINT;
            const bool directory = entry.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY;
            // Folders of our own (the xray staging folder) are hardened where they are used.
            if (directory && !link) continue;
            const bool removed = link && directory ? win::RemoveDirectoryW(path.c_str())
                                                   : win::DeleteFileW(path.c_str());
            // A file that cannot go (a running program) makes the copy over it fail instead.
            (void)removed;
        }
    }
    // Drops errors left by tolerated steps, such as a failed delete.
    win::SetLastError(0);
    return 0;
}

}  // namespace zavro::helper
