// The demo's diagnostics and support: a probe manifest whose targets are the backend's own
// loopback listeners, report and bug report intake, support contacts per language, the
// Telegram support link, and the support chat over WSS.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/support/status_code_enum.h>
#include <nlohmann/json.hpp>

#include "app/api/rpc_catalogue.h"
#include "app/core/json_text.h"
#include "tools/dev_backend/demo_store.h"
#include "tools/dev_backend/dev_backend.h"
#include "tools/dev_backend/loopback_https.h"
#include "tools/dev_backend/loopback_web.h"

namespace zavro::dev {
namespace {

using Json = nlohmann::ordered_json;

// Plays the support side of the backend: it hands out probe targets, takes in reports, lists
// contacts and holds a scripted chat. One shared object sits behind both the gRPC handlers and the
// chat server's callbacks, so reports, tickets, links and chat messages draw their numbers from
// the same counter. Except for the contact list, the calls first check the bearer token against
// the account store, and the chat looks its token up there too. Reports and dialogs are held in
// memory only.
struct DemoChatMessage {
    std::string id;
    // "support" or "user"; sent to the client as author_type.
    std::string author;
    std::string body;
    int64_t createdAt = 0;
};

// Two mutexes are in play: the store's for token checks, and this object's own for the counter,
// the last report and the dialogs. They are never held together, since signedIn() lets go of the
// first before a method takes the second. Keep it so, and no lock order is needed.
class DemoSupport {
public:
    DemoSupport(std::shared_ptr<DemoStore> store, int grpcPort, std::string webHost, int exitPort,
                std::string exitHost)
        : m_store(std::move(store)),
          m_grpcPort(grpcPort),
          m_webHost(std::move(webHost)),
          m_exitPort(exitPort),
          m_exitHost(std::move(exitHost)) {}

    // Takes no lock of its own after the sign-in check: the ports and hosts it reads are set in
    // the constructor and not changed later.
    Answer manifest(const RecordedCall& call) {
        if (!signedIn(call)) return DemoStore::unauthenticated();
        usermanager::GetDiagnosticProbeManifestResponse resp;
        resp.set_success(true);
        resp.set_manifest_schema("zavro-diagnostic-manifest/v1");
        resp.set_report_max_bytes(512 * 1024);
        // The same 72 hours that upload() reports for a stored report; change both together.
        resp.set_report_retention_hours(72);
        resp.set_recommended_server_strategy("last_successful");
        auto* grpc = resp.add_targets();
        grpc->set_id("backend-grpc");
        grpc->set_kind("grpc");
        grpc->set_host("127.0.0.1");
        grpc->set_port(m_grpcPort);
        grpc->set_protocol("grpc");
        grpc->set_diagnostic_capable(true);
        (*grpc->mutable_metadata())["region"] = "local";
        auto* web = resp.add_targets();
        web->set_id("backend-https");
        web->set_kind("https");
        // The host text already includes the port. The path must stay the one installDemoSupport()
        // routes on the HTTPS listener, or this probe has nothing to reach.
        web->set_url("https://" + m_webHost + "/health");
        web->set_timeout_ms(3000);
        web->set_diagnostic_capable(true);
        auto* dns = resp.add_targets();
        dns->set_id("loopback-name");
        dns->set_kind("dns");
        dns->set_host("localhost");
        dns->set_diagnostic_capable(true);
        // Port 0 means the backend has no exit server. The target is then left out, so clients
        // don't probe a port nobody serves.
        if (m_exitPort > 0) {
            auto* exit = resp.add_targets();
            exit->set_id("vpn-exit");
            exit->set_kind("tcp");
            exit->set_host(m_exitHost);
            exit->set_port(m_exitPort);
            exit->set_requires_vpn(true);
            exit->set_diagnostic_capable(true);
        }
        return Answer::message(resp);
    }

    Answer upload(const RecordedCall& call) {
        if (!signedIn(call)) return DemoStore::unauthenticated();
        const auto& req = call.requestAs<usermanager::UploadDiagnosticReportRequest>();
        usermanager::UploadDiagnosticReportResponse resp;
        std::lock_guard lock(m_mutex);
        // Each upload replaces the one before it, so only the newest report can be read back,
        // through lastReport().
        m_lastReport = req.report_json();
        resp.set_success(true);
        resp.set_diagnostic_id("demo-diag-" + std::to_string(++m_serial));
        resp.set_retention_hours(72);
        return Answer::message(resp);
    }

    Answer bugReport(const RecordedCall& call) {
        if (!signedIn(call)) return DemoStore::unauthenticated();
        usermanager::CreateBugReportResponse resp;
        std::lock_guard lock(m_mutex);
        // One number serves both ids. If a report upload took 1, the next bug report gets
        // "demo-bug-2" and the key "ZV-1002". Gaps in either series are normal, as other calls use
        // the counter too.
        const int n = ++m_serial;
        resp.set_success(true);
        resp.set_bug_ticket_id("demo-bug-" + std::to_string(n));
        // A title that asks for it gets a receipt without a ticket key.
        const auto& req = call.requestAs<usermanager::CreateBugReportRequest>();
        if (req.title().find("no ticket key") == std::string::npos)
            resp.set_ticket_key("ZV-" + std::to_string(1000 + n));
        return Answer::message(resp);
    }

