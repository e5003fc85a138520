// The local backend as a program: serves the demo account over TLS on 127.0.0.1 until stopped.
//   dev_backend [--port N] [--ca-out FILE] [--exit-server HOST:PORT] [--exit-user UUID]
//               [--policy supported|softUpdate|updateRequired|blocked] [--policy-title TEXT]
//               [--policy-body TEXT] [--update-url URL] [--support-url URL]
//               [--disable-feature KEY]... [--installer-out FILE] [--control-stdin]
//               [--telegram-outcome confirm|expire|consume|cancel]
// The exit server is the VLESS server the demo's route links point at. The policy options choose
// the version policy's answer; the update manifest, installer and support page are served over
// HTTPS (same CA) on a second loopback port. --installer-out writes the demo installer's bytes
// (for a publisher note on the simulated machine). --telegram-outcome says how each Telegram
// challenge ends three seconds after it was made: confirmed by the demo's Telegram user (the
// default), expired, consumed or cancelled.
// Prints "dev_backend listening on 127.0.0.1:<port>" once it accepts calls, and
// "dev_backend https on 127.0.0.1:<port>".
// --control-stdin takes commands, one a line, from whoever started it (nothing on the network):
//   revoke EMAIL   ends every session of that account, as removing the device elsewhere does;
//                  answers "dev_backend revoked EMAIL" or "dev_backend: no account EMAIL".
//   report         answers "dev_backend last report: JSON" (the last diagnostic report
//                  uploaded, on one line) or "dev_backend: no report".
//   reports        answers "dev_backend reports: N", the number of diagnostic reports uploaded.

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "app/api/rpc_catalogue.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
    // The web and chat listeners run Qt event loops on threads of their own.
    QCoreApplication app(argc, argv);
    zavro::dev::DevBackendOptions options;
    options.demo = true;
    std::string caOut;
    std::string installerOut;
    bool controlStdin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--ca-out" && i + 1 < argc) {
            caOut = argv[++i];
        } else if (arg == "--exit-server" && i + 1 < argc) {
            const std::string server = argv[++i];
            const auto colon = server.rfind(':');
            if (colon == std::string::npos) {
                std::cerr << "dev_backend: --exit-server wants HOST:PORT\n";
                return 2;
            }
            options.exitHost = server.substr(0, colon);
            options.exitPort = std::atoi(server.c_str() + colon + 1);
        } else if (arg == "--exit-user" && i + 1 < argc) {
            options.exitUserId = argv[++i];
        } else if (arg == "--policy" && i + 1 < argc) {
            options.update.decision = argv[++i];
        } else if (arg == "--policy-title" && i + 1 < argc) {
            options.update.title = argv[++i];
        } else if (arg == "--policy-body" && i + 1 < argc) {
            options.update.body = argv[++i];
        } else if (arg == "--update-url" && i + 1 < argc) {
            options.update.updateUrl = argv[++i];
        } else if (arg == "--support-url" && i + 1 < argc) {
            options.update.supportUrl = argv[++i];
        } else if (arg == "--disable-feature" && i + 1 < argc) {
            options.update.featuresDisabled.push_back(argv[++i]);
        } else if (arg == "--installer-out" && i + 1 < argc) {
            installerOut = argv[++i];
        } else if (arg == "--control-stdin") {
            controlStdin = true;
        } else if (arg == "--telegram-outcome" && i + 1 < argc) {
            const auto outcome = zavro::dev::demoTelegramOutcomeFrom(argv[++i]);
            if (!outcome) {
                std::cerr << "dev_backend: --telegram-outcome wants confirm, expire, consume or "
                             "cancel\n";
                return 2;
            }
            options.telegramOutcome = *outcome;
        } else {
            std::cerr << "usage: dev_backend [--port N] [--ca-out FILE] [--exit-server HOST:PORT] "
                         "[--exit-user UUID] [--policy MODE] [--policy-title TEXT] "
                         "[--policy-body TEXT] [--update-url URL] [--support-url URL] "
                         "[--disable-feature KEY] [--installer-out FILE] [--control-stdin] "
                         "[--telegram-outcome confirm|expire|consume|cancel]\n";
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    zavro::dev::DevBackend backend(options);
    if (!caOut.empty() && !backend.writeCaFile(caOut)) {
        std::cerr << "dev_backend: cannot write " << caOut << "\n";
        return 1;
    }
    if (!installerOut.empty()) {
        std::ofstream out(installerOut, std::ios::binary | std::ios::trunc);
        out << zavro::dev::demoInstallerBytes();
        if (!out.flush()) {
            std::cerr << "dev_backend: cannot write " << installerOut << "\n";
            return 1;
        }
    }
    std::cout << "dev_backend listening on 127.0.0.1:" << backend.port() << std::endl;
    std::cout << "dev_backend https on 127.0.0.1:" << backend.https()->port() << std::endl;
    for (const char* name : {"echo host", "support chat", "telegram proxy page"}) {
        if (auto value = backend.published(name))
            std::cout << "dev_backend " << name << ": " << *value << std::endl;
    }
    std::cout << "dev_backend demo e-mail code: " << zavro::dev::kDemoEmailCode << std::endl;
    if (controlStdin) {
        // Detached: it may sit in a read when a signal ends the program.
        std::thread([&backend] {
            const std::string revoke = "revoke ";
            for (std::string line; std::getline(std::cin, line);) {
                const auto uploads =
                    backend.calls(zavro::rpcDescriptor(zavro::Rpc::UploadDiagnosticReport).path);
                if (line == "reports") {
                    std::cout << "dev_backend reports: " << uploads.size() << std::endl;
                    continue;
                }
                if (line == "report") {
                    if (uploads.empty()) {
                        std::cout << "dev_backend: no report" << std::endl;
                    } else {
                        // The encoder writes no line breaks.
                        std::cout << "dev_backend last report: "
                                  << uploads.back()
                                         .requestAs<usermanager::UploadDiagnosticReportRequest>()
                                         .report_json()
                                  << std::endl;
                    }
                    continue;
                }
                if (!line.starts_with(revoke)) {
                    std::cout << "dev_backend: unknown command" << std::endl;
                    continue;
                }
                const std::string email = line.substr(revoke.size());
                if (backend.revokeDemoSessions(email))
                    std::cout << "dev_backend revoked " << email << std::endl;
                else
                    std::cout << "dev_backend: no account " << email << std::endl;
            }
        }).detach();
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&app] {
        if (g_stop) app.quit();
    });
    poll.start(200);
    return app.exec();
}
