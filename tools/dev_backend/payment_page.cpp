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

const char* kStyle =
    "<style>body{font-family:sans-serif;background:#F8FAFC;color:#0F172A;margin:0;padding:28px}"
    "main{max-width:420px;margin:auto;background:white;border-radius:16px;padding:24px;"
    "box-shadow:0 4px 24px rgba(15,23,42,.12)}a{color:#2563EB}"
    "#geo{color:#64748B;font-size:13px}</style>";

HttpsAnswer page(int status, const std::string& title, const std::string& body = {}) {
    HttpsAnswer answer = HttpsAnswer::ok(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title>" +
            kStyle + "</head><body><main><h1>" + title + "</h1>" + body + "</main></body></html>",
        "text/html; charset=utf-8");
    answer.status = status;
    return answer;
}

// The paid page links to its details page (a second address in the view, and a way back) and
// asks for the user's location, as some providers' anti-fraud scripts do; it shows the answer.
std::string paidBody(const std::string& id) {
    return "<p>Deposit " + id + " is paid.</p>"
           "<p><a id=\"details\" href=\"/pay/" + id + "/details\">Payment details</a></p>"
           "<p id=\"geo\">Location: asking...</p>"
           "<script>navigator.geolocation.getCurrentPosition("
           "function(){document.getElementById('geo').textContent='Location: shared';},"
           "function(e){document.getElementById('geo').textContent="
           "'Location: denied (code '+e.code+')';});</script>";
}

std::string detailsBody(const std::string& id) {
    return "<p>Deposit " + id + ", paid by the demo card.</p>"
           "<p><a id=\"back\" href=\"/pay/" + id + "\">Back to the payment</a></p>";
}

}  // namespace

// The demo's payment pages on the stack's HTTPS listener: GET /pay/<depositId> pays that
// deposit (once) and says so; GET /pay/<depositId>/details shows it without paying.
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
        std::string id = request.path.substr(std::string("/pay/").size());
        const std::string detailsSuffix = "/details";
        const bool details = id.size() > detailsSuffix.size() &&
                             id.compare(id.size() - detailsSuffix.size(), detailsSuffix.size(),
                                        detailsSuffix) == 0;
        if (details) id.resize(id.size() - detailsSuffix.size());
        auto owner = weak.lock();
        if (!owner || !isPlainId(id)) return page(404, "Unknown payment");
        std::lock_guard lock(owner->mutex);
        // Only the payment's own page pays, once; its details page only shows it.
        if (!details) owner->payDeposit(id);
        for (const auto& [userId, user] : owner->users) {
            for (const DemoDeposit& deposit : user.deposits) {
                if (deposit.depositId != id) continue;
                return details ? page(200, "Payment details", detailsBody(id))
                               : page(200, "Payment received", paidBody(id));
            }
        }
        return page(404, "Unknown payment");
    });
    std::lock_guard lock(store->mutex);
    store->paymentPageBase = https.url("");
}

}  // namespace zavro::dev
