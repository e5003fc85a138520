/*
 * Runs pipe and file transfers on system handles while callers keep the layer's HANDLE and
 * OVERLAPPED. Handles opened here are PipeHandle objects, each owning a system handle and one
 * system OVERLAPPED. Begin resets that record for an overlapped call, Mirror copies its state to
 * the caller's record, and GetOverlappedResultEx and CancelIoEx later act on the same stored
 * record. A handle thus carries one overlapped operation at a time and must stay alive until it
 * ends.
 */
#include "platform/native/native_handles.h"

#include <optional>

namespace zavro::win {

namespace {

// The layer's OVERLAPPED is its own record: a transfer runs on a system one kept with the
// handle, and the layer's record mirrors its state.
struct PipeHandle : native::OsHandle {
    using OsHandle::OsHandle;
    ::OVERLAPPED io{};
};

// The cast reads the object, so handle must be null or a live layer object; another kind of handle
// gives null.
PipeHandle* Pipe(HANDLE handle) { return dynamic_cast<PipeHandle*>(handle); }

// Makes a PipeHandle where native::Wrap makes a plain OsHandle, because Begin needs the io record.
HANDLE WrapPipe(::HANDLE handle) {
    if (handle == nullptr || handle == native::kOsInvalid) {
        return reinterpret_cast<HANDLE>(~std::uintptr_t{0});
    }
    return new PipeHandle(handle);
}

// The system OVERLAPPED for a layer one, or null for a plain transfer.
::OVERLAPPED* Begin(HANDLE handle, OVERLAPPED* overlapped) {
    PipeHandle* pipe = Pipe(handle);
    if (overlapped == nullptr || pipe == nullptr) return nullptr;
    // Clears the status and count left by the previous operation.
    pipe->io = ::OVERLAPPED{};
    pipe->io.hEvent = native::Os(overlapped->hEvent);
    return &pipe->io;
}

// Internal carries the status and InternalHigh the byte count as they stand right after the call;
// ok passes through unchanged.
BOOL Mirror(HANDLE handle, OVERLAPPED* overlapped, BOOL ok) {
    PipeHandle* pipe = Pipe(handle);
    if (overlapped != nullptr && pipe != nullptr) {
        overlapped->Internal = pipe->io.Internal;
        overlapped->InternalHigh = pipe->io.InternalHigh;
    }
    return ok;
}

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeout,
                        const SECURITY_ATTRIBUTES* securityAttributes) {
    native::OsSecurityAttributes attributes(securityAttributes);
    // Stops here so that no pipe is created without the access list the caller asked for.
    if (attributes.failed()) return reinterpret_cast<HANDLE>(~std::uintptr_t{0});
    ::HANDLE pipe = ::CreateNamedPipeW(native::W(name), openMode, pipeMode, maxInstances,
                                       outBufferSize, inBufferSize, defaultTimeout,
                                       attributes.get());
    return WrapPipe(pipe);
}

// With an overlapped record, FALSE and ERROR_IO_PENDING mean the wait for a client goes on;
// GetOverlappedResultEx then collects the outcome.
BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped) {
    return ::ConnectNamedPipe(native::Os(pipe),
                              Begin(pipe, static_cast<OVERLAPPED*>(overlapped)));
}

BOOL DisconnectNamedPipe(HANDLE pipe) { return ::DisconnectNamedPipe(native::Os(pipe)); }

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout) {
    return ::WaitNamedPipeW(native::W(name), timeout);
}

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   const SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    (void)securityAttributes;
    (void)templateFile;
    return WrapPipe(::CreateFileW(native::W(fileName), desiredAccess, shareMode, nullptr,
                                  creationDisposition, flagsAndAttributes, nullptr));
}

// A null pointer leaves that setting as it is. The values are inputs only, so nothing is copied
// back.
BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* maxCollectionCount,
                             DWORD* collectDataTimeout) {
    ::DWORD osMode = mode != nullptr ? *mode : 0;
    ::DWORD osCount = maxCollectionCount != nullptr ? *maxCollectionCount : 0;
    ::DWORD osTimeout = collectDataTimeout != nullptr ? *collectDataTimeout : 0;
    return ::SetNamedPipeHandleState(native::Os(pipe), mode != nullptr ? &osMode : nullptr,
                                     maxCollectionCount != nullptr ? &osCount : nullptr,
                                     collectDataTimeout != nullptr ? &osTimeout : nullptr);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped) {
    ::DWORD done = 0;
    ::OVERLAPPED* io = Begin(file, overlapped);
    // An overlapped read passes no counter, so *bytesRead becomes 0 and the real count comes from
    // GetOverlappedResultEx.
    const BOOL ok = ::ReadFile(native::Os(file), buffer, size, io != nullptr ? nullptr : &done, io);
    if (bytesRead != nullptr) *bytesRead = done;
    return Mirror(file, overlapped, ok);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytesWritten,
               OVERLAPPED* overlapped) {
    ::DWORD done = 0;
    ::OVERLAPPED* io = Begin(file, overlapped);
    const BOOL ok = ::WriteFile(native::Os(file), buffer, size, &done, io);
    if (bytesWritten != nullptr) *bytesWritten = done;
    return Mirror(file, overlapped, ok);
}

BOOL GetOverlappedResultEx(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                           DWORD milliseconds, BOOL alertable) {
    PipeHandle* pipe = Pipe(file);
    if (pipe == nullptr || overlapped == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::DWORD done = 0;
    // Waits on the record stored in the handle; overlapped only receives the mirrored state.
    const BOOL ok = ::GetOverlappedResultEx(pipe->handle, &pipe->io, &done, milliseconds, alertable);
    if (bytesTransferred != nullptr) *bytesTransferred = done;
    return Mirror(file, overlapped, ok);
}

BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
    PipeHandle* pipe = Pipe(file);
    // A null record cancels all of the handle's pending operations; otherwise only the stored one
    // is cancelled.
    return ::CancelIoEx(native::Os(file),
                        overlapped != nullptr && pipe != nullptr ? &pipe->io : nullptr);
}

BOOL FlushFileBuffers(HANDLE file) { return ::FlushFileBuffers(native::Os(file)); }

// The id is copied back whatever the result, so test the return value before using it.
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId) {
    return native::WithRequired<::ULONG>(
        clientProcessId, [&](::ULONG* id) { return ::GetNamedPipeClientProcessId(native::Os(pipe), id); });
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId) {
    return native::WithRequired<::ULONG>(
        serverProcessId, [&](::ULONG* id) { return ::GetNamedPipeServerProcessId(native::Os(pipe), id); });
}

}  // namespace zavro::win
