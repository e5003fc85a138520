#pragma once

#include <chrono>

namespace zavro::helper {

// Every delay of the helper's network and pipe work; tests shorten them.
struct HelperTimings {
    // A netsh or PowerShell child that has not ended by then is left running; the call
    // answers 1460.
    std::chrono::milliseconds childProcessLimit{15000};
    // DNS read-back: this many checks with a pause after each failing one.
    int dnsVerifyAttempts = 4;
    std::chrono::milliseconds dnsVerifyPause{50};
    // Retry period when a pipe instance cannot be created.
    std::chrono::milliseconds pipeCreateRetry{250};
};

// Process-wide timings; the helper and the runner keep the defaults.
HelperTimings& Timings();

}  // namespace zavro::helper
