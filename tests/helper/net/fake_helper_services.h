/*
 * Replaces the xray host and the app policy filters with objects that only keep state in memory. A
 * test sets their public fields, hands them to the helper code and reads the fields afterwards.
 * Failures are chosen by words in the arguments or, when a policy is removed, by closeCode.
 * Nothing here locks, so calls and reads must not overlap between threads.
 */
#pragma once

#include <string>
#include <vector>

#include "helper/helper_services.h"

namespace zavro::helper::testing {

// Stands in for the xray host: a library path containing "fail" makes the start fail with the
// core's answer as the last error.
class FakeXrayHost : public XrayHostApi {
public:
    uint32_t StartXrayCore(const WString& library, const WString& config,
                           const WString& data) override {
        // Recorded before the outcome is decided, so failed starts are listed too.
        starts.push_back({library, config, data});
        if (library.find(u"fail") != WString::npos) {
            // The text holds a line break and "|", which also separates the fields of a pipe
            // reply. It stays until ClearLastXrayError; a later successful start does not clear
            // it.
            lastError = u"{\"success\":false,\"error\":\"listen|failed\nagain\"}";
            return 31;
        }
        running = true;
        return 0;
    }
    uint32_t StopXrayCore() override {
        ++stops;
        running = false;
        return 0;
    }
    void SetLastCommandTick(uint64_t value) override { tick = value; }
    WString LastXrayError() const override { return lastError; }
    void ClearLastXrayError() override { lastError.clear(); }

    struct Start {
        WString library, config, data;
    };
    std::vector<Start> starts;
    int stops = 0;
    bool running = false;
    uint64_t tick = 0;
    WString lastError;
};

// Stands in for the app policy filters: two filters per app, counted by commas + 1.
class FakeAppPolicy : public AppPolicyApi {
public:
    uint32_t ApplyAppPolicyFilters(const WString& json, uint32_t& count, WString& detail) override {
        applied.push_back(json);
        // A refused policy is still listed in applied, but the count, the stored filters and the
        // session keep their earlier values.
        if (json.find(u"invalid") != WString::npos) {
            detail = u"apps must be an array of full executable paths";
            return 87;
        }
        count = 2;
        storedCount = count;
        sessionOpen = true;
        detail = u"wfp-app-identity-filters;mode=bypassSelected;identity-validated";
        return 0;
    }
    uint32_t RemoveAppPolicy(uint32_t& previousCount) override {
        ++removals;
        previousCount = storedCount;
        storedCount = 0;
        // Remembered before the session is closed, so closeCode is returned once per open session:
        // the first removal reports it, a second one gives 0. The session counts as closed even
        // when a code is returned.
        const bool wasOpen = sessionOpen;
        sessionOpen = false;
        return wasOpen ? closeCode : 0;
    }

    std::vector<WString> applied;
    uint32_t storedCount = 0;
    bool sessionOpen = false;
    uint32_t closeCode = 0;
    int removals = 0;
};

}  // namespace zavro::helper::testing
