/*
 * Opens processes by id, for waiting and for asking their program path. OpenProcess records the
 * start time beside a pidfd, and later calls compare that time so a reused pid is not taken for
 * the opened process.
 */
#include "platform/win/process_query.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/sim/machine.h"
#include "platform/sim/process_identity.h"

namespace zavro::win {

namespace {

struct OpenedProcess : HandleObject {
    pid_t pid = 0;
    std::string start;
    int pidfd = -1;
    ~OpenedProcess() override {
        if (pidfd >= 0) ::close(pidfd);
    }
    DWORD wait(DWORD milliseconds) override {
        // A zombie counts as ended here, so the wait succeeds even before its parent has reaped
        // it.
        if (!sim::processAlive(pid, start)) return WAIT_OBJECT_0;
        pollfd p{pidfd, POLLIN, 0};
        const int timeout = milliseconds == INFINITE ? -1 : int(milliseconds);
        int r;
        do {
            r = ::poll(&p, 1, timeout);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        return r == 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0;
    }
};

}  // namespace

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
    const pid_t pid = pid_t(processId);
    auto process = std::make_unique<OpenedProcess>();
    process->pid = pid;
    process->start = sim::processStartTime(pid);
    process->pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    // Either failure means there is no usable process; the unique_ptr then frees the object, whose
    // destructor closes a pidfd that did open.
    if (process->start.empty() || process->pidfd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return process.release();
}

BOOL QueryFullProcessImageNameW(HANDLE handle, DWORD, LPWSTR exeName, DWORD* size) {
    auto* process = dynamic_cast<OpenedProcess*>(handle);
    if (!process || !size) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto host = sim::processExecutable(process->pid);
    // The identity check comes after the path is read, so a path read from a later owner of the
    // pid is not returned.
    if (host.empty() || !sim::processAlive(process->pid, process->start)) {
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
    }
    const WString path = sim::toWindowsPath(host);
    // On entry the size counts the terminator, on return it does not: a path of 20 units needs at
    // least 21 and reports 20.
    if (!exeName || path.size() + 1 > *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    CopyToBuffer(path, exeName, *size);
    *size = DWORD(path.size());
    return 1;
}

}  // namespace zavro::win
