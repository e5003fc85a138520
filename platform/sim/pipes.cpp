/*
 * Simulates Win32 named pipes with Unix sequenced-packet sockets, where one send is one message,
 * and with files in a directory per pipe name. A server instance writes an ".owner" note with its
 * pid, start time and DACL, then listens on a ".sock" file. A client reads the notes, checks the
 * DACL and renames the socket file to claim the instance before it connects. Once ConnectNamedPipe
 * has accepted, the instance is busy until DisconnectNamedPipe and another ConnectNamedPipe
 * publish a fresh socket. Both ends are PipeObject handles, and failures are reported through
 * SetLastError.
 */
#include "platform/win/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/sim/access_check.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_identity.h"
#include "platform/sim/short_socket_path.h"

namespace zavro::win {

namespace {

namespace fs = std::filesystem;

// Per message: the helper's 262,144-byte buffers plus headroom; the kernel doubles the value
// and caps it at net.core.wmem_max unless the process may force it.
constexpr int kSocketBuffer = 1 << 20;
// Used for NMPWAIT_USE_DEFAULT_WAIT, because CreateNamedPipeW ignores the default time-out its
// caller passes.
constexpr DWORD kDefaultWaitMs = 50;
constexpr auto kWaitPoll = std::chrono::milliseconds(5);
// Generic rights of a pipe: read, write, execute, all.
constexpr DWORD kPipeMapping[4] = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                   FILE_ALL_ACCESS};

// "\\.\pipe\Name" -> "name" with unsafe bytes escaped; empty when not a pipe path.
std::string pipeKey(LPCWSTR name) {
    if (!name) return {};
    std::string text = WideToUtf8(name);
    const std::string prefix = "\\\\.\\pipe\\";
    // A bare prefix is refused too, and the length check keeps the loop below inside the text.
    if (text.size() <= prefix.size()) return {};
    // Only the text is lowered because the prefix is lower case already: "\\.\PIPE\Demo" matches
    // and leaves "Demo", which becomes "demo" before escaping.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return {};
    std::string rest = text.substr(prefix.size());
    for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sim::escapeFileName(rest);
}

fs::path pipeDir(const std::string& key) { return sim::root() / "pipes" / key; }

using ShortPath = sim::ShortSocketPath;

// The forced options need CAP_NET_ADMIN; without it the plain ones apply, capped by the system
// limit. The send buffer bounds the largest message, since a longer packet fails with EMSGSIZE.
void raiseBuffers(int fd) {
    const int size = kSocketBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// One instance as its note describes it. The id is the shared stem of its ".owner" and ".sock"
// files.
struct OwnerInfo {
    std::string id;
    // Stays false when the note is not a JSON object, so such an instance is cleaned up like a
    // dead one.
    bool alive = false;
    sim::Json dacl;
};

// Instances of a pipe whose server process still runs; stale files of ended ones are removed.
// A note that vanishes between the listing and its read belongs to an instance its server
// just closed, not to a dead one. A server makes its next instance before it closes the
// current one, so a listing taken after that close sees the next one: list again, else a
// client would find no pipe while the server lives.
std::vector<OwnerInfo> liveOwners(const fs::path& dir) {
    constexpr int kMaxListings = 64;
    std::vector<OwnerInfo> owners;
    for (int listing = 0; listing < kMaxListings; ++listing) {
        owners.clear();
        bool vanished = false;
        std::error_code ec;
        // With the error code, a missing directory yields an empty range instead of an exception,
        // so an unknown pipe simply has no owners.
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const fs::path p = entry.path();
            // Also skips a note still being written: the extension of "x.owner.tmp" is ".tmp".
            if (p.extension() != ".owner") continue;
            std::ifstream in(p);
            if (!in) {
                vanished = true;
                continue;
            }
            // Exceptions are off, so malformed text gives a discarded value that fails the
            // is_object test.
            sim::Json j = sim::Json::parse(in, nullptr, false);
            OwnerInfo info;
            info.id = p.stem().string();
            if (j.is_object()) {
                // The start time goes along with the pid, since the number alone could by now
                // belong to another process.
                info.alive = sim::processAlive(j.value("pid", 0), j.value("start", std::string()));
                info.dacl = j.value("dacl", sim::Json());
            }
            if (!info.alive) {
                fs::remove(p, ec);
                fs::remove(dir / (info.id + ".sock"), ec);
                continue;
            }
            owners.push_back(info);
        }
        // One live owner is enough for an answer; a vanished note forces another listing only when
        // nothing else was found.
        if (!vanished || !owners.empty()) break;
    }
    return owners;
}

bool fileExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// One end of a pipe, holding at most one connection. A server end also owns the listening socket
// and the instance's files; a client end leaves dir and id empty and uses connFd alone.
struct PipeObject : IoObject {
    bool server = false;
    fs::path dir;
    std::string id;
    int listenFd = -1;
    int connFd = -1;
    bool pendingConnected = false;
    std::vector<char> rest;       // unread part of the last message
    bool overlappedMode = false;  // opened with FILE_FLAG_OVERLAPPED
    // The overlapped read under way: it reads once a message is there.
    OVERLAPPED* pendingRead = nullptr;
    // The caller's memory, which must stay valid until GetOverlappedResultEx fills it or
    // CancelIoEx drops the read.
    void* pendingBuffer = nullptr;
    DWORD pendingSize = 0;

