/*
 * Answers Windows file calls from the host's file system. Path arguments are put into normalised
 * Windows form by textOf and turned into host paths by sim::toHostPath; a failing file call sets
 * the last error and returns its failure value. Copying, deleting and creating a folder do their
 * access check, host change and security record inside one sim::update, so these steps belong
 * together. The two folder queries near the end look at no files: one fills the caller's buffer,
 * the other returns a new array that CoTaskMemFree releases.
 */
#include "platform/win/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/sim/file_paths.h"
#include "platform/sim/security_state.h"

namespace zavro::win {

namespace {

namespace fs = std::filesystem;

using sim_files::missingCode;
using sim_files::textOf;

// True when a running process has this file as its program.
bool runningProgram(const fs::path& host) {
    std::error_code ec;
    // The exe links in /proc read back as resolved paths, so the argument is resolved too;
    // otherwise a program reached through a symbolic link would not compare equal.
    const fs::path target = fs::weakly_canonical(host, ec);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(proc)) {
        // Process folders are named by number; this skips entries such as "self" or "meminfo".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        // Reading the link fails for a process that has just ended or that this user may not
        // inspect. Such a process is passed over and the search goes on.
        const fs::path exe = fs::read_symlink(fs::path("/proc") / entry->d_name / "exe", ec);
        if (!ec && exe == target) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace

BOOL GetFileIdentityW(LPCWSTR fileName, FILE_IDENTITY* identity) {
    if (fileName == nullptr || identity == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A long-path prefix (\\?\C:\...) names the same file.
    WString raw(fileName, WideLength(fileName));
    if (raw.rfind(u"\\\\?\\", 0) == 0) raw.erase(0, 4);
    const WString path = textOf(raw.c_str());
    fs::path host = sim::toHostPath(path);
    struct stat st {};
    // The retry is for a path whose host file is not found under its full name: C:\x\tool.exe is
    // tried again as C:\x\tool. The length test keeps a bare ".exe" from becoming an empty path.
    if (!host.empty() && ::stat(host.c_str(), &st) != 0 && path.size() > 4 &&
        sim::lowerWide(path.substr(path.size() - 4)) == u".exe") {
        // The machine names a program without an extension with ".exe" (GetModuleFileNameW).
        host = sim::toHostPath(std::u16string_view(path).substr(0, path.size() - 4));
    }
    // This stat runs for whichever host path was settled on, so st describes that file below. As
    // stat follows symbolic links, a link and its target get the same identity.
    if (host.empty() || ::stat(host.c_str(), &st) != 0) {
        SetLastError(missingCode(host));
        return 0;
    }
    // The host's device and inode stand for the volume serial number and the file index.
    identity->VolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    identity->FileIndex = static_cast<ULONGLONG>(st.st_ino);
    return 1;
}

// Uses lstat, so a symbolic link is described as a link and one whose target is gone still has
// attributes.
DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    // A planned fault comes before the path is looked at, so the call fails even for a file that
    // exists.
    if (const DWORD fault = sim::takeFault("GetFileAttributesW")) {
        SetLastError(fault);
        return INVALID_FILE_ATTRIBUTES;
    }
    const fs::path host = sim::toHostPath(textOf(fileName));
    struct stat st {};
    if (host.empty() || ::lstat(host.c_str(), &st) != 0) {
        SetLastError(missingCode(host));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        // A second look, this time through the link, finds out whether it leads to a folder. A
        // dangling link keeps the reparse flag without the directory flag.
        if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
        }
    } else if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attributes |= FILE_ATTRIBUTE_ARCHIVE;
    }
    // Read-only means that no write bit is set for owner, group or others: mode 0444 gets the
    // flag, 0644 does not.
    if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) attributes |= FILE_ATTRIBUTE_READONLY;
    const std::string name = host.filename().string();
    if (!name.empty() && name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes;
}

// The checks run in the order source, target folder, existing target, access rights, and the first
// that fails decides the error code.
BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    if (existingFileName == nullptr || newFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (const DWORD fault = sim::takeFault("CopyFileW")) {
        SetLastError(fault);
        return 0;
    }
    const WString source = textOf(existingFileName);
    const WString target = textOf(newFileName);
    const fs::path from = sim::toHostPath(source);
    const fs::path to = sim::toHostPath(target);
    std::error_code ec;
    if (from.empty() || !fs::is_regular_file(from, ec)) {
        // A source that exists but is no regular file, such as a folder, gives access denied; a
        // missing one gives 2 or 3 from missingCode.
        SetLastError(from.empty() || !fs::exists(from, ec) ? missingCode(from)
                                                           : ERROR_ACCESS_DENIED);
        return 0;
    }
    if (to.empty() || !fs::is_directory(to.parent_path(), ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    const bool exists = fs::exists(to, ec);
    if (exists) {
        if (failIfExists) {
            SetLastError(ERROR_FILE_EXISTS);
            return 0;
        }
        if (fs::is_directory(to, ec)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        // The source is open for reading: it cannot be opened for writing, nor can a program
        // that runs.
        if (fs::equivalent(from, to, ec) || runningProgram(to)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return 0;
        }
    }
    const DWORD code = sim::update([&](sim::Json& state) -> DWORD {
        // Overwriting needs the right to write the file itself, while a new file needs the right
        // to add files to its folder.
        const bool allowed =
            exists ? sim::accessAllowed(state, target, FILE_WRITE_DATA)
                   : sim::accessAllowed(state, sim::parentPath(target), FILE_ADD_FILE);
        if (!allowed) return ERROR_ACCESS_DENIED;
        // Write beside the target and rename over it, keeping the source's mode bits.
        const fs::path temp = to.parent_path() / (".copy." + std::to_string(::getpid()) + "." +
                                                  to.filename().string());
        // The process id in the temporary name keeps two processes that copy to one target apart;
        // a leftover of the same name is overwritten.
        fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
        if (ec) return ERROR_ACCESS_DENIED;
        fs::permissions(temp, fs::status(from, ec).permissions(), ec);
        // The temporary file lies in the target's folder, so the rename stays within one file
        // system and readers see the old content or the new, not a part of it.
        fs::rename(temp, to, ec);
        if (ec) {
            fs::remove(temp, ec);
            return ERROR_ACCESS_DENIED;
        }
        // A new file is recorded as owned by the caller; an overwritten one keeps the security
        // record it had.
        if (!exists) {
            const std::string owner = sim::callerOwnerSid();
            sim::noteSecurity(state, target, &owner, nullptr, nullptr);
        }
        return NO_ERROR;
    });
    if (code != NO_ERROR) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const WString path = textOf(fileName);
    const fs::path host = sim::toHostPath(path);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and can be
    // deleted.
    if (host.empty() || fs::symlink_status(host, ec).type() == fs::file_type::not_found) {
        SetLastError(missingCode(host));
        return 0;
    }
    if (fs::is_directory(host, ec) || runningProgram(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const DWORD code = sim::update([&](sim::Json& state) -> DWORD {
        // Either right is enough: DELETE on the file itself or FILE_DELETE_CHILD on its folder.
        if (!sim::accessAllowed(state, path, DELETE) &&
            !sim::accessAllowed(state, sim::parentPath(path), FILE_DELETE_CHILD)) {
            return ERROR_ACCESS_DENIED;
        }
        fs::remove(host, ec);
        if (ec) return ERROR_ACCESS_DENIED;
        // Dropping the record keeps a later file of the same name from taking over this one's
        // security.
        sim::forgetSecurity(state, path);
        return NO_ERROR;
    });
    if (code != NO_ERROR) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

// Creates one level: the parent folder must exist already, or the call fails with
// ERROR_PATH_NOT_FOUND.
BOOL CreateDirectoryW(LPCWSTR pathName, SECURITY_ATTRIBUTES* securityAttributes) {
    if (pathName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (const DWORD fault = sim::takeFault("CreateDirectoryW")) {
        SetLastError(fault);
        return 0;
    }
    const WString path = textOf(pathName);
    const fs::path host = sim::toHostPath(path);
    std::error_code ec;
    if (host.empty() || !fs::is_directory(host.parent_path(), ec)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    // Whatever has this name counts as existing, be it a folder, a file or a dangling link.
    if (fs::symlink_status(host, ec).type() != fs::file_type::not_found) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
    }
    const DWORD code = sim::update([&](sim::Json& state) -> DWORD {
        if (!sim::accessAllowed(state, sim::parentPath(path), FILE_ADD_SUBDIRECTORY)) {
            return ERROR_ACCESS_DENIED;
        }
        // create_directory returns false when the folder is already there, which covers one made
        // since the check above.
        if (!fs::create_directory(host, ec) || ec) return ERROR_ALREADY_EXISTS;
        // A record left under this path by an earlier folder is cleared before the new one is
        // written.
        sim::forgetSecurity(state, path);
        const SECURITY_DESCRIPTOR* sd =
            securityAttributes ? securityAttributes->lpSecurityDescriptor : nullptr;
        // An owner given in the descriptor wins; without a descriptor, or with an empty owner, the
        // caller becomes the owner.
        const std::string owner =
            sd && !sd->Owner.text.empty() ? sd->Owner.text : sim::callerOwnerSid();
        const bool prot = sd && sd->DaclPresent && sd->DaclProtected;
        sim::noteSecurity(state, path, &owner, sd && sd->DaclPresent ? &sd->Dacl : nullptr, &prot);
        return NO_ERROR;
    });
    if (code != NO_ERROR) {
        SetLastError(code);
        return 0;
    }
    return 1;
}

// The result has two meanings. For a folder of 19 characters, a buffer of 19 gets 20 back, the
// size needed with the terminator, and a buffer of 20 is filled and gets 19, the length without
// it.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    if (const DWORD fault = sim::takeFault("GetSystemDirectoryW")) {
        SetLastError(fault);
        return 0;
    }
    const std::u16string_view folder = sim::kSystemFolder;
    if (buffer == nullptr || size < folder.size() + 1) return static_cast<UINT>(folder.size() + 1);
    CopyToBuffer(folder, buffer, size);
    return static_cast<UINT>(folder.size());
}

// The caller owns the returned array and frees it with CoTaskMemFree. The pointer is nulled before
// the later checks, so after those failures it holds null; an injected fault shows as E_FAIL
// whatever its code.
HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD, HANDLE, LPWSTR* path) {
    if (path == nullptr) return E_INVALIDARG;
    *path = nullptr;
    if (sim::takeFault("SHGetKnownFolderPath") != 0) return E_FAIL;
    std::u16string value;
    if (id == FOLDERID_ProgramData) {
        value = u"C:\\ProgramData";
    } else if (id == FOLDERID_ProgramFiles) {
        value = u"C:\\Program Files";
    } else if (id == FOLDERID_LocalAppData) {
        value = u"C:\\Users\\User\\AppData\\Local";
    } else {
        return E_INVALIDARG;
    }
    *path = new WCHAR[value.size() + 1];
    CopyToBuffer(value, *path, value.size() + 1);
    return S_OK;
}

// Must match the new WCHAR[] in SHGetKnownFolderPath; null is allowed, as delete[] ignores it.
void CoTaskMemFree(void* memory) { delete[] static_cast<WCHAR*>(memory); }

}  // namespace zavro::win
