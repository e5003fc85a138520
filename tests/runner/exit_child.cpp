// Runs the program as main does, except that the tray is a stand-in: no notification area exists
// offscreen. As soon as the tray has its menu, the stand-in chooses the last entry (Exit) twice.
// After the program's end it prints how often the VPN was shut down.
#include <QApplication>
#include <QTimer>

#include <cstdio>

#include "tests/support/fake_neighbours.h"
#include "runner/runner_program.h"

namespace {

class ExitChoosingTray : public zavro::TrayPlatform {
public:
    void createIcon(const QString&, const QString&, const QString&, const QString&) override {}
    void setToolTip(const QString&) override {}
    void setContextMenu(std::vector<zavro::TrayMenuItem> items) override {
        if (m_chosen || items.empty() || !items.back().onClick) return;
        m_chosen = true;
        // Chosen from the event loop, as a menu click would be, and a second time while the
        // first exit runs.
        const auto exit = items.back().onClick;
        QTimer::singleShot(0, exit);
        QTimer::singleShot(0, exit);
    }
    void popUpContextMenu() override {}
    void setEventHandler(EventHandler) override {}
    void showAppWindow() override {}
    void showMessage(const QString&, const QString&) override {}
    void destroyIcon() override {}

private:
    bool m_chosen = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    zavro::shell::FakeVpnController vpn;
    zavro::runner::ProgramParts parts;
    parts.makeTray = [](zavro::WindowPlatform&) { return std::make_unique<ExitChoosingTray>(); };
    parts.vpn = &vpn;
    const int code = zavro::runner::runProgram(std::move(parts));
    std::printf("VPN shutdowns: %lld\n",
                static_cast<long long>(vpn.calls().count(QStringLiteral("shutdownForExit"))));
    return code;
}
