/*
 * Tests for administrator membership and launches programs through the shell's elevation verb.
 * RelaunchElevated reads the channel map, flattens the argument list into one parameter string and
 * hands file and parameters to ShellExecuteExW.
 */
#include "runner/elevation.h"

#include "helper/text_helpers.h"
#include "platform/win/process.h"
#include "platform/win/security.h"
#include "platform/win/shell.h"
#include "runner/channel_arguments.h"

namespace zavro::runner {

bool IsRunningAsAdministrator() {
    win::PSID administrators = nullptr;
    // Authority 5 with subauthorities 32 and 544 is S-1-5-32-544, the built-in Administrators
    // group.
    if (!win::AllocateAndInitializeSid(5, 2, 32, 544, 0, 0, 0, 0, 0, 0, &administrators))
        return false;
    win::BOOL member = 0;
    // A failed check counts as not being a member.
    if (!win::CheckTokenMembership(nullptr, administrators, &member)) member = 0;
    win::FreeSid(administrators);
    return member != 0;
}

win::WString JoinArgumentsForShell(const std::vector<std::string>& arguments) {
    win::WString line;
    for (const auto& argument : arguments) {
        if (!line.empty()) line.push_back(u' ');
        line += helper::QuoteCommandLineArgument(win::Utf8ToWide(argument), u" \t\"");
    }
    return line;
}

bool RelaunchElevated(const ChannelValue& arguments) {
    const ChannelValue* map = ArgumentsAsMap(arguments);
    std::string executable;
    if (!GetStringArgument(map, "executable", executable)) return false;
    // Both converted strings need names: info holds raw pointers into them until ShellExecuteExW
    // returns.
    const win::WString file = win::Utf8ToWide(executable);
    const win::WString parameters = JoinArgumentsForShell(GetStringListArgument(map, "arguments"));
    win::SHELLEXECUTEINFOW info;
    info.lpVerb = u"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = win::SW_SHOWNORMAL;
    return win::ShellExecuteExW(&info) != 0;
}

}  // namespace zavro::runner
