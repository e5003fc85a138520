/*
 * Sends one request to the helper service over its pipe and turns the text reply into a result map
 * and a code. CallHelper gives the transport a check that compares the pipe server's process id
 * with the id the service manager reports, then passes the reply to ParseHelperReply. The caller's
 * map and code are written after both steps succeed, so a failure leaves them untouched.
 */
#include "runner/helper_pipe_client.h"

#include "helper/pipe_protocol.h"
#include "platform/win/services.h"

namespace zavro::runner {

namespace {

void AddDetail(const std::vector<WString>& fields, HelperResultMap& map) {
    // With fewer than three fields the "detail" key is absent, not empty.
    if (fields.size() >= 3) map["detail"] = helper::WideToUtf8(fields[2]);
}

}  // namespace

std::optional<HelperReply> ParseHelperReply(const WString& reply) {
    HelperReply result;
    if (reply.size() >= 3 && reply.compare(0, 3, u"OK|") == 0) {
        const auto fields = helper::SplitByPipe(reply);
        int32_t count = 0;
        // A missing or unreadable count still leaves the reply a success, with 0 changes.
        // "OK|3|done" gives changedCount 3 and detail "done".
        if (fields.size() < 2 || !helper::ParseSignedLikeWcstol(fields[1], count)) count = 0;
        result.map = HelperResultMap::object();
        result.map["helper"] = true;
        result.map["changedCount"] = count;
        result.map["changedRoutes"] = count;
        result.map["error"] = 0;
        AddDetail(fields, result.map);
        return result;
    }
    if (reply.size() >= 4 && reply.compare(0, 4, u"ERR|") == 0) {
        const auto fields = helper::SplitByPipe(reply);
        uint32_t code = helper::kErrorGenFailure;
        if (fields.size() < 2 || !helper::ParseUnsignedLikeWcstoul(fields[1], code)) {
            // Set again so that nothing a failed parse may have written is kept.
            code = helper::kErrorGenFailure;
        }
        // Codes above 0x7FFFFFFF turn negative here: 0x80070005 becomes -2147024891.
        result.code = static_cast<int32_t>(code);
        result.map = HelperResultMap::object();
        result.map["helper"] = true;
        result.map["response"] = helper::WideToUtf8(reply);
        result.map["error"] = result.code;
        AddDetail(fields, result.map);
        return result;
    }
    return std::nullopt;
}

uint32_t HelperServiceProcessId() {
    win::SC_HANDLE manager = win::OpenSCManagerW(nullptr, nullptr, win::SC_MANAGER_CONNECT);
    if (!manager) return 0;
    uint32_t processId = 0;
    if (win::SC_HANDLE service =
            win::OpenServiceW(manager, helper::kHelperServiceName, win::SERVICE_QUERY_STATUS)) {
        win::SERVICE_STATUS_PROCESS status;
        win::DWORD needed = 0;
        if (win::QueryServiceStatusEx(service, win::SC_STATUS_PROCESS_INFO,
                                      reinterpret_cast<win::BYTE*>(&status), sizeof status,
                                      &needed) &&
            status.dwCurrentState != win::SERVICE_STOPPED) {
            // Only the stopped state is excluded, so a service still starting can already yield
            // its id.
            processId = status.dwProcessId;
        }
        win::CloseServiceHandle(service);
    }
    win::CloseServiceHandle(manager);
    return processId;
}

bool CallHelper(const WString& request, HelperResultMap& map, int32_t& code,
                const HelperPipeTimings& timings) {
    const auto isHelperService = [](uint32_t serverProcessId) {
        // HelperServiceProcessId returns 0 on failure, so without the first test an unknown server
        // id of 0 would match an unknown service. The service manager is asked afresh on each
        // check because a restart changes the id.
        return serverProcessId != 0 && serverProcessId == HelperServiceProcessId();
    };
    const auto reply = helper::TransactPipeRequest(
        request, helper::PipeClientTimings{timings.waitForInstance, timings.replyLimit},
        isHelperService);
    if (!reply) return false;
    auto parsed = ParseHelperReply(*reply);
    if (!parsed) return false;
    map = std::move(parsed->map);
    code = parsed->code;
    return true;
}

}  // namespace zavro::runner
