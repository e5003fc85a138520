/*
 * Builds the demo's self-update out of one set of bytes and hooks it into the two servers it is
 * handed. The installer is generated once, and its hash and length go into a manifest whose link
 * points back at the HTTPS listener, so a client can follow policy, manifest and download in turn.
 * Both servers keep handlers that own copies of what they answer with, so nothing refers back to
 * the installing call once it returns.
 */
#include "tools/dev_backend/demo_update.h"

#include <QCryptographicHash>

#include <grpcpp/support/status_code_enum.h>

#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/dev_backend.h"
#include "tools/dev_backend/loopback_https.h"

namespace zavro::dev {
namespace {

std::string sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Matching is exact, and an unknown, misspelled or empty name falls through to supported rather
// than failing.
usermanager::ClientVersionPolicyDecision decisionOf(const std::string& name) {
    if (name == "softUpdate") return usermanager::CLIENT_VERSION_POLICY_DECISION_SOFT_UPDATE;
    if (name == "updateRequired")
        return usermanager::CLIENT_VERSION_POLICY_DECISION_UPDATE_REQUIRED;
    if (name == "blocked") return usermanager::CLIENT_VERSION_POLICY_DECISION_BLOCKED;
    return usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED;
}

}  // namespace

std::string demoInstallerBytes() {
    std::string bytes = "Zavro VPN demo installer package\n";
    while (bytes.size() < 2 * 1024 * 1024) bytes += "Zavro VPN demo installer payload line\n";
    // The loop overshoots, so the last line is cut: 33 bytes plus 55188 lines of 38 make 2097177,
    // and 25 are dropped to reach 2097152.
    bytes.resize(2 * 1024 * 1024);
    return bytes;
}

void installDemoUpdate(DevBackend& backend, LoopbackHttpsServer& https,
                       DemoUpdateSettings settings) {
    // The same string is hashed, measured and served, which keeps the manifest's sha256 and size
    // true to the download.
    const std::string installer = demoInstallerBytes();
    // The version and build number are repeated in the policy answer below; change both places
    // together.
    const std::string manifest = R"({"version":"1.1.0","buildNumber":6,"platforms":{"windows":{)"
                                 R"("url":")" +
                                 https.url(std::string("/files/") + kDemoInstallerName) +
                                 R"(","sha256":")" + sha256Hex(installer) + R"(","size":)" +
                                 std::to_string(installer.size()) + R"(,"format":"msi"}}})";
    https.route("/desktop-update.json", [manifest](const std::string&) {
        return HttpsAnswer::ok(manifest, "application/json");
    });
    https.route(std::string("/files/") + kDemoInstallerName, [installer](const std::string&) {
        HttpsAnswer answer = HttpsAnswer::ok(installer);
        // About three seconds, so the percent can be watched rising.
        answer.chunkBytes = 64 * 1024;
        // 2 MiB in 64 KiB pieces is 32 pieces, and 32 waits of 90 ms come to 2880 ms.
        answer.chunkDelayMs = 90;
        return answer;
    });
    https.route("/support", [](const std::string&) {
        return HttpsAnswer::ok("<html><body>Zavro VPN demo support</body></html>", "text/html");
    });
    // Links left empty are filled in before the handler below copies the settings; later changes
    // to them would not reach it.
    if (settings.updateUrl.empty()) settings.updateUrl = https.url("/desktop-update.json");
    if (settings.supportUrl.empty()) settings.supportUrl = https.url("/support");
    backend.setHandler(rpcDescriptor(Rpc::GetClientVersionPolicy).path,
                       [settings](const RecordedCall&) {
                           usermanager::GetClientVersionPolicyResponse resp;
                           // Success describes the RPC itself, so it stays true even when the
                           // decision is blocked.
                           resp.set_success(true);
                           resp.set_decision(decisionOf(settings.decision));
                           resp.set_latest_version("1.1.0");
                           resp.set_latest_build_number(6);
                           resp.set_title(settings.title);
                           resp.set_body(settings.body);
                           resp.set_update_url(settings.updateUrl);
                           resp.set_support_url(settings.supportUrl);
                           for (const auto& key : settings.featuresDisabled)
                               resp.add_features_disabled(key);
                           return Answer::message(resp);
                       });
}

}  // namespace zavro::dev
