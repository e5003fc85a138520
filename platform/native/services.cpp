/*
 * Installs, configures, queries, controls and runs Windows services by passing calls to the
 * service control manager. A caller opens the manager, opens or creates a service with it, and
 * closes both kinds of handle with CloseServiceHandle. Inside a service process the direction
 * turns: StartServiceCtrlDispatcherW and RegisterServiceCtrlHandlerW store the layer's callbacks
 * in two globals, and the trampolines, which have the signatures the system expects, forward to
 * them.
 */
#include "platform/native/native_handles.h"

#include <cstring>
#include <winsvc.h>

// The layer's service records have the SDK's layout (DWORDs and pointers in the same order), so
// buffers pass through; the handles are opaque and carry the system's values.
namespace zavro::win {

// Pointers to these records are cast, or their bytes copied, between the two type sets, so a
// difference in size must stop the build.
static_assert(sizeof(SERVICE_STATUS) == sizeof(::SERVICE_STATUS));
static_assert(sizeof(SERVICE_STATUS_PROCESS) == sizeof(::SERVICE_STATUS_PROCESS));
static_assert(sizeof(QUERY_SERVICE_CONFIGW) == sizeof(::QUERY_SERVICE_CONFIGW));
static_assert(sizeof(SERVICE_FAILURE_ACTIONSW) == sizeof(::SERVICE_FAILURE_ACTIONSW));
// These are reached as an array through a pointer inside SERVICE_FAILURE_ACTIONSW, so their stride
// has to match too.
static_assert(sizeof(SC_ACTION) == sizeof(::SC_ACTION));
static_assert(sizeof(SERVICE_DESCRIPTIONW) == sizeof(::SERVICE_DESCRIPTIONW));

namespace {

using native::Layer;
using native::Os;


// One service per process (SERVICE_WIN32_OWN_PROCESS): the system calls these, they call the
// layer's functions.
LPSERVICE_MAIN_FUNCTIONW serviceMain = nullptr;
LPHANDLER_FUNCTION controlHandler = nullptr;

// The arguments are those of the service start, with the service name first; only the character
// type of argv is recast.
void WINAPI ServiceMainTrampoline(::DWORD argc, ::LPWSTR* argv) {
    if (serviceMain != nullptr) serviceMain(argc, reinterpret_cast<LPWSTR*>(argv));
}

// The system calls this on the thread that sits in StartServiceCtrlDispatcherW, so a slow handler
// holds up further controls.
void WINAPI HandlerTrampoline(::DWORD control) {
    if (controlHandler != nullptr) controlHandler(control);
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess) {
    return Layer(::OpenSCManagerW(native::W(machineName), native::W(databaseName), desiredAccess));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess) {
    return Layer(::OpenServiceW(Os(manager), native::W(serviceName), desiredAccess));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password) {
    ::SC_HANDLE created = nullptr;
    // The new handle leaves the lambda through created; the helper's own result is dropped, as a
    // null handle already tells of failure.
    native::WithOptional<::DWORD>(tagId, [&](::DWORD* osTag) {
        created = ::CreateServiceW(Os(manager), native::W(serviceName), native::W(displayName),
                                   desiredAccess, serviceType, startType, errorControl,
                                   native::W(binaryPathName), native::W(loadOrderGroup), osTag,
                                   native::W(dependencies), native::W(serviceStartName),
                                   native::W(password));
        return created != nullptr;
    });
    return Layer(created);
}

// SERVICE_NO_CHANGE in the three numeric settings and null in the texts leave the present values
// as they are.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, DWORD* tagId,
                          LPCWSTR dependencies, LPCWSTR serviceStartName, LPCWSTR password,
                          LPCWSTR displayName) {
    return native::WithOptional<::DWORD>(tagId, [&](::DWORD* osTag) {
        return ::ChangeServiceConfigW(Os(service), serviceType, startType, errorControl,
                                      native::W(binaryPathName), native::W(loadOrderGroup), osTag,
                                      native::W(dependencies), native::W(serviceStartName),
                                      native::W(password), native::W(displayName));
    });
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, void* info) {
    // info goes through untouched, so it must be the record that infoLevel names, such as
    // SERVICE_DESCRIPTIONW for SERVICE_CONFIG_DESCRIPTION.
    return ::ChangeServiceConfig2W(Os(service), infoLevel, info);
}

BOOL SetServiceObjectSecurity(SC_HANDLE service, SECURITY_INFORMATION information,
                              PSECURITY_DESCRIPTOR descriptor) {
    if (descriptor == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const native::OsDescriptor os(*descriptor, information);
    // The first test keeps a descriptor that could not be built from reaching the system.
    return os.os != nullptr && ::SetServiceObjectSecurity(Os(service), information, os.os);
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
    return native::WithOptional<::DWORD>(bytesNeeded, [&](::DWORD* osNeeded) {
        return ::QueryServiceStatusEx(Os(service), static_cast<::SC_STATUS_TYPE>(infoLevel), buffer,
                                      bufSize, osNeeded);
    });
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    return ::QueryServiceStatus(Os(service), reinterpret_cast<::SERVICE_STATUS*>(status));
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufSize,
                         DWORD* bytesNeeded) {
    // The record's texts lie behind it in the same buffer, so sizeof the record is not enough. A
    // first call with bufSize 0 fails and yields the size to allocate.
    return native::WithOptional<::DWORD>(bytesNeeded, [&](::DWORD* osNeeded) {
        return ::QueryServiceConfigW(Os(service), reinterpret_cast<::QUERY_SERVICE_CONFIGW*>(config),
                                     bufSize, osNeeded);
    });
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
    return native::WithOptional<::DWORD>(bytesNeeded, [&](::DWORD* osNeeded) {
        return ::QueryServiceConfig2W(Os(service), infoLevel, buffer, bufSize, osNeeded);
    });
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv) {
    return ::StartServiceW(Os(service), argc, reinterpret_cast<const wchar_t**>(argv));
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    ::SERVICE_STATUS osStatus{};
    // The system needs a place for the status, while the layer's caller may pass null. The copy is
    // made after a failed call as well: some errors still report the current state, and otherwise
    // the zeros remain.
    const BOOL ok = ::ControlService(Os(service), control, &osStatus);
    if (status != nullptr) std::memcpy(static_cast<void*>(status), &osStatus, sizeof osStatus);
    return ok;
}

// This only marks the service for deletion; it disappears once it has stopped and its open handles
// are closed.
BOOL DeleteService(SC_HANDLE service) { return ::DeleteService(Os(service)); }
BOOL CloseServiceHandle(SC_HANDLE handle) { return ::CloseServiceHandle(Os(handle)); }

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
    if (serviceTable == nullptr || serviceTable[0].lpServiceProc == nullptr) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Stored before the dispatcher starts, because the system runs ServiceMainTrampoline on a new
    // thread while the call below is still blocked.
    serviceMain = serviceTable[0].lpServiceProc;
    ::SERVICE_TABLE_ENTRYW table[2] = {
        {native::W(serviceTable[0].lpServiceName), &ServiceMainTrampoline}, {nullptr, nullptr}};
    // The null entry ends the table. After a successful connection the call returns only when the
    // service has stopped.
    return ::StartServiceCtrlDispatcherW(table);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
    // Set before registration, as a control may arrive as soon as the system knows the trampoline.
    controlHandler = handler;
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(
        ::RegisterServiceCtrlHandlerW(native::W(serviceName), &HandlerTrampoline));
}

// The handle is the one RegisterServiceCtrlHandlerW returned, and it needs no closing.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, SERVICE_STATUS* status) {
    return ::SetServiceStatus(reinterpret_cast<::SERVICE_STATUS_HANDLE>(statusHandle),
                              reinterpret_cast<::SERVICE_STATUS*>(status));
}

}  // namespace zavro::win
