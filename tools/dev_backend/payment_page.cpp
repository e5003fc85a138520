#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "tools/dev_backend/demo_store.h"
#include "tools/dev_backend/dev_backend.h"
#include "tools/dev_backend/loopback_https.h"

namespace zavro::dev {
namespace {

// Deposit ids are the demo's own ("dep-12"); anything else is not looked up.
bool isPlainId(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

HttpsAnswer page(int status, const std::string& title) {
    HttpsAnswer answer =
        HttpsAnswer::ok("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
                            "</title></head><body><h1>" + title + "</h1></body></html>",
                        "text/html; charset=utf-8");
    answer.status = status;
    return answer;
}

}  // namespace

// The demo's payment pages on the stack's HTTPS listener: GET /pay/<depositId> pays that
// deposit; the page says how it went.
void installDemoPaymentPage(DevBackend& backend, const std::shared_ptr<DemoStore>& store) {
    LoopbackHttpsServer& https = *backend.https();
    // The listener must not keep the store alive: the store may go first.
    std::weak_ptr<DemoStore> weak = store;
    https.routePrefix("/pay/", [weak](const HttpsRequest& request) {
        // Paying is a side effect: a HEAD (link previews) or any other method must not pay.
        if (request.method != "GET") {
            HttpsAnswer refused = page(405, "Method not allowed");
            refused.headers.push_back({"Allow", "GET"});
            return refused;
        }
        const std::string id = request.path.substr(std::string("/pay/").size());
        auto owner = weak.lock();
        if (!owner || !isPlainId(id)) return page(404, "Unknown payment");
        std::lock_guard lock(owner->mutex);
        owner->payDeposit(id);
        for (const auto& [userId, user] : owner->users) {
            for (const DemoDeposit& deposit : user.deposits) {
                if (deposit.depositId == id) return page(200, "Payment received");
            }
        }
        return page(404, "Unknown payment");
    });
    std::lock_guard lock(store->mutex);
    store->paymentPageBase = https.url("");
}

}  // namespace zavro::dev
