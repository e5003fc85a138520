/*
 * Stands in for the helper side so that code using it can be tested with no service, pipe or route
 * table. A test sets the answer fields first, passes the object to the code under test and then
 * reads the recorded lists. Pipe requests, handler names and handler arguments go to separate
 * lists, which the class only appends to, so a test that needs a fresh record makes a new object.
 */
#pragma once

#include "helper/text_helpers.h"
#include "runner/helper_side.h"

#include <string>
#include <vector>

namespace zavro::runner::testing {

// Answers every helper-side call from fixed fields and records what reached it.
class FakeHelperSide : public HelperSide {
public:
    ChannelValue cleanupMap = {{"helper", true}, {"error", 0}};
    ChannelValue statusMap = {{"installed", true}, {"running", true}, {"state", 4}};
    bool serviceAnswer = true;
    HelperCall pipe{true, {{"helper", true}, {"error", 0}}, 0};
    HandlerResult handler{{{"helper", true}, {"error", 0}}, 0};

    std::vector<std::string> requests;  // pipe request lines, UTF-8
    std::vector<std::string> handled;   // "<handler>" per handler call
    // Filled by the route and policy handlers alone: after a cleanup and an applyTun call, handled
    // has two entries and this list one, so their indexes need not match.
    std::vector<ChannelValue> handlerArguments;

    // The comma operator runs note first and then yields the map, so the call is recorded before
    // its answer is returned.
    ChannelValue CleanupNetworkState() override { return note("cleanup"), cleanupMap; }
    ChannelValue CleanupTunAdapters() override { return note("cleanupAdapters"), cleanupMap; }
    ChannelValue HelperStatus() override { return note("status"), statusMap; }
    bool InstallHelperService() override { return note("install"), serviceAnswer; }
    bool UninstallHelperService() override { return note("uninstall"), serviceAnswer; }
    bool StartHelperService() override { return note("start"), serviceAnswer; }
    bool RestartHelperService() override { return note("restart"), serviceAnswer; }
    HelperCall CallHelper(const win::WString& request) override {
        requests.push_back(win::WideToUtf8(request));
        return pipe;
    }
    HandlerResult ApplyTunRoutes(const ChannelValue& a) override { return run("applyTun", a); }
    HandlerResult RemoveTunRoutes(const ChannelValue& a) override { return run("removeTun", a); }
    HandlerResult ApplyCountryBypassRoutes(const ChannelValue& a) override {
        return run("applyCountry", a);
    }
    HandlerResult RemoveCountryBypassRoutes(const ChannelValue& a) override {
        return run("removeCountry", a);
    }
    HandlerResult ApplyAppBypassPolicy(const ChannelValue& a) override {
        return run("applyPolicy", a);
    }
    HandlerResult RemoveAppBypassPolicy() override { return run("removePolicy", nullptr); }

private:
    void note(const char* name) { handled.push_back(name); }
    HandlerResult run(const char* name, const ChannelValue& arguments) {
        note(name);
        handlerArguments.push_back(arguments);
        return handler;
    }
};

}  // namespace zavro::runner::testing
