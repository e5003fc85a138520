#pragma once

// Named pipes in message mode, as CreateNamedPipeW / ConnectNamedPipe / CreateFileW and
// ReadFile / WriteFile use them.
//
// On the simulated machine an instance is a listening Unix SOCK_SEQPACKET socket under
// $ZAVRO_SIM_ROOT/pipes/<name>/, so message boundaries hold and any process of the machine can
// connect. A client takes an available instance by renaming its socket file, so one instance
// serves one client at a time, as on Windows. Socket buffers are raised so that one message can
// carry the helper's largest request (262,142 bytes and more). The server learns the client's
// process id from the socket (SO_PEERCRED); OpenProcess + QueryFullProcessImageNameW (see
// processes.h) turn it into the client's executable. The pipe's security descriptor is kept
// with the instance and checked when a client opens it.

#include "platform/win/security.h"
#include "platform/win/win_types.h"

namespace zavro::win {

inline constexpr DWORD ERROR_BAD_PIPE = 230;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_SEM_TIMEOUT = 121;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_PIPE_LISTENING = 536;

inline constexpr DWORD PIPE_ACCESS_INBOUND = 0x1;
inline constexpr DWORD PIPE_ACCESS_OUTBOUND = 0x2;
inline constexpr DWORD PIPE_ACCESS_DUPLEX = 0x3;
inline constexpr DWORD PIPE_TYPE_BYTE = 0x0;
inline constexpr DWORD PIPE_TYPE_MESSAGE = 0x4;
inline constexpr DWORD PIPE_READMODE_BYTE = 0x0;
inline constexpr DWORD PIPE_READMODE_MESSAGE = 0x2;
inline constexpr DWORD PIPE_WAIT = 0x0;
inline constexpr DWORD PIPE_UNLIMITED_INSTANCES = 255;
inline constexpr DWORD NMPWAIT_USE_DEFAULT_WAIT = 0;
inline constexpr DWORD NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;

// One asynchronous transfer on a handle opened with FILE_FLAG_OVERLAPPED. Without an event the
// handle itself signals the end, so only one transfer per handle may be under way.
struct OVERLAPPED {
    std::uintptr_t Internal = 0;      // status; STATUS_PENDING (0x103) while under way
    std::uintptr_t InternalHigh = 0;  // bytes transferred
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};

// A handle that ReadFile and WriteFile work on.
struct IoObject : HandleObject {
    virtual BOOL read(void* buffer, DWORD size, DWORD* bytesRead) = 0;
    virtual BOOL write(const void* buffer, DWORD size, DWORD* bytesWritten) = 0;
};

// Without a descriptor in `securityAttributes` every local account may connect.
// Name: "\\.\pipe\<name>" (compared without regard to case). INVALID_HANDLE_VALUE on failure:
// ERROR_INVALID_NAME, ERROR_PIPE_BUSY when maxInstances instances exist, ERROR_INVALID_PARAMETER.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                        DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeout,
                        const SECURITY_ATTRIBUTES* securityAttributes);
// Blocks until a client connects. FALSE with ERROR_PIPE_CONNECTED when one connected between
// the creation (or the last disconnect) and this call: that still means connected.
BOOL ConnectNamedPipe(HANDLE pipe, void* overlapped);
BOOL DisconnectNamedPipe(HANDLE pipe);
// TRUE once an instance is free; FALSE with ERROR_FILE_NOT_FOUND at once when no instance
// exists, ERROR_SEM_TIMEOUT when all stayed busy for `timeout` ms.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout);
// Opens a pipe as a client ("\\.\pipe\..." only): ERROR_FILE_NOT_FOUND, ERROR_PIPE_BUSY,
// ERROR_ACCESS_DENIED (the pipe's descriptor refuses the caller).
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   const SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL SetNamedPipeHandleState(HANDLE pipe, DWORD* mode, DWORD* maxCollectionCount,
                             DWORD* collectDataTimeout);
// One message per write. A read of a message longer than `size` fills the buffer and fails
// with ERROR_MORE_DATA; the rest of the message is what the next read returns. A closed peer
// gives ERROR_BROKEN_PIPE on read and ERROR_NO_DATA on write.
// With an OVERLAPPED on a handle opened with FILE_FLAG_OVERLAPPED, a read with no message yet
// fails with ERROR_IO_PENDING and completes in GetOverlappedResultEx; a write completes at once.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytesWritten,
               OVERLAPPED* overlapped);
// The outcome of an overlapped transfer, waiting up to `milliseconds` for it: FALSE with
// WAIT_TIMEOUT while it is still under way, ERROR_OPERATION_ABORTED once cancelled, else the
// transfer's own result.
BOOL GetOverlappedResultEx(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                           DWORD milliseconds, BOOL alertable);
// Cancels the handle's transfer (`overlapped` or, when null, any); FALSE with ERROR_NOT_FOUND
// when none is under way.
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId);
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId);

}  // namespace zavro::win
