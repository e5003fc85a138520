/*
 * Carries out file and folder calls on host files that stand for the simulated machine's paths.
 * Each call translates the path, checks what is there, asks the security state whether the caller
 * may proceed, and then acts. Changes run inside sim::update, together with their access check and
 * the update of the security records; reads check against a shared snapshot. RemoveDirectoryW
 * reports through the last error, the others return their code.
 */
#include "platform/win/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/file_paths.h"
#include "platform/sim/security_state.h"
#include "platform/win/files.h"

namespace zavro::win {

namespace {

namespace fs = std::filesystem;

using sim_files::missingCode;
using sim_files::textOf;

// Lets a BOOL function set its error and return in one statement.
BOOL fail(DWORD code) {
    SetLastError(code);
    return 0;
}

}  // namespace

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    if (pathName == nullptr) return fail(ERROR_INVALID_PARAMETER);
    const WString path = textOf(pathName);
    const fs::path host = sim::toHostPath(path);
    std::error_code ec;
    // Does not follow links: a link to a folder is seen as a link, and one without a target still
    // exists.
    const fs::file_status status = fs::symlink_status(host, ec);
    if (host.empty() || status.type() == fs::file_type::not_found) return fail(missingCode(host));
    const bool link = status.type() == fs::file_type::symlink;
    if (!link && status.type() != fs::file_type::directory) return fail(ERROR_DIRECTORY);
    // A link is exempt from both checks, so it can be removed even when the folder it leads to has
    // contents.
    if (!link && !fs::is_empty(host, ec)) return fail(ERROR_DIR_NOT_EMPTY);
    const DWORD code = sim::update([&](sim::Json& state) -> DWORD {
        // Either right is enough: DELETE on the folder itself or FILE_DELETE_CHILD on its parent.
        if (!sim::accessAllowed(state, path, DELETE) &&
            !sim::accessAllowed(state, sim::parentPath(path), FILE_DELETE_CHILD)) {
            return ERROR_ACCESS_DENIED;
        }
        fs::remove(host, ec);  // a link goes, its target stays
        if (ec) return ERROR_ACCESS_DENIED;
        // Otherwise a folder created later at this path would find the old one's records.
        sim::forgetSecurity(state, path);
        return NO_ERROR;
    });
    return code == NO_ERROR ? 1 : fail(code);
}

DWORD ListFolderW(LPCWSTR folder, std::vector<FOLDER_ENTRYW>& entries) {
    entries.clear();
    if (folder == nullptr) return ERROR_INVALID_PARAMETER;
    const WString path = textOf(folder);
    const fs::path host = sim::toHostPath(path);
    std::error_code ec;
    if (host.empty() || !fs::exists(host, ec)) return ERROR_PATH_NOT_FOUND;
    if (!fs::is_directory(host, ec)) return ERROR_DIRECTORY;
    {
        const auto state = sim::sharedSnapshot();
        if (!sim::accessAllowed(*state, path, FILE_READ_DATA)) return ERROR_ACCESS_DENIED;
    }
    for (const auto& entry : fs::directory_iterator(host, ec)) {
        const std::string name = entry.path().filename().string();
        // Temporary files of a copy in flight are not part of the folder.
        if (name.rfind(".copy.", 0) == 0) continue;
        FOLDER_ENTRYW item;
        item.cFileName = Utf8ToWide(name);
        const WString full = path + u"\\" + item.cFileName;
        // Asked with the simulated path, because this function takes Windows paths and not host
        // ones.
        item.dwFileAttributes = GetFileAttributesW(full.c_str());
        entries.push_back(std::move(item));
    }
    return ec ? ERROR_ACCESS_DENIED : NO_ERROR;
}

DWORD ReadWholeFileW(LPCWSTR fileName, ULONGLONG maxBytes, std::string& bytes) {
    bytes.clear();
    if (fileName == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD fault = sim::takeFault("ReadWholeFileW")) return fault;
    const WString path = textOf(fileName);
    const fs::path host = sim::toHostPath(path);
    std::error_code ec;
    if (host.empty() || !fs::exists(host, ec)) return missingCode(host);
    if (!fs::is_regular_file(host, ec)) return ERROR_ACCESS_DENIED;
    {
        const auto state = sim::sharedSnapshot();
        if (!sim::accessAllowed(*state, path, FILE_READ_DATA)) return ERROR_ACCESS_DENIED;
    }
    const auto size = fs::file_size(host, ec);
    if (ec) return ERROR_ACCESS_DENIED;
    // The limit itself is allowed: with maxBytes 100, a file of 100 bytes passes and one of 101
    // does not.
    if (size > maxBytes) return ERROR_FILE_TOO_LARGE;
    std::ifstream in(host, std::ios::binary);
    if (!in) return ERROR_ACCESS_DENIED;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    // The file may have grown since its size was read.
    if (bytes.size() > maxBytes) {
        // On failure the caller gets no contents, not a part of them.
        bytes.clear();
        return ERROR_FILE_TOO_LARGE;
    }
    return NO_ERROR;
}

DWORD WriteWholeFileW(LPCWSTR fileName, const std::string& bytes) {
    if (fileName == nullptr) return ERROR_INVALID_PARAMETER;
    if (const DWORD fault = sim::takeFault("WriteWholeFileW")) return fault;
    const WString path = textOf(fileName);
    const fs::path host = sim::toHostPath(path);
    std::error_code ec;
    // Missing parent folders are not created.
    if (host.empty() || !fs::is_directory(host.parent_path(), ec)) return ERROR_PATH_NOT_FOUND;
    const fs::file_status status = fs::symlink_status(host, ec);
    const bool exists = status.type() != fs::file_type::not_found;
    if (status.type() == fs::file_type::directory) return ERROR_ACCESS_DENIED;
    return sim::update([&](sim::Json& state) -> DWORD {
        // Replacing a file needs the right to write to it, creating one the right to add files to
        // its folder. A link without a target counts as existing.
        const bool allowed = exists
                                 ? sim::accessAllowed(state, path, FILE_WRITE_DATA)
                                 : sim::accessAllowed(state, sim::parentPath(path), FILE_ADD_FILE);
        if (!allowed) return ERROR_ACCESS_DENIED;
        // Written beside the target and renamed over it: a link at the path is replaced.
        const fs::path temp = host.parent_path() / (".copy." + std::to_string(::getpid()) + "." +
                                                    host.filename().string());
        {
            // For process 42 and a.txt the name is ".copy.42.a.txt", a prefix that ListFolderW
            // leaves out. The inner scope closes the stream before the rename.
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                fs::remove(temp, ec);
                return ERROR_ACCESS_DENIED;
            }
        }
        // Both names are in one folder, so the rename swaps the file in one step and readers find
        // either the old contents or the new.
        fs::rename(temp, host, ec);
        if (ec) {
            fs::remove(temp, ec);
            return ERROR_ACCESS_DENIED;
        }
        // Only a new file is given the caller as owner; a replaced one keeps the records of its
        // path.
        if (!exists) {
            const std::string owner = sim::callerOwnerSid();
            sim::noteSecurity(state, path, &owner, nullptr, nullptr);
        }
        return NO_ERROR;
    });
}

}  // namespace zavro::win
