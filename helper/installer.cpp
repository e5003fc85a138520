/*
 * Installs, updates and removes the helper's Windows service. An install first tries to create the
 * service; if it already exists, it is opened, stopped and reconfigured instead. Both ways then
 * copy the files, set the access list and restart rules, record the runner path and start the
 * service. One folderCleared flag passes through every copy of a run, which is why the copy
 * functions take it by reference.
 */
#include "helper/installer.h"

#include <iostream>

#include "helper/caller_check.h"
#include "helper/protected_folder.h"
#include "helper/service_entry.h"
#include "helper/tunnel_adapters.h"
#include "platform/win/files.h"
#include "platform/win/security.h"

namespace zavro::helper {

namespace {

// Closes whatever was opened on every return path, the service handle before its manager.
struct ServiceHandles {
    win::SC_HANDLE manager = nullptr;
    win::SC_HANDLE service = nullptr;
    ~ServiceHandles() {
        if (service) win::CloseServiceHandle(service);
        if (manager) win::CloseServiceHandle(manager);
    }
};

bool CopyHelperFiles(const WString& installFolder, bool& folderCleared) {
    const WString sourceFolder = GetModuleDirectory();
    // Run from the install folder itself the copy fails; its files must not go first.
    if (ToLowerWide(sourceFolder) == ToLowerWide(installFolder)) folderCleared = true;
    // The first copy does any clearing and sets the flag, so the library copy after it leaves the
    // new executable in place.
    if (!CopyIntoInstallFolder(GetModulePath(), installFolder + u"\\zavro_vpn_helper.exe",
                               folderCleared)) {
        return false;
    }
    return CopyIntoInstallFolder(sourceFolder + u"\\wintun.dll", installFolder + u"\\wintun.dll",
                                 folderCleared);
}

}  // namespace

WString GetInstallFolder() { return ProgramDataFolder() + u"\\Zavro VPN"; }

bool CopyIntoInstallFolder(const WString& source, const WString& target, bool& folderCleared) {
    const bool clear = !folderCleared;
    if (EnsureProtectedFolder(GetInstallFolder(), kInstallFolderSddl, clear) != 0) return false;
    // Set as soon as the folder is ready, even if the copy below fails, so a later call with the
    // same flag does not clear again.
    folderCleared = true;
    // The zero lets the copy overwrite an existing target.
    return win::CopyFileW(source.c_str(), target.c_str(), 0) != 0;
}

void SetHelperServiceSecurity(win::SC_HANDLE service) {
    win::PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!win::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kHelperServiceSddl, win::SDDL_REVISION_1, &descriptor, nullptr)) {
        // When the text cannot be converted, the service keeps the access list it has.
        return;
    }
    win::SetServiceObjectSecurity(service, win::DACL_SECURITY_INFORMATION, descriptor);
    // The conversion allocates the descriptor and leaves it to the caller to release with
    // LocalFree.
    win::LocalFree(descriptor);
}

void SetServiceFailureActions(win::SC_HANDLE service) {
    // Delays are in milliseconds: 1 s after the first failure, 3 s after the second, 10 s after
    // the third and later ones. The reset period below is in seconds, so a minute without failure
    // starts the count again.
    win::SC_ACTION actions[3] = {{win::SC_ACTION_RESTART, 1000},
                                 {win::SC_ACTION_RESTART, 3000},
                                 {win::SC_ACTION_RESTART, 10000}};
    win::SERVICE_FAILURE_ACTIONSW failure;
    failure.dwResetPeriod = 60;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    win::ChangeServiceConfig2W(service, win::SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

bool InstallOrUpdateHelperService() {
    ServiceHandles handles;
    handles.manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CREATE_SERVICE);
    if (handles.manager == nullptr) {
        std::cerr << "OpenSCManager failed: " << win::GetLastError() << std::endl;
        return false;
    }

    const WString folder = GetInstallFolder();
    const WString executable = folder + u"\\zavro_vpn_helper.exe";
    // The quotes hold the path together, since the folder name contains a blank; the switch must
    // stay outside them.
    const WString binaryPath = u"\"" + executable + u"\" --service";
    // The folder is cleared of earlier files once per run, before the first copy; later
    // copies of the same run must not remove what it just copied.
    bool folderCleared = false;

    handles.service = win::CreateServiceW(
        handles.manager, kHelperServiceName, kHelperDisplayName, win::SERVICE_ALL_ACCESS,
        win::SERVICE_WIN32_OWN_PROCESS, win::SERVICE_AUTO_START, win::SERVICE_ERROR_NORMAL,
        binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (handles.service == nullptr) {
        const win::DWORD created = win::GetLastError();
        // Only an already registered service leads on to the update; other creation errors end the
        // install.
        if (created != win::ERROR_SERVICE_EXISTS) {
            std::cerr << "CreateService/OpenService failed: " << created << std::endl;
            return false;
        }
        // WRITE_DAC is needed to replace the access list below, and SERVICE_START both to start
        // the service and to register restart actions.
        handles.service =
            win::OpenServiceW(handles.manager, kHelperServiceName,
                              win::WRITE_DAC | win::SERVICE_STOP | win::SERVICE_START |
                                  win::SERVICE_QUERY_STATUS | win::SERVICE_CHANGE_CONFIG);
        if (handles.service == nullptr) {
            std::cerr << "CreateService/OpenService failed: " << win::GetLastError() << std::endl;
            return false;
        }
        // Windows does not let the image of a running program be overwritten, so the service has
        // to end before its files are replaced.
        StopServiceAndWait(handles.service);
        if (!CopyHelperFiles(folder, folderCleared)) {
            std::cerr << "Failed to update installed helper files: " << win::GetLastError()
                      << std::endl;
            return false;
        }
        // SERVICE_NO_CHANGE and the null arguments keep the registered settings; only the start
        // type and the command line are rewritten.
        win::ChangeServiceConfigW(handles.service, win::SERVICE_NO_CHANGE, win::SERVICE_AUTO_START,
                                  win::SERVICE_NO_CHANGE, binaryPath.c_str(), nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
        SetHelperServiceSecurity(handles.service);
        SetServiceFailureActions(handles.service);
    }

    // Both ways meet here. After an update the flag is already true, so this copy overwrites the
    // files without clearing the folder.
    if (!CopyHelperFiles(folder, folderCleared)) {
        std::cerr << "Failed to install helper files: " << win::GetLastError() << std::endl;
        return false;
    }
    SetHelperServiceSecurity(handles.service);
    SetServiceFailureActions(handles.service);
    // The pipe admits the runner that installed the service (the installer runs from the
    // application's folder).
    WriteInstalledRunnerPath(RunnerPathBesideProgram());
    win::StartServiceW(handles.service, 0, nullptr);
    std::cout << "Installed " << WideToUtf8(kHelperDisplayName) << std::endl;
    return true;
}

int UninstallHelperService() {
    ServiceHandles handles;
    handles.manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
    if (handles.manager == nullptr) return 1;
    handles.service =
        win::OpenServiceW(handles.manager, kHelperServiceName,
                          win::DELETE | win::SERVICE_STOP | win::SERVICE_QUERY_STATUS);
    if (handles.service == nullptr) {
        return win::GetLastError() == win::ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 1;
    }
    win::SERVICE_STATUS status;
    // The result is ignored because a service that is not running refuses the stop, and it must
    // still be deleted. One that is still running is only marked by DeleteService and disappears
    // once it has stopped and its handles are closed.
    win::ControlService(handles.service, win::SERVICE_CONTROL_STOP, &status);
    return win::DeleteService(handles.service) ? 0 : 1;
}

}  // namespace zavro::helper
