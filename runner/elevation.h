#pragma once

// Whether the runner runs elevated, and starting a program through the elevation prompt.

#include "app/core/channel_answer.h"
#include "platform/win/win_types.h"

#include <string>
#include <vector>

namespace zavro::runner {

// True only for an elevated process: a filtered administrator token is no member.
bool IsRunningAsAdministrator();

// Starts the call's `executable` with its `arguments` through "runas", without waiting. False
// without a string `executable`, or when the prompt was declined or the start failed.
bool RelaunchElevated(const ChannelValue& arguments);

// One command line from the arguments, each quoted when it holds a blank, a tab or a quote.
win::WString JoinArgumentsForShell(const std::vector<std::string>& arguments);

}  // namespace zavro::runner
