/*
 * Builds a whole app for root tests, with its window, tray, session and time under the test's
 * control. The fixture's members are the neighbours, dependencies binds the app to them by
 * pointer, and start creates the app, so state and trayController may be called only after start.
 * Because the app points into the fixture, it has to be destroyed before the members it uses.
 */
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/core/app_locale.h"
#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/core/preference_store.h"
#include "tests/support/fake_neighbours.h"
#include "app/shell/zavro_vpn_app.h"
#include "tests/shell/shell_fakes.h"
#include "tests/shell/sign_in_stand_in.h"

namespace zavro::testing {

// A root over recording platforms, stand-in neighbours, a private preference file and test time.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure ends SetUp here, so the preference store is not pointed into a directory
        // that could not be created.
        ASSERT_TRUE(dir.isValid());
        PreferenceStore::useFileForTesting(dir.filePath("preferences.json"));
        AppSettings::instance().resetForTesting();
        setPlatformLocalesForTesting(QList<AppLocale>{AppLocale::language("de")});
    }
    void TearDown() override {
        // The app goes first, while the fakes and the settings it uses are still in place.
        app.reset();
        setPlatformLocalesForTesting(std::nullopt);
        AppSettings::instance().resetForTesting();
        PreferenceStore::resetForTesting();
    }

    ShellDependencies dependencies() {
        ShellDependencies deps;
        deps.window = &window;
        // The app owns the tray object, but the record belongs to the fixture and stays readable
        // after that object is gone.
        deps.makeTray = [this] { return std::make_unique<RecordingTray>(&tray); };
        deps.vpn = &vpn;
        deps.builtInXrayConfig = shell::placeholderXrayConfig;
        deps.session = &session;
        deps.versionPolicy = &policy;
        deps.appSettings = &AppSettings::instance();
        deps.timers = &clock;
        deps.makeSignIn = [this] { return new SignInStandIn(&session); };
        deps.makeSettingsScreen = [] {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("settings_stand_in"));
            return page;
        };
        return deps;
    }

    ZavroVpnApp& start() {
        app = std::make_unique<ZavroVpnApp>(dependencies());
        app->resize(530, 810);
        return *app;
    }
    ZavroVpnAppState& state() { return app->state(); }
    DesktopTrayController& trayController() { return *state().trayController(); }

    // Blocks until the change has finished, so the next line of a test already sees the new
    // locale.
    void setLocale(const QString& code) { QCoro::waitFor(AppSettings::instance().setLocale(code)); }

    QTemporaryDir dir;
    LogCapture log;
    ManualClock clock;
    RecordingWindow window;
    TrayRecord tray;
    shell::FakeVpnController vpn;
    shell::FakeSessionStatus session;
    // The real policy over a scripted backend that answers "supported" at once.
    int policyFetches = 0;
    // This lambda runs during construction of the fixture and takes the address of clock, so clock
    // must stay declared above it. The counter lets a test tell a reused answer from a new
    // request.
    ClientVersionPolicyController policy{[this] {
        ClientVersionPolicyDependencies deps;
        deps.clock = &clock;
        deps.storedLocale = [] { return std::nullopt; };
        deps.fetch = [this](QString) -> QCoro::Task<ClientVersionPolicyResponse> {
            ++policyFetches;
            ClientVersionPolicyResponse response;
            response.set_decision(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED);
            co_return response;
        };
        return deps;
    }()};
    // Declared last, so it is the first member destroyed even if TearDown has not reset it.
    std::unique_ptr<ZavroVpnApp> app;
};

}  // namespace zavro::testing
