/*
 * Simulates the Windows Filtering Platform management calls on a JSON state, in whose "wfp"
 * section sessions, providers, sublayers and filters are kept as lists. An engine handle carries
 * just a session id; the add calls go through addObject, which checks the caller, drops stale
 * entries and tells the lambda which owner to record. Objects have to be added in order of
 * dependency: a sublayer's provider, and a filter's sublayer and provider, must already be in the
 * state. Objects of a dynamic session go when it closes or its process ends, while those with
 * owner 0 stay.
 */
#include "platform/win/wfp.h"

#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "platform/sim/machine.h"
#include "platform/sim/process_identity.h"
#include "platform/sim/security_state.h"

namespace zavro::win {

namespace {

using sim::Json;

// The session record itself lives in the shared state. The handle keeps its id alone, so each add
// call has to look the record up again.
struct EngineObject : HandleObject {
    UINT64 session = 0;
};

// INVALID_HANDLE_VALUE is sorted out first because it is no object's address and dynamic_cast
// reads the object. A live handle of another kind gives null, but a handle that was already closed
// must not come here.
EngineObject* asEngine(HANDLE h) {
    return h && h != INVALID_HANDLE_VALUE ? dynamic_cast<EngineObject*>(h) : nullptr;
}

std::string textOf(const WCHAR* s) { return s ? WideToUtf8(WString(s, WideLength(s))) : ""; }

// Drops sessions whose process ended and every object of a session that is gone.
void prune(Json& state) {
    Json& wfp = sim::section(state, "wfp", false);
    Json sessions = Json::array();
    // The start time goes with the pid because the system reuses pids: a new process under an old
    // number must not keep a dead session.
    for (const Json& s : wfp.value("sessions", Json::array()))
        if (sim::processAlive(s.value("pid", 0), s.value("start", ""))) sessions.push_back(s);
    wfp["sessions"] = sessions;
    // Judges an object by the sessions just kept: with 3 and 5 left, an object of session 4 goes,
    // one of 5 stays, and one with owner 0 stays whatever happens to the sessions.
    auto live = [&](const Json& object) {
        const UINT64 owner = object.value("session", UINT64{0});
        if (owner == 0) return true;
        return std::any_of(sessions.begin(), sessions.end(),
                           [&](const Json& s) { return s.value("id", UINT64{0}) == owner; });
    };
    // Each list is written back even when it is empty, so after prune all three exist as arrays,
    // like "sessions".
    for (const char* kind : {"providers", "sublayers", "filters"}) {
        Json kept = Json::array();
        for (const Json& o : wfp.value(kind, Json::array()))
            if (live(o)) kept.push_back(o);
        wfp[kind] = kept;
    }
}

// Compares keys as exact text, so both the stored key and the one asked for must come from
// GuidToString. A missing list counts as empty.
bool hasKey(const Json& wfp, const char* kind, const std::string& key) {
    for (const Json& o : wfp.value(kind, Json::array()))
        if (o.value("key", "") == key) return true;
    return false;
}

// Common prologue of the add calls: handle, fault switch, rights; then `fn` on the pruned
// state with the engine's session (0 for objects that last).
template <class Fn>
DWORD addObject(HANDLE engineHandle, const char* call, Fn&& fn) {
    EngineObject* engine = asEngine(engineHandle);
    if (!engine) return ERROR_INVALID_HANDLE;
    // The order decides which error wins: a bad handle is reported before a planned fault, and a
    // planned fault before missing rights.
    if (DWORD fault = sim::takeFault(call)) return fault;
    if (!sim::callerIsPrivileged()) return ERROR_ACCESS_DENIED;
    // The session check, the lambda's own checks and its insertion share one update, so what was
    // checked is the state that gets changed.
    return sim::update([&](Json& state) -> DWORD {
        prune(state);
        Json& wfp = sim::section(state, "wfp", false);
        // A handle can still exist when its session record is gone from the state; that is
        // answered like a bad handle.
        const bool open =
            std::any_of(wfp["sessions"].begin(), wfp["sessions"].end(),
                        [&](const Json& s) { return s.value("id", UINT64{0}) == engine->session; });
        if (!open) return ERROR_INVALID_HANDLE;
        const Json* session = nullptr;
        // The search above has succeeded, so session cannot stay null. It points into the list,
        // which is why the owner is worked out before fn changes anything.
        for (const Json& s : wfp["sessions"])
            if (s.value("id", UINT64{0}) == engine->session) session = &s;
        // Dynamic session 4 yields owner 4, so prune later removes the object along with the
        // session; a plain session yields 0 and the object remains.
        const UINT64 owner = session->value("dynamic", false) ? engine->session : 0;
        return fn(state, wfp, owner);
    });
}

// The simulation accepts filters on the IPv4 and IPv6 connect layers alone; FwpmFilterAdd0 turns a
// false here into FWP_E_LAYER_NOT_FOUND.
bool knownLayer(const GUID& layer) {
    return layer == FWPM_LAYER_ALE_AUTH_CONNECT_V4 || layer == FWPM_LAYER_ALE_AUTH_CONNECT_V6;
}

// Reads the blob as little-endian UTF-16 up to the first zero unit or the end, the reverse of what
// FwpmGetAppIdFromFileName0 writes. Bytes 5C 00 64 00 00 00 give "\d"; an odd last byte is
// ignored, and a null blob gives empty text.
std::string appIdText(const FWP_BYTE_BLOB* blob) {
    if (!blob || !blob->data) return {};
    WString text;
    for (UINT32 i = 0; i + 1 < blob->size; i += 2) {
        const WCHAR c = WCHAR(blob->data[i] | (blob->data[i + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return WideToUtf8(text);
}

}  // namespace

DWORD FwpmEngineOpen0(const WCHAR* serverName, UINT32 authnService, void*,
                      const FWPM_SESSION0* session, HANDLE* engineHandle) {
    // A null or empty server name means the local engine, the one kind that can be opened here.
    // The output is cleared right after this check, so later failures leave null in it and not an
    // old handle.
    if (!engineHandle || (serverName && *serverName) ||
        (authnService != RPC_C_AUTHN_WINNT && authnService != RPC_C_AUTHN_DEFAULT))
        return ERROR_INVALID_PARAMETER;
    *engineHandle = nullptr;
    if (DWORD fault = sim::takeFault("FwpmEngineOpen0")) return fault;
    // Pid and start time go into the session record so that prune, run from another process too,
    // can notice that this one ended without closing its engine.
    const pid_t pid = ::getpid();
    const std::string start = sim::processStartTime(pid);
    // Held by a unique_ptr until the session is stored, so an exception in between frees it. After
    // release() the caller owns the handle and gives it back through FwpmEngineClose0.
    auto engine = std::make_unique<EngineObject>();
    engine->session = sim::update([&](Json& state) {
        prune(state);
        // A session id must not be 0, since that value marks objects that belong to no session.
        const UINT64 id = sim::nextCounter(state, "wfpSession", 1);
        // A null session is accepted and recorded as not dynamic, with empty name and description.
        sim::section(state, "wfp", false)["sessions"].push_back(
            {{"id", id},
             {"pid", pid},
             {"start", start},
             {"name", session ? textOf(session->displayData.name) : ""},
             {"description", session ? textOf(session->displayData.description) : ""},
             {"dynamic", session && (session->flags & FWPM_SESSION_FLAG_DYNAMIC)}});
        return id;
    });
    *engineHandle = engine.release();
    return ERROR_SUCCESS;
}

DWORD FwpmEngineClose0(HANDLE engineHandle) {
    EngineObject* engine = asEngine(engineHandle);
    if (!engine) return ERROR_INVALID_HANDLE;
    // A planned fault returns before anything is removed or freed, so the handle remains usable
    // and the close can be tried again.
    if (DWORD fault = sim::takeFault("FwpmEngineClose0")) return fault;
    const UINT64 id = engine->session;
    // The session record has to go before prune runs, because prune judges objects by the sessions
    // that remain. The other way round, this session's dynamic objects would survive the close.
    sim::update([&](Json& state) {
        Json& wfp = sim::section(state, "wfp", false);
        Json kept = Json::array();
        for (const Json& s : wfp.value("sessions", Json::array()))
            if (s.value("id", UINT64{0}) != id) kept.push_back(s);
        wfp["sessions"] = kept;
        prune(state);
    });
    delete engine;
    return ERROR_SUCCESS;
}

DWORD FwpmProviderAdd0(HANDLE engineHandle, const FWPM_PROVIDER0* provider, PSECURITY_DESCRIPTOR) {
    if (!provider) return ERROR_INVALID_PARAMETER;
    return addObject(
        engineHandle, "FwpmProviderAdd0", [&](Json&, Json& wfp, UINT64 owner) -> DWORD {
            const std::string key = GuidToString(provider->providerKey);
            // addObject has pruned by now, so a key held by an ended dynamic session is free again
            // and does not count as a duplicate.
            if (hasKey(wfp, "providers", key)) return FWP_E_ALREADY_EXISTS;
            wfp["providers"].push_back({{"key", key},
                                        {"name", textOf(provider->displayData.name)},
                                        {"description", textOf(provider->displayData.description)},
                                        {"flags", provider->flags},
                                        {"session", owner}});
            return 0;
        });
}

DWORD FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer, PSECURITY_DESCRIPTOR) {
    if (!subLayer) return ERROR_INVALID_PARAMETER;
    return addObject(
        engineHandle, "FwpmSubLayerAdd0", [&](Json&, Json& wfp, UINT64 owner) -> DWORD {
            const std::string key = GuidToString(subLayer->subLayerKey);
            if (hasKey(wfp, "sublayers", key)) return FWP_E_ALREADY_EXISTS;
            // The provider is optional: a null key becomes empty text and skips the lookup, while
            // a given key must already be registered.
            const std::string provider =
                subLayer->providerKey ? GuidToString(*subLayer->providerKey) : "";
            if (!provider.empty() && !hasKey(wfp, "providers", provider))
                return FWP_E_PROVIDER_NOT_FOUND;
            wfp["sublayers"].push_back({{"key", key},
                                        {"name", textOf(subLayer->displayData.name)},
                                        {"description", textOf(subLayer->displayData.description)},
                                        {"provider", provider},
                                        {"weight", subLayer->weight},
                                        {"session", owner}});
            return 0;
        });
}

// Checks the whole filter before drawing an id, so a refused filter stores nothing and uses up no
// id. There is no duplicate check as for providers and sublayers: adding the same filter twice
// gives two entries with separate ids.
DWORD FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR,
                     UINT64* id) {
    // A condition count without an array is refused here because the loop below indexes the array.
    // No conditions at all is allowed and stored as an empty list.
    if (!filter || (filter->numFilterConditions && !filter->filterCondition))
        return ERROR_INVALID_PARAMETER;
    return addObject(
        engineHandle, "FwpmFilterAdd0", [&](Json& state, Json& wfp, UINT64 owner) -> DWORD {
            if (!knownLayer(filter->layerKey)) return FWP_E_LAYER_NOT_FOUND;
            const std::string subLayer = GuidToString(filter->subLayerKey);
            if (!hasKey(wfp, "sublayers", subLayer)) return FWP_E_SUBLAYER_NOT_FOUND;
            const std::string provider =
                filter->providerKey ? GuidToString(*filter->providerKey) : "";
            if (!provider.empty() && !hasKey(wfp, "providers", provider))
                return FWP_E_PROVIDER_NOT_FOUND;
            // Stays 0 for FWP_EMPTY, where the caller leaves the weight open. An 8-bit weight may
            // be 0 to 15, so 16 is refused.
            UINT32 weight = 0;
            switch (filter->weight.type) {
                case FWP_EMPTY:
                    break;
                case FWP_UINT8:
                    if (filter->weight.uint8 > 15) return FWP_E_INVALID_WEIGHT;
                    weight = filter->weight.uint8;
                    break;
                case FWP_UINT64:
                    // The 64-bit weight arrives by pointer, unlike the 8-bit one, so null must be
                    // caught before it is read.
                    if (!filter->weight.uint64) return FWP_E_INVALID_WEIGHT;
                    weight = UINT32(*filter->weight.uint64);
                    break;
                default:
                    return FWP_E_INVALID_WEIGHT;
            }
            if (filter->action.type != FWP_ACTION_PERMIT && filter->action.type != FWP_ACTION_BLOCK)
                return FWP_E_INVALID_PARAMETER;
            Json conditions = Json::array();
            for (UINT32 i = 0; i < filter->numFilterConditions; ++i) {
                const FWPM_FILTER_CONDITION0& c = filter->filterCondition[i];
                // One condition of another field or value type refuses the whole filter; leaving
                // it out instead would store a filter that matches more than the caller asked for.
                if (!(c.fieldKey == FWPM_CONDITION_ALE_APP_ID) ||
                    c.conditionValue.type != FWP_BYTE_BLOB_TYPE || !c.conditionValue.byteBlob)
                    return FWP_E_CONDITION_NOT_FOUND;
                conditions.push_back({{"field", GuidToString(c.fieldKey)},
                                      {"match", UINT32(c.matchType)},
                                      {"appId", appIdText(c.conditionValue.byteBlob)}});
            }
            const UINT64 filterId = sim::nextCounter(state, "wfpFilter", 70000);
            wfp["filters"].push_back({{"id", filterId},
                                      {"name", textOf(filter->displayData.name)},
                                      {"description", textOf(filter->displayData.description)},
                                      {"layer", GuidToString(filter->layerKey)},
                                      {"sublayer", subLayer},
                                      {"provider", provider},
                                      {"weight", weight},
                                      {"conditions", conditions},
                                      {"action", UINT32(filter->action.type)},
                                      {"session", owner}});
            // The id is optional for the caller and is written on success alone.
            if (id) *id = filterId;
            return 0;
        });
}

DWORD FwpmGetAppIdFromFileName0(const WCHAR* fileName, FWP_BYTE_BLOB** appId) {
    if (!fileName || !appId) return ERROR_INVALID_PARAMETER;
    *appId = nullptr;
    if (DWORD fault = sim::takeFault("FwpmGetAppIdFromFileName0")) return fault;
    const WString path(fileName, WideLength(fileName));
    const auto host = sim::toHostPath(path);
    std::error_code ec;
    // Tells two failures apart: an existing parent directory means just the file is missing,
    // otherwise the path itself is wrong. A path with no host form counts as the latter.
    if (host.empty() || !std::filesystem::exists(host, ec))
        return host.empty() || !std::filesystem::is_directory(host.parent_path(), ec)
                   ? ERROR_PATH_NOT_FOUND
                   : ERROR_FILE_NOT_FOUND;
    // As Windows gives it: the volume's device path and the rest, lower-cased.
    WString id;
    if (path.size() >= 3 && path[1] == u':') {
        // The drive letter's place in the alphabet becomes the volume number: C gives 3, so
        // "C:\App\x.exe" ends up as "\device\harddiskvolume3\app\x.exe".
        const int volume = std::towlower(path[0]) - u'a' + 1;
        id = u"\\device\\harddiskvolume" + Utf8ToWide(std::to_string(volume)) + path.substr(2);
    } else {
        id = path;
    }
    // Slashes and case are evened out so that different spellings of one path give the same id.
    for (auto& c : id) c = c == u'/' ? u'\\' : WCHAR(std::towlower(c));
    auto* blob = new FWP_BYTE_BLOB;
    // Two bytes for each UTF-16 unit plus a terminating zero: three characters take 8 bytes. The
    // loop below therefore runs up to and including id.size().
    blob->size = UINT32((id.size() + 1) * 2);
    blob->data = new UINT8[blob->size];
    for (size_t i = 0; i <= id.size(); ++i) {
        const WCHAR c = i < id.size() ? id[i] : 0;
        blob->data[2 * i] = UINT8(c & 0xFF);
        blob->data[2 * i + 1] = UINT8(c >> 8);
    }
    *appId = blob;
    return ERROR_SUCCESS;
}

// Frees the blob's bytes and then the blob, matching the two allocations in
// FwpmGetAppIdFromFileName0; the cast is valid for pointers from there. The caller's pointer is
// cleared, so a second call does nothing.
void FwpmFreeMemory0(void** p) {
    if (!p || !*p) return;
    auto* blob = static_cast<FWP_BYTE_BLOB*>(*p);
    delete[] blob->data;
    delete blob;
    *p = nullptr;
}

std::vector<SimWfpFilter> SimListWfpFilters() {
    Json state = sim::snapshot();
    // Prunes the local copy, so filters of ended sessions are missing from the answer while the
    // stored state is left as it was.
    prune(state);
    std::vector<SimWfpFilter> out;
    const Json wfp = state.value("wfp", Json::object());
    for (const Json& f : wfp.value("filters", Json::array())) {
        SimWfpFilter filter;
        filter.id = f.value("id", UINT64{0});
        filter.name = f.value("name", "");
        filter.layer = f.value("layer", "");
        filter.subLayer = f.value("sublayer", "");
        filter.action = f.value("action", UINT32{0});
        filter.weight = f.value("weight", UINT32{0});
        // The result has room for one app id, so with several such conditions the last one is
        // reported.
        for (const Json& c : f.value("conditions", Json::array()))
            if (c.contains("appId")) filter.appId = c.value("appId", "");
        // Finds an owner for filters of dynamic sessions. Lasting filters carry session 0, match
        // no session, and keep the default ownerPid.
        for (const Json& s : wfp.value("sessions", Json::array()))
            if (s.value("id", UINT64{0}) == f.value("session", UINT64{0}))
                filter.ownerPid = s.value("pid", 0);
        out.push_back(filter);
    }
    return out;
}

}  // namespace zavro::win