    // Needs no sign-in, so the contacts are there for a user who cannot get in.
    Answer supportInfo(const RecordedCall& call) {
        const auto locale = call.header("x-locale").value_or("");
        // The length is tested before the letters are read, so a missing or one-letter locale
        // falls to English. Only the first two letters count, in either case: "ru-RU" and "RU"
        // both give Russian.
        const bool ru =
            locale.size() >= 2 && std::tolower(locale[0]) == 'r' && std::tolower(locale[1]) == 'u';
        usermanager::GetSupportInfoResponse resp;
        resp.set_success(true);
        resp.set_locale(ru ? "ru" : "en");
        resp.set_title(ru ? "Поддержка Завро VPN (демо)" : "Zavro VPN Support (demo)");
        resp.set_description(ru ? "Демо-стенд: ответы приходят от локального сервера."
                                : "Demo stack: answers come from the local backend.");
        resp.set_working_hours(ru ? "Круглосуточно" : "Around the clock");
        resp.add_quick_actions(ru ? "Опишите проблему в чате."
                                  : "Describe the problem in the chat.");
        auto* mail = resp.add_links();
        mail->set_kind("email");
        mail->set_label(ru ? "Поддержка" : "Support");
        mail->set_value("support@zavro.app");
        mail->set_url("mailto:support@zavro.app?subject=Zavro%20VPN%20support");
        auto* bot = resp.add_links();
        bot->set_kind("telegram");
        bot->set_label(ru ? "Telegram-бот поддержки" : "Telegram support bot");
        bot->set_value("@zavro_support_bot");
        bot->set_url("https://t.me/zavro_support_bot");
        // The personal bot link is made on request (CreateSupportTelegramLink).
        auto* linked = resp.add_links();
        linked->set_kind("telegram_support_bot");
        linked->set_label(ru ? "Ваш чат с ботом поддержки" : "Your support bot chat");
        linked->set_value("@zavro_support_bot");
        linked->set_url("https://t.me/zavro_support_bot");
        // A contact without a link: opening it copies its text.
        auto* faq = resp.add_links();
        faq->set_kind("faq");
        faq->set_label(ru ? "Частые вопросы" : "FAQ");
        faq->set_value(ru ? "Раздел «Помощь» на сайте zavro.app" : "Help section at zavro.app");
        faq->set_url("");
        return Answer::message(resp);
    }

    Answer telegramLink(const RecordedCall& call) {
        if (!signedIn(call)) return DemoStore::unauthenticated();
        usermanager::CreateSupportTelegramLinkResponse resp;
        std::lock_guard lock(m_mutex);
        resp.set_success(true);
        resp.set_link_token("demo-link-" + std::to_string(++m_serial));
        resp.set_bot_username("@zavro_support_bot");
        // Ten minutes from now, in Unix time.
        resp.set_expires_at_unix(DemoStore::nowUnix() + 600);
        return Answer::message(resp);
    }

    // Looks only among access tokens, so a refresh token does not open the chat. The store's lock
    // is needed because sign-ins on other threads add to that map.
    bool chatAllowed(const std::string& token) {
        std::lock_guard lock(m_store->mutex);
        return m_store->accessTokens.count(token) > 0;
    }

    // join -> snapshot; message -> acknowledgement, then a short operator reply.
    std::vector<std::string> chat(const std::string& token, const std::string& text) {
        std::optional<Json> frame = tryParseJsonText(text);
        // Text that isn't a JSON object gets no reply frames at all; the same goes for an unknown
        // type at the end.
        if (!frame || !frame->is_object()) return {};
        const std::string type = frame->value("type", "");
        std::lock_guard lock(m_mutex);
        // Dialogs are kept per access token, so joining again with the same token shows the
        // earlier messages, while a new token starts an empty dialog. The reference stays valid
        // only under the lock held here.
        auto& dialog = m_dialogs[token];
        if (type == "join") {
            // The greeting is stored, not just sent, so a second join repeats it from the history
            // and does not add another.
            if (dialog.empty()) dialog.push_back(newMessage("support", "Hello! How can we help?"));
            Json messages = Json::array();
            for (const auto& m : dialog) messages.push_back(toJson(m));
            return {Json{{"type", "snapshot"},
                         {"success", true},
                         {"dialog", {{"ticket_id", "demo-ticket"}, {"status", "open"}}},
                         {"messages", std::move(messages)}}
                        .dump()};
        }
        if (type == "message") {
            const std::string body = frame->value("body", "");
            // Refused before anything is stored. The client's own message id goes back in the
            // error, so it can tell which message failed.
            if (body.empty()) {
                return {Json{{"type", "error"},
                             {"client_message_id", frame->value("client_message_id", "")},
                             {"message", "message body is empty"},
                             {"error_code", "empty_body"}}
                            .dump()};
            }
            dialog.push_back(newMessage("user", body));
            // Built before the operator's line is added, because dialog.back() must still be the
            // user's message. toJson() copies the texts, so the vector may grow afterwards. The
            // client message id lets the sender match this frame to what it sent.
            Json ack = {{"type", "message"},
                        {"success", true},
                        {"client_message_id", frame->value("client_message_id", "")},
                        {"dialog", {{"ticket_id", "demo-ticket"}}},
                        {"support_message", toJson(dialog.back())}};
            dialog.push_back(newMessage("support", "Thanks! An operator will answer soon."));
            // Carries no client message id, since it answers no particular frame. The
            // acknowledgement is returned ahead of it, in the order the messages are stored.
            Json reply = {
                {"type", "message"}, {"success", true}, {"support_message", toJson(dialog.back())}};
            return {ack.dump(), reply.dump()};
        }
        return {};
    }

