/*
 * Forwards filtering-engine calls of the layer to the Windows Filtering Platform, turning each
 * record into the SDK's form on the way. Opening a session wraps the system's handle in an Engine,
 * which the later calls unwrap with Os(). The three add calls share one path: AddWithDescriptor
 * refuses a null record and converts the optional security descriptor, then a lambda fills a
 * zeroed SDK record and makes the system call. Blob data and provider keys are borrowed from the
 * caller's record, so it must stay alive until the call returns. Results come back as status
 * codes.
 */
#include "platform/native/native_handles.h"

#include <fwpmu.h>

#include <cstring>
#include <optional>
#include <vector>

// The layer's filter records name the SDK's fields, with plain members where the SDK has
// unions; they are copied into the system's records for each call. Byte blobs and GUIDs have the
// SDK's layout. The session flags are the documented values (FWPM_SESSION_FLAG_DYNAMIC = 1),
// which Debian's mingw headers do not name.
namespace zavro::win {

// Pointers to blobs and GUIDs are cast between the two types below, so a difference in size has to
// stop the build.
static_assert(sizeof(FWP_BYTE_BLOB) == sizeof(::FWP_BYTE_BLOB));
static_assert(sizeof(GUID) == sizeof(::GUID));

namespace {

// An engine session; ending the handle ends the session (and a dynamic session's objects).
struct Engine : HandleObject {
    // Takes over `h`: from here on the wrapper is what closes it.
    explicit Engine(::HANDLE h) : engine(h) {}
    ~Engine() override {
        // Null once FwpmEngineClose0 has closed the session itself, which keeps the destructor
        // from closing it twice.
        if (engine != nullptr) ::FwpmEngineClose0(engine);
    }
    ::HANDLE engine;
};

::HANDLE Os(HANDLE handle) {
    // Null and handles of another kind both give a null engine handle, which then goes to the
    // system call as it is.
    auto* engine = dynamic_cast<Engine*>(handle);
    return engine != nullptr ? engine->engine : nullptr;
}

::GUID Os(const GUID& guid) {
    ::GUID os;
    // Copied as bytes, since the two GUID types are unrelated to the compiler.
    std::memcpy(&os, &guid, sizeof os);
    return os;
}
::GUID* Os(GUID* guid) { return reinterpret_cast<::GUID*>(guid); }
::FWP_BYTE_BLOB Os(const FWP_BYTE_BLOB& blob) { return {blob.size, blob.data}; }

::FWPM_DISPLAY_DATA0 Os(const FWPM_DISPLAY_DATA0& data) {
    // The SDK's fields are pointers to non-const text, hence the const_cast.
    return {const_cast<wchar_t*>(native::W(data.name)),
            const_cast<wchar_t*>(native::W(data.description))};
}

// The SDK keeps the value in a union; the member `type` names carries it.
template <typename OsValue>
OsValue OsValueOf(const FWP_VALUE0& value) {
    OsValue os{};
    os.type = static_cast<::FWP_DATA_TYPE>(value.type);
    switch (value.type) {
        case FWP_UINT8: os.uint8 = value.uint8; break;
        case FWP_UINT16: os.uint16 = value.uint16; break;
        case FWP_UINT32: os.uint32 = value.uint32; break;
        // The SDK holds a 64-bit value through a pointer, so the integer stays the caller's and
        // must outlive the call.
        case FWP_UINT64: os.uint64 = value.uint64; break;
        // The blob is shared with the caller's value, not copied.
        case FWP_BYTE_BLOB_TYPE: os.byteBlob = reinterpret_cast<::FWP_BYTE_BLOB*>(value.byteBlob); break;
        // An empty value has nothing but its type. A type added to the layer needs a case here, or
        // its type would be passed on without its value.
        case FWP_EMPTY: break;
    }
    return os;
}

// The system's descriptor for an optional layer one.
struct OptionalDescriptor {
    explicit OptionalDescriptor(PSECURITY_DESCRIPTOR sd) {
        if (sd != nullptr) {
            // Owner, group and DACL are the parts named for conversion; a null `sd` leaves `held`
            // empty, and the system then gets a null descriptor.
            held.emplace(*sd, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                  DACL_SECURITY_INFORMATION);
        }
    }
    // An absent descriptor is no failure; one that was given but could not be converted is.
    bool failed() const { return held && held->os == nullptr; }
    ::PSECURITY_DESCRIPTOR os() const { return held ? held->os : nullptr; }
    std::optional<native::OsDescriptor> held;
};

// Adds a record with its optional descriptor: `add` gets the system's descriptor.
template <typename Record, typename Add>
DWORD AddWithDescriptor(const Record* record, PSECURITY_DESCRIPTOR sd, Add add) {
    // Tested before `add` runs, because the lambdas read the record without a check of their own.
    if (record == nullptr) return ERROR_INVALID_PARAMETER;
    const OptionalDescriptor descriptor(sd);
    // Read straight after the conversion, before another call can change the thread's last error.
    if (descriptor.failed()) return ::GetLastError();
    return add(descriptor.os());
}

}  // namespace

DWORD FwpmEngineOpen0(const WCHAR* serverName, UINT32 authnService, void* authIdentity,
                      const FWPM_SESSION0* session, HANDLE* engineHandle) {
    if (engineHandle == nullptr) return ERROR_INVALID_PARAMETER;
    ::FWPM_SESSION0 os{};
    if (session != nullptr) {
        os.sessionKey = Os(session->sessionKey);
        os.displayData = Os(session->displayData);
        os.flags = session->flags;
        os.txnWaitTimeoutInMSec = session->txnWaitTimeoutInMSec;
    }
    ::HANDLE engine = nullptr;
    // Without a session record the system gets null rather than a zeroed record. The wrapper is
    // created only on success; on failure the caller's handle becomes null.
    const DWORD status = ::FwpmEngineOpen0(
        native::W(serverName), authnService, static_cast<::SEC_WINNT_AUTH_IDENTITY_W*>(authIdentity),
        session != nullptr ? &os : nullptr, &engine);
    *engineHandle = status == ERROR_SUCCESS ? new Engine(engine) : nullptr;
    return status;
}

DWORD FwpmEngineClose0(HANDLE engineHandle) {
    auto* engine = dynamic_cast<Engine*>(engineHandle);
    if (engine == nullptr) return ERROR_INVALID_HANDLE;
    const DWORD status = ::FwpmEngineClose0(engine->engine);
    // Cleared before the delete so that the destructor skips its own close. The wrapper goes even
    // when the system reports an error, so the handle must not be used again.
    engine->engine = nullptr;
    delete engine;
    return status;
}

DWORD FwpmProviderAdd0(HANDLE engineHandle, const FWPM_PROVIDER0* provider,
                       PSECURITY_DESCRIPTOR sd) {
    return AddWithDescriptor(provider, sd, [&](::PSECURITY_DESCRIPTOR descriptor) {
        ::FWPM_PROVIDER0 os{};
        os.providerKey = Os(provider->providerKey);
        os.displayData = Os(provider->displayData);
        os.flags = provider->flags;
        os.providerData = Os(provider->providerData);
        os.serviceName = const_cast<wchar_t*>(native::W(provider->serviceName));
        return ::FwpmProviderAdd0(Os(engineHandle), &os, descriptor);
    });
}

DWORD FwpmSubLayerAdd0(HANDLE engineHandle, const FWPM_SUBLAYER0* subLayer,
                       PSECURITY_DESCRIPTOR sd) {
    return AddWithDescriptor(subLayer, sd, [&](::PSECURITY_DESCRIPTOR descriptor) {
        ::FWPM_SUBLAYER0 os{};
        os.subLayerKey = Os(subLayer->subLayerKey);
        os.displayData = Os(subLayer->displayData);
        // The cast follows whatever width the SDK header in use gives this field.
        os.flags = static_cast<decltype(os.flags)>(subLayer->flags);
        // A null provider key stays null through the cast, which leaves the sublayer without a
        // provider.
        os.providerKey = Os(subLayer->providerKey);
        os.providerData = Os(subLayer->providerData);
        os.weight = subLayer->weight;
        return ::FwpmSubLayerAdd0(Os(engineHandle), &os, descriptor);
    });
}

DWORD FwpmFilterAdd0(HANDLE engineHandle, const FWPM_FILTER0* filter, PSECURITY_DESCRIPTOR sd,
                     UINT64* id) {
    return AddWithDescriptor(filter, sd, [&](::PSECURITY_DESCRIPTOR descriptor) {
        // Lives in the lambda, and so until the system call below has returned; `os` merely points
        // into it.
        std::vector<::FWPM_FILTER_CONDITION0> conditions(filter->numFilterConditions);
        // With a count of 0 the caller's condition array is never touched and may be null.
        for (UINT32 i = 0; i < filter->numFilterConditions; ++i) {
            const FWPM_FILTER_CONDITION0& condition = filter->filterCondition[i];
            conditions[i].fieldKey = Os(condition.fieldKey);
            conditions[i].matchType = static_cast<::FWP_MATCH_TYPE>(condition.matchType);
            conditions[i].conditionValue =
                OsValueOf<::FWP_CONDITION_VALUE0>(condition.conditionValue);
        }
        ::FWPM_FILTER0 os{};
        os.filterKey = Os(filter->filterKey);
        os.displayData = Os(filter->displayData);
        os.flags = filter->flags;
        os.providerKey = Os(filter->providerKey);
        os.providerData = Os(filter->providerData);
        os.layerKey = Os(filter->layerKey);
        os.subLayerKey = Os(filter->subLayerKey);
        // A weight of type FWP_EMPTY leaves the choice of weight to the engine.
        os.weight = OsValueOf<::FWP_VALUE0>(filter->weight);
        os.numFilterConditions = filter->numFilterConditions;
        // An empty vector's data() need not be null, so null is passed explicitly.
        os.filterCondition = conditions.empty() ? nullptr : conditions.data();
        os.action.type = static_cast<::FWP_ACTION_TYPE>(filter->action.type);
        os.action.filterType = Os(filter->action.filterType);
        os.rawContext = filter->rawContext;
        ::UINT64 osId = 0;
        const DWORD status = ::FwpmFilterAdd0(Os(engineHandle), &os, descriptor, &osId);
        // The caller's `id` is optional and keeps its old value when the add fails.
        if (id != nullptr && status == ERROR_SUCCESS) *id = osId;
        return status;
    });
}

DWORD FwpmGetAppIdFromFileName0(const WCHAR* fileName, FWP_BYTE_BLOB** appId) {
    if (appId == nullptr) return ERROR_INVALID_PARAMETER;
    ::FWP_BYTE_BLOB* os = nullptr;
    // The system allocates the blob and it is handed on uncopied, so the caller has to release it
    // with FwpmFreeMemory0.
    const DWORD status = ::FwpmGetAppIdFromFileName0(native::W(fileName), &os);
    *appId = reinterpret_cast<FWP_BYTE_BLOB*>(os);
    return status;
}

void FwpmFreeMemory0(void** p) { ::FwpmFreeMemory0(p); }

}  // namespace zavro::win
