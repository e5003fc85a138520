#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/network.h"
#include "platform/sim/temp_machine.h"
#include "platform/win/process.h"

namespace zavro::sim::test {

// Folder of this test binary (where zv_sim_child lies).
inline std::filesystem::path testBinDir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

struct ChildResult {
    win::DWORD exitCode = 0;
    win::DWORD wait = 0;
};

// Runs a Windows command line through CreateProcessW and waits up to `timeoutMs`.
inline ChildResult runChild(const std::u16string& commandLine, win::DWORD timeoutMs = 20000) {
    std::u16string line = commandLine;
    win::STARTUPINFOW si;
    si.dwFlags = win::STARTF_USESHOWWINDOW;
    si.wShowWindow = win::SW_HIDE;
    win::PROCESS_INFORMATION pi;
    ChildResult result;
    if (!win::CreateProcessW(nullptr, line.data(), nullptr, nullptr, 0, win::CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi)) {
        ADD_FAILURE() << "CreateProcessW failed: " << win::GetLastError();
        result.exitCode = 0xFFFFFFFF;
        return result;
    }
    result.wait = win::WaitForSingleObject(pi.hProcess, timeoutMs);
    win::GetExitCodeProcess(pi.hProcess, &result.exitCode);
    win::CloseHandle(pi.hProcess);
    win::CloseHandle(pi.hThread);
    return result;
}

// The child program's Windows path, quoted.
inline std::u16string childCommand(const std::string& arguments) {
    return u"\"" + toWindowsPath(testBinDir() / "zv_sim_child") + u".exe\" " +
           win::Utf8ToWide(arguments);
}

// A machine with a physical adapter (default route, metric 25) and the own tunnel adapter.
inline void addStandardAdapters() {
    InterfaceSpec ethernet;
    ethernet.alias = "Ethernet";
    ethernet.description = "Intel(R) Ethernet Connection";
    addInterface(ethernet);
    addAddress("Ethernet", "192.168.1.10/24");
    addRoute("0.0.0.0/0", "Ethernet", "192.168.1.1", 25);
    InterfaceSpec tunnel;
    tunnel.alias = "zavro_vpn-tun";
    tunnel.type = win::IF_TYPE_PROP_VIRTUAL;
    tunnel.deviceDescription = "Wintun Userspace Tunnel: zavro_vpn-tun";
    addInterface(tunnel);
}

}  // namespace zavro::sim::test