    // The note goes last and CreateNamedPipeW writes it first, so a published socket file has a
    // note beside it.
    ~PipeObject() override {
        closeConn();
        closeListener();
        if (server) {
            std::error_code ec;
            fs::remove(dir / (id + ".owner"), ec);
        }
    }
    // Clearing the rest keeps the tail of one client's message from reaching reads on the next
    // connection.
    void closeConn() {
        if (connFd >= 0) ::close(connFd);
        connFd = -1;
        rest.clear();
    }
    // After a client's claim the ".sock" name is already gone and the removal finds nothing, which
    // is harmless because the error is ignored.
    void closeListener() {
        if (listenFd >= 0) {
            ::close(listenFd);
            std::error_code ec;
            fs::remove(dir / (id + ".sock"), ec);
        }
        listenFd = -1;
    }
    // Offers the instance to clients again.
    bool listen() {
        // CreateNamedPipeW has already listened when ConnectNamedPipe first calls this; keeping
        // that socket keeps a client queued on it.
        if (listenFd >= 0) return true;
        listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (listenFd < 0) return false;
        raiseBuffers(listenFd);
        // Bound under a name no client looks for and published once it listens: a client that
        // took the file between bind and listen would be refused and leave the instance
        // unreachable.
        std::error_code ec;
        // bind fails when its file already exists, so leftovers of both names are cleared first.
        fs::remove(dir / (id + ".sock"), ec);
        fs::remove(dir / (id + ".binding"), ec);
        ShortPath path(dir, id + ".binding");
        // The short-circuit order matters: the rename publishes the socket only after bind and
        // listen succeed. A backlog of one is enough, as a single client can claim the file.
        // Renaming moves the name, not the socket, so connecting through the new name reaches this
        // listener.
        if (::bind(listenFd, path.sa(), sizeof path.addr) != 0 || ::listen(listenFd, 1) != 0 ||
            ::rename((dir / (id + ".binding")).c_str(), (dir / (id + ".sock")).c_str()) != 0) {
            ::close(listenFd);
            fs::remove(dir / (id + ".binding"), ec);
            listenFd = -1;
            return false;
        }
        return true;
    }

