#pragma once

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>

#include <ostream>
#include <string>
#include <vector>

#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/vpn/windows_vpn_controller.h"
#include "tests/support/fake_method_channel.h"
#include "tests/support/test_tasks.h"

// QString in assertion messages.
inline std::ostream& operator<<(std::ostream& out, const QString& text) {
    return out << text.toStdString();
}

namespace zavro::testing {

// A controller over a recording fake channel on test time.
class VpnControllerTest : public ::testing::Test {
protected:
    static WindowsVpnSettings testSettings() {
        WindowsVpnSettings settings;
        settings.programDir = qEnvironmentVariable("ZV_PROGRAM_DIR");
        settings.wintunDownloadUrl = QStringLiteral("https://wintun.test/");
        settings.dnsServers = TunDnsServers{};
        return settings;
    }

    // Lets queued calls and posted events run; time does not move.
    static void pump() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Moves test time forward in steps, letting the loop run between them.
    void advance(Millis total, Millis step = Millis(50)) {
        pump();
        for (Millis passed{0}; passed < total; passed += step) {
            clock.advance(std::min(step, total - passed));
            pump();
        }
    }

    // `outcome` finishes once `at` has passed, and not 50 ms earlier.
    template <typename T>
    void expectDoneAfter(const std::shared_ptr<Captured<T>>& outcome, Millis at) {
        advance(at - Millis(50));
        EXPECT_FALSE(outcome->done) << "done before " << at.count() << " ms";
        advance(Millis(50));
        EXPECT_TRUE(outcome->done) << "not done at " << at.count() << " ms";
    }

    // The text of what `action` throws; empty when it throws nothing.
    static QString thrownText(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    // Starts `task` and runs the loop (time standing still) until it has finished.
    template <typename T>
    std::shared_ptr<Captured<T>> run(QCoro::Task<T> task) {
        auto out = start(std::move(task));
        pump();
        return out;
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const auto& call : channel.calls()) names.push_back(call.method);
        return names;
    }

    // Forgets the script and the recorded calls (table cases share one controller).
    void resetChannel() { channel = FakeMethodChannel(); }

    static QString errorText(std::exception_ptr error) { return describeException(error); }

    ManualClock clock;
    FakeMethodChannel channel;
    WindowsVpnController controller{channel, clock, clock, WindowsVpnTimings{}, testSettings()};
};

}  // namespace zavro::testing