    std::string lastReport() {
        std::lock_guard lock(m_mutex);
        return m_lastReport;
    }

private:
    // The lock ends with this call, so the user pointer is only compared with null and not handed
    // out, where another thread could change the account behind it.
    bool signedIn(const RecordedCall& call) {
        std::lock_guard lock(m_store->mutex);
        return m_store->authorised(call) != nullptr;
    }

    // Call with m_mutex held, as it raises the shared counter without locking.
    DemoChatMessage newMessage(const std::string& author, const std::string& body) {
        return DemoChatMessage{"demo-msg-" + std::to_string(++m_serial), author, body,
                               DemoStore::nowUnix()};
    }

    // The one message shape for snapshots, acknowledgements and replies, so a client reads the
    // same fields in each.
    static Json toJson(const DemoChatMessage& m) {
        return Json{{"message_id", m.id},
                    {"ticket_id", "demo-ticket"},
                    {"author_type", m.author},
                    {"body", m.body},
                    {"source", "app"},
                    {"delivery_state", "delivered"},
                    {"created_at_unix", m.createdAt}};
    }

    std::shared_ptr<DemoStore> m_store;
    int m_grpcPort;
    std::string m_webHost;
    int m_exitPort;
    std::string m_exitHost;
    std::mutex m_mutex;
    // Shared by report, bug, link and chat message ids; raised before use, so the first number is
    // 1.
    int m_serial = 0;
    std::string m_lastReport;
    std::map<std::string, std::vector<DemoChatMessage>> m_dialogs;
};

}  // namespace

// Needs the backend's HTTPS listener to exist, as it is dereferenced at once. Port and host are
// read here and copied, so they must already be final when this runs.
void installDemoSupport(DevBackend& backend, std::shared_ptr<DemoStore> store,
                        const DemoRouteSettings& routes) {
    LoopbackHttpsServer& web = *backend.https();
    // The public IP echo host answers a GET of "/" with the caller's address.
    web.route("/", HttpsAnswer::text(200, "127.0.0.1"));
    web.route("/health", HttpsAnswer::text(200, "ok"));
    auto support = std::make_shared<DemoSupport>(store, backend.port(), web.hostAndPort(),
                                                 routes.exitPort, routes.exitHost);
    // Both callbacks hold the support object, which in turn holds the store, so a chat connection
    // can't outlive what it works on.
    auto chat = std::make_shared<LoopbackChatServer>(
        backend.tls(), [support](const std::string& token) { return support->chatAllowed(token); },
        [support](const std::string& token, const std::string& text) {
            return support->chat(token, text);
        });
    backend.publish("echo host", web.hostAndPort());
    backend.publish("support chat", chat->uri());
    // The local pointer ends with this function; the backend takes a share so the chat server
    // keeps running.
    backend.keepAlive(chat);

    auto on = [&](Rpc rpc, Answer (DemoSupport::*method)(const RecordedCall&)) {
        // Captures the object and the method by value, because the handler is called long after
        // the locals here are gone.
        backend.setHandler(rpcDescriptor(rpc).path, [support, method](const RecordedCall& call) {
            if (!call.request)
                return Answer::error(grpc::StatusCode::INVALID_ARGUMENT, "bad request");
            return ((*support).*method)(call);
        });
    };
    on(Rpc::GetDiagnosticProbeManifest, &DemoSupport::manifest);
    on(Rpc::UploadDiagnosticReport, &DemoSupport::upload);
    on(Rpc::CreateBugReport, &DemoSupport::bugReport);
    on(Rpc::GetSupportInfo, &DemoSupport::supportInfo);
    on(Rpc::CreateSupportTelegramLink, &DemoSupport::telegramLink);
}

}  // namespace zavro::dev