    // Delivers one message, in pieces if the buffer is small. A 10-byte message read with size 4
    // gives 4 bytes and ERROR_MORE_DATA, again 4 bytes and ERROR_MORE_DATA, then 2 bytes and
    // success. The socket is touched only when no piece is left over.
    BOOL read(void* buffer, DWORD size, DWORD* bytesRead) override {
        if (bytesRead) *bytesRead = 0;
        if (connFd < 0) {
            // A server still on offer reports that it is listening; a client end or a disconnected
            // server reports no connection.
            SetLastError(server && listenFd >= 0 ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED);
            return 0;
        }
        if (rest.empty()) {
            ssize_t length;
            do {
                // Peeking with MSG_TRUNC blocks until a message arrives and returns its full
                // length without taking it, so the buffer can be sized exactly.
                length = ::recv(connFd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
            } while (length < 0 && errno == EINTR);
            if (length < 0) {
                SetLastError(ERROR_BROKEN_PIPE);
                return 0;
            }
            if (length == 0) {
                // Either an empty message or the end of the connection.
                pollfd p{connFd, POLLIN | POLLRDHUP, 0};
                ::poll(&p, 1, 0);
                // Takes the empty message off the queue, or the next peek would find it again;
                // MSG_DONTWAIT avoids blocking when there was none.
                char none;
                ::recv(connFd, &none, 0, MSG_DONTWAIT);
                // The hang-up flags settle the question: set means the peer closed, clear means an
                // empty message, which succeeds with zero bytes.
                if (p.revents & (POLLHUP | POLLRDHUP)) {
                    SetLastError(ERROR_BROKEN_PIPE);
                    return 0;
                }
                return 1;
            }
            rest.resize(size_t(length));
            // The peeked message is still at the head of the queue, so any other count is treated
            // as a broken connection.
            if (::recv(connFd, rest.data(), rest.size(), 0) != length) {
                rest.clear();
                SetLastError(ERROR_BROKEN_PIPE);
                return 0;
            }
        }
        const size_t n = std::min<size_t>(size, rest.size());
        if (n) std::memcpy(buffer, rest.data(), n);
        rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(n));
        if (bytesRead) *bytesRead = DWORD(n);
        if (!rest.empty()) {
            SetLastError(ERROR_MORE_DATA);
            return 0;
        }
        return 1;
    }

