/*
 * Answers signature checks from notes in the simulated machine's state instead of certificates in
 * the file. Notes are keyed by the SHA-256 of the content: signFile hashes a file and stores
 * publisher and validity through setPublisherNote, and verify hashes the file again to find them.
 * WinVerifyTrust and GetFileSignerName both rest on verify. A file changed after signing therefore
 * counts as unsigned, while an exact copy shares the note.
 */
#include "platform/win/wintrust.h"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <type_traits>

#include "platform/sim/machine.h"

namespace zavro::win {
namespace {

std::optional<std::string> fileDigest(LPCWSTR path) {
    if (!path) return std::nullopt;
    return sim::fileSha256(sim::toHostPath(std::u16string_view(path, WideLength(path))));
}

// 0 and the publisher, or the trust error.
LONG verify(LPCWSTR path, std::string* publisher) {
    const auto digest = fileDigest(path);
    if (!digest) return static_cast<LONG>(0x80070002);  // HRESULT of ERROR_FILE_NOT_FOUND
    // held has to stay in scope while notes and note are read from the snapshot.
    const auto held = sim::sharedSnapshot();
    const sim::Json& notes = sim::member(*held, "signatures");
    if (!notes.is_object() || !notes.contains(*digest)) return TRUST_E_NOSIGNATURE;
    const sim::Json& note = notes[*digest];
    // A note without "valid" counts as valid; an explicit false simulates a signature that does
    // not fit its file.
    if (!note.value("valid", true)) return TRUST_E_BAD_DIGEST;
    if (publisher) *publisher = note.value("publisher", "");
    return 0;
}

}  // namespace

LONG WinVerifyTrust(void*, const GUID* action, WINTRUST_DATA* data) {
    if (!action || !(*action == WINTRUST_ACTION_GENERIC_VERIFY_V2)) return TRUST_E_PROVIDER_UNKNOWN;
    if (!data || data->cbStruct != sizeof(WINTRUST_DATA) ||
        data->dwUnionChoice != WTD_CHOICE_FILE || !data->pFile || !data->pFile->pcwszFilePath)
        return TRUST_E_SUBJECT_FORM_UNKNOWN;
    // verify keeps nothing between calls, so closing has nothing to release. The checks above
    // still apply to a close request.
    if (data->dwStateAction == WTD_STATEACTION_CLOSE) return 0;
    return verify(data->pFile->pcwszFilePath, nullptr);
}

BOOL GetFileSignerName(LPCWSTR path, WString* name) {
    std::string publisher;
    const LONG status = verify(path, &publisher);
    if (status != 0) {
        // Callers expect the plain Win32 code for a missing file, so that HRESULT is translated
        // back; trust errors pass through unchanged. On failure name is left untouched.
        SetLastError(status == static_cast<LONG>(0x80070002) ? ERROR_FILE_NOT_FOUND
                                                             : static_cast<DWORD>(status));
        return 0;
    }
    if (name) *name = Utf8ToWide(publisher);
    SetLastError(ERROR_SUCCESS);
    return 1;
}

}  // namespace zavro::win

namespace zavro::sim {
namespace {

// libcrypto is opened at the first hash, not linked: the window's program links the simulated
// machine, and every start of it would load and bind libcrypto (Windows hashes with its own API).
struct Digests {
    // decltype takes the exact signatures from the OpenSSL header without calling the functions,
    // so no link dependency arises.
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;
};

const Digests* digests() {
    // The static is initialised once, even with several threads calling. A failed load is
    // remembered as well and not tried again.
    static const std::optional<Digests> loaded = []() -> std::optional<Digests> {
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) return std::nullopt;
        const auto find = [library](auto& function, const char* name) {
            // decltype(function) is a reference type here, and the cast needs the plain pointer
            // type beneath it.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                dlsym(library, name));
            return function != nullptr;
        };
        Digests d;
        if (!find(d.newContext, "EVP_MD_CTX_new") || !find(d.freeContext, "EVP_MD_CTX_free") ||
            !find(d.sha256, "EVP_sha256") || !find(d.init, "EVP_DigestInit_ex") ||
            !find(d.update, "EVP_DigestUpdate") || !find(d.final, "EVP_DigestFinal_ex"))
            return std::nullopt;
        return d;
    }();
    return loaded ? &*loaded : nullptr;
}

}  // namespace

std::optional<std::string> fileSha256(const std::filesystem::path& host) {
    std::error_code ec;
    // Directories are ruled out beforehand, since opening one as a stream can succeed on Linux.
    if (host.empty() || !std::filesystem::is_regular_file(host, ec)) return std::nullopt;
    std::ifstream in(host, std::ios::binary);
    const Digests* evp = digests();
    if (!in || !evp) return std::nullopt;
    EVP_MD_CTX* ctx = evp->newContext();
    evp->init(ctx, evp->sha256(), nullptr);
    char buffer[65536];
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
    // file of 70000 bytes is hashed as 65536 and then 4464; the next read yields 0 and ends the
    // loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        evp->update(ctx, buffer, static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    evp->final(ctx, digest, &length);
    evp->freeContext(ctx);
    static const char* hex = "0123456789abcdef";
    std::string text;
    // High half first, so byte 0x3F becomes "3f" and the 32 bytes give 64 lower-case characters.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

bool signFile(const std::filesystem::path& host, const std::string& publisher, bool valid) {
    const auto digest = fileSha256(host);
    if (!digest) return false;
    setPublisherNote(*digest, publisher, valid);
    return true;
}

void setPublisherNote(const std::string& sha256, const std::string& publisher, bool valid) {
    update([&](Json& state) {
        // Replaces an earlier note for the same content. The key must be spelled as fileSha256
        // writes it, or verify will not find it.
        section(state, "signatures", false)[sha256] = {{"publisher", publisher}, {"valid", valid}};
    });
}

}  // namespace zavro::sim