    // Sends the buffer as one packet, which goes out whole or fails, so the reader sees the same
    // message boundaries.
    BOOL write(const void* buffer, DWORD size, DWORD* bytesWritten) override {
        if (bytesWritten) *bytesWritten = 0;
        if (connFd < 0) {
            SetLastError(server && listenFd >= 0 ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED);
            return 0;
        }
        ssize_t n;
        do {
            // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE instead of
            // returning an error.
            n = ::send(connFd, buffer, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            SetLastError(errno == EMSGSIZE ? ERROR_NOT_ENOUGH_MEMORY : ERROR_NO_DATA);
            return 0;
        }
        if (bytesWritten) *bytesWritten = DWORD(n);
        return 1;
    }
};

// dynamic_cast inspects the object, so the null and invalid values are sorted out first. Handles
// of other kinds give null.
PipeObject* asPipe(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    return dynamic_cast<PipeObject*>(h);
}

// Marks an OVERLAPPED whose read has not finished; complete or CancelIoEx overwrites it.
constexpr std::uintptr_t kStatusPending = 0x103;

// Records a finished transfer in its OVERLAPPED: the Win32 code in Internal (the real system
// keeps an NTSTATUS there; only GetOverlappedResultEx reads it).
void complete(OVERLAPPED* overlapped, BOOL ok, DWORD bytes) {
    overlapped->Internal = ok ? ERROR_SUCCESS : GetLastError();
    overlapped->InternalHigh = bytes;
}

// True once the connection has a message (or has ended) to read, waiting up to `ms`.
bool readable(int fd, DWORD ms) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    int rc;
    do {
        // INFINITE becomes poll's -1, zero only probes, and larger values are clamped to fit an
        // int. An interrupted wait starts again with the full time.
        rc = ::poll(&p, 1, ms == INFINITE ? -1 : int(std::min<DWORD>(ms, 0x7FFFFFFF)));
    } while (rc < 0 && errno == EINTR);
    // A poll error counts as readable too, leaving the following read to report it.
    return rc != 0;
}

// The counter separates instances within a process, the pid separates processes, and the salt
// tells apart processes that get the same pid in turn.
std::string nextInstanceId() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    char id[64];
    std::snprintf(id, sizeof id, "%d-%x-%u", int(::getpid()), salt, counter++);
    return id;
}

}  // namespace

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD,
                        DWORD, DWORD, const SECURITY_ATTRIBUTES* securityAttributes) {
    // A nonzero fault becomes the call's error before any file is touched.
    if (DWORD fault = sim::takeFault("CreateNamedPipeW")) {
        SetLastError(fault);
        return INVALID_HANDLE_VALUE;
    }
    const std::string key = pipeKey(name);
    if (key.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // The instance count must lie between 1 and the unlimited value, at least one direction must
    // be open, and message reads need a message-type pipe.
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES ||
        (openMode & PIPE_ACCESS_DUPLEX) == 0 ||
        ((pipeMode & PIPE_READMODE_MESSAGE) && !(pipeMode & PIPE_TYPE_MESSAGE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const fs::path dir = pipeDir(key);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // liveOwners drops instances of ended servers, so they do not use up the limit. With a limit
    // of 1, one live instance makes this fail as busy.
    if (maxInstances != PIPE_UNLIMITED_INSTANCES && liveOwners(dir).size() >= maxInstances) {
        SetLastError(ERROR_PIPE_BUSY);
        return INVALID_HANDLE_VALUE;
    }
    auto pipe = std::make_unique<PipeObject>();
    // Set before the note is written, so that the destructor removes the note on a later failure.
    pipe->server = true;
    pipe->dir = dir;
    pipe->id = nextInstanceId();
    {
        sim::Json owner = {{"pid", ::getpid()}, {"start", sim::processStartTime(::getpid())}};
        // Stored in the note because the access check runs in the client's process, in
        // CreateFileW.
        owner["dacl"] = sim::daclToJson(
            securityAttributes ? securityAttributes->lpSecurityDescriptor : nullptr);
        // Written whole under a temporary name: a client reading a half-written note would
        // take the instance for a dead one and remove it.
        const fs::path note = dir / (pipe->id + ".owner");
        const fs::path temp = dir / (pipe->id + ".owner.tmp");
        {
            // The inner scope closes the stream, so the text is flushed before the rename
            // publishes it.
            std::ofstream out(temp);
            out << owner.dump();
        }
        std::error_code renameError;
        fs::rename(temp, note, renameError);
        if (renameError) {
            fs::remove(temp, renameError);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
    }
    // On failure the unique_ptr destroys the pipe, which also withdraws the note.
    if (!pipe->listen()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return pipe.release();
}

// Blocks until a client connects and then returns 1. If one was queued already it returns 0 with
// ERROR_PIPE_CONNECTED, and the connection is just as usable, so callers must not take that code
// for a failure.
BOOL ConnectNamedPipe(HANDLE h, void*) {
    PipeObject* pipe = asPipe(h);
    if (!pipe || !pipe->server) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (pipe->connFd >= 0) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return 0;
    }
    // Does nothing for a fresh instance; after DisconnectNamedPipe it publishes a new socket.
    if (!pipe->listen()) {
        SetLastError(ERROR_BAD_PIPE);
        return 0;
    }
    // Probed before accepting, since accept itself cannot tell whether the client was already
    // there.
    pollfd p{pipe->listenFd, POLLIN, 0};
    const bool waiting = ::poll(&p, 1, 0) == 1;
    int fd;
    do {
        fd = ::accept4(pipe->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // The client renamed the socket file away; the instance serves this client alone now.
    pipe->closeListener();
    if (fd < 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return 0;
    }
    // The accepted socket has buffers of its own, separate from the listener's.
    raiseBuffers(fd);
    pipe->connFd = fd;
    if (waiting) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return 1;
}

// Works with or without a client connected. The note stays, so the instance still counts towards
// maxInstances.
BOOL DisconnectNamedPipe(HANDLE h) {
    PipeObject* pipe = asPipe(h);
    if (!pipe || !pipe->server) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    pipe->closeConn();
    // Until ConnectNamedPipe runs again, clients find the instance busy.
    pipe->closeListener();
    return 1;
}

// Succeeds once some live instance has its socket file on offer. Nothing is reserved: another
// client may claim it first, and CreateFileW then fails with ERROR_PIPE_BUSY.
BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout) {
    const std::string key = pipeKey(name);
    if (key.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const fs::path dir = pipeDir(key);
    const DWORD limit = timeout == NMPWAIT_USE_DEFAULT_WAIT ? kDefaultWaitMs : timeout;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    for (;;) {
        // Listed afresh each round, so if the last server ends during the wait the caller gets
        // ERROR_FILE_NOT_FOUND rather than a time-out.
        const auto owners = liveOwners(dir);
        if (owners.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        for (const auto& owner : owners)
            if (fileExists(dir / (owner.id + ".sock"))) return 1;
        // Tested after the look at the files, so even an expired limit gets one full check.
        if (limit != NMPWAIT_WAIT_FOREVER && std::chrono::steady_clock::now() >= deadline) {
            SetLastError(ERROR_SEM_TIMEOUT);
            return 0;
        }
        std::this_thread::sleep_for(kWaitPoll);
    }
}

// Opens the client end of a pipe; other paths are reported as not found. Instances are tried in
// listing order until one can be claimed and connected.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, const SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (DWORD fault = sim::takeFault("CreateFileW")) {
        SetLastError(fault);
        return INVALID_HANDLE_VALUE;
    }
    const std::string key = pipeKey(fileName);
    if (key.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const fs::path dir = pipeDir(key);
    const auto owners = liveOwners(dir);
    if (owners.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::vector<std::string> sids = sim::callerSids();
    // Together with the pid this makes each claim name distinct across the threads and processes
    // that race for an instance.
    static std::atomic<unsigned> claims{0};
    for (const auto& owner : owners) {
        // A refusal ends the call at once, even if another instance might admit the caller.
        if (!sim::daclAllows(owner.dacl, desiredAccess, kPipeMapping, sids)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // Taking the socket file makes this client the instance's only one.
        const std::string claimed =
            owner.id + ".claim-" + std::to_string(::getpid()) + "-" + std::to_string(claims++);
        // The rename is atomic, so one of several racing clients wins. Failure means the instance
        // is busy or just taken: with two instances and the first in use, the loop goes on to the
        // second.
        if (::rename((dir / (owner.id + ".sock")).c_str(), (dir / claimed).c_str()) != 0) continue;
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        raiseBuffers(fd);
        ShortPath path(dir, claimed);
        // Completes once the connection is queued, without waiting for the server to accept.
        const int rc = ::connect(fd, path.sa(), sizeof path.addr);
        std::error_code ec;
        // The name is needed only for connecting, and the server does not know it, so the client
        // removes it whatever the result.
        fs::remove(dir / claimed, ec);
        if (rc != 0) {
            ::close(fd);
            continue;
        }
        auto pipe = std::make_unique<PipeObject>();
        // The server flag stays false, so destroying this end removes no instance files.
        pipe->connFd = fd;
        pipe->overlappedMode = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
        SetLastError(ERROR_SUCCESS);
        return pipe.release();
    }
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
}

// Checks the requested mode but stores nothing: message mode and zero are accepted, any other bit
// is refused, and a null mode passes.
BOOL SetNamedPipeHandleState(HANDLE h, DWORD* mode, DWORD*, DWORD*) {
    PipeObject* pipe = asPipe(h);
    if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (mode && (*mode & ~DWORD(PIPE_READMODE_MESSAGE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return 1;
}

// Reads at once for plain handles or calls without an OVERLAPPED. On an overlapped pipe with
// nothing to read it only records the request, and GetOverlappedResultEx does the reading later.
BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* bytesRead, OVERLAPPED* overlapped) {
    IoObject* io = (file && file != INVALID_HANDLE_VALUE) ? dynamic_cast<IoObject*>(file) : nullptr;
    if (!io) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    PipeObject* pipe = asPipe(file);
    if (!overlapped || !pipe || !pipe->overlappedMode) return io->read(buffer, size, bytesRead);
    // There is one slot for a deferred read, so a second one is refused until the first completes
    // or is cancelled.
    if (pipe->pendingRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // In these cases read cannot block: it fails for lack of a connection, returns a leftover
    // piece, or finds a message or hang-up waiting. The connection test comes first so that poll
    // gets a valid descriptor.
    if (pipe->connFd < 0 || !pipe->rest.empty() || readable(pipe->connFd, 0)) {
        DWORD n = 0;
        const BOOL ok = io->read(buffer, size, &n);
        complete(overlapped, ok, n);
        if (bytesRead) *bytesRead = n;
        return ok;
    }
    overlapped->Internal = kStatusPending;
    overlapped->InternalHigh = 0;
    pipe->pendingRead = overlapped;
    pipe->pendingBuffer = buffer;
    pipe->pendingSize = size;
    SetLastError(ERROR_IO_PENDING);
    return 0;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* bytesWritten,
               OVERLAPPED* overlapped) {
    IoObject* io = (file && file != INVALID_HANDLE_VALUE) ? dynamic_cast<IoObject*>(file) : nullptr;
    if (!io) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Raised socket buffers take a whole message, so a write never waits for the reader.
    DWORD n = 0;
    const BOOL ok = io->write(buffer, size, &n);
    // Writes finish within the call, so an OVERLAPPED gets its result here and ERROR_IO_PENDING is
    // not used.
    if (overlapped) complete(overlapped, ok, n);
    if (bytesWritten) *bytesWritten = n;
    return ok;
}

// Finishes a deferred read if this OVERLAPPED has one, then reports what it holds. For a 5000-byte
// message and a 4096-byte buffer it gives 4096 bytes with ERROR_MORE_DATA, and the next ReadFile
// returns the other 904 at once.
BOOL GetOverlappedResultEx(HANDLE file, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                           DWORD milliseconds, BOOL) {
    PipeObject* pipe = asPipe(file);
    if (!pipe || !overlapped) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (pipe->pendingRead == overlapped) {
        // On a time-out the read stays pending, so the caller may wait again or cancel it.
        if (!readable(pipe->connFd, milliseconds)) {
            SetLastError(milliseconds == 0 ? ERROR_IO_INCOMPLETE : WAIT_TIMEOUT);
            return 0;
        }
        DWORD n = 0;
        const BOOL ok = pipe->read(pipe->pendingBuffer, pipe->pendingSize, &n);
        complete(overlapped, ok, n);
        pipe->pendingRead = nullptr;
    }
    if (bytesTransferred) *bytesTransferred = DWORD(overlapped->InternalHigh);
    if (overlapped->Internal != ERROR_SUCCESS) {
        SetLastError(DWORD(overlapped->Internal));
        return 0;
    }
    return 1;
}

// A null OVERLAPPED cancels whichever read is pending. Nothing has been taken from the socket yet,
// so a message arriving later goes to the next read.
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) {
    PipeObject* pipe = asPipe(file);
    if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!pipe->pendingRead || (overlapped && pipe->pendingRead != overlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    pipe->pendingRead->Internal = ERROR_OPERATION_ABORTED;
    pipe->pendingRead->InternalHigh = 0;
    pipe->pendingRead = nullptr;
    return 1;
}

// Only checks the handle: a successful send has already put the message in the socket's queue.
BOOL FlushFileBuffers(HANDLE file) {
    if (!file || file == INVALID_HANDLE_VALUE || !dynamic_cast<IoObject*>(file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

namespace {
// wantServer names the end the handle must be; the pid returned is that of the opposite end.
BOOL peerPid(HANDLE h, bool wantServer, ULONG* pid) {
    PipeObject* pipe = asPipe(h);
    if (!pipe || pipe->server != wantServer || pipe->connFd < 0 || !pid) {
        // A missing connection is reported ahead of a handle of the wrong end.
        SetLastError(pipe && pipe->connFd < 0 ? ERROR_PIPE_NOT_CONNECTED : ERROR_INVALID_HANDLE);
        return 0;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel recorded these credentials at connection time: a server sees the process that
    // connected, a client the one that called listen.
    if (getsockopt(pipe->connFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        SetLastError(ERROR_PIPE_NOT_CONNECTED);
        return 0;
    }
    *pid = ULONG(cred.pid);
    return 1;
}
}  // namespace

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId) {
    return peerPid(pipe, true, clientProcessId);
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId) {
    return peerPid(pipe, false, serverProcessId);
}

}  // namespace zavro::win
