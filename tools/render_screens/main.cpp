// Renders the pages of the application root to PNG files, one per page and language, so that a
// reviewer can look at them without starting the program:
//
//   render_screens <output folder> [locale ...]      (default locales: en ru zh ar)
//
// The root runs with its stand-in neighbours, test time (nothing fires on its own) and a private
// preference file, so nothing of the user's is read or written.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>

#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/preference_store.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/shell/fakes/fake_neighbours.h"
#include "app/shell/placeholder_pages.h"
#include "app/shell/qt_tray_platform.h"
#include "app/shell/qt_window_platform.h"
#include "app/shell/zavro_vpn_app.h"

namespace {

using zavro::shell::AuthGateStatus;
using zavro::shell::ClientVersionPolicyMode;

bool save(QWidget* root, const QDir& out, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = out.filePath(name + QStringLiteral(".png"));
    if (!root->grab().save(path)) {
        std::fprintf(stderr, "render_screens: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: render_screens <output folder> [locale ...]\n");
        return 2;
    }
    QDir out(args[1]);
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render_screens: cannot create %s\n", qPrintable(args[1]));
        return 1;
    }
    QStringList locales = args.mid(2);
    if (locales.isEmpty()) locales = {"en", "ru", "zh", "ar"};

    QTemporaryDir preferences;
    zavro::PreferenceStore::useFileForTesting(preferences.filePath(QStringLiteral("prefs.json")));

    bool ok = true;
    for (const QString& locale : locales) {
        QCoro::waitFor(zavro::AppSettings::instance().setLocale(locale));

        zavro::ManualClock clock;
        zavro::MainWindowHost host;
        zavro::QtWindowPlatform window(&host);
        zavro::shell::FakeVpnController vpn;
        zavro::shell::FakeSessionStatus session;
        zavro::shell::FakeVersionPolicy policy;
        zavro::ShellDependencies deps;
        deps.window = &window;
        deps.makeTray = [] { return std::make_unique<zavro::QtTrayPlatform>(nullptr); };
        deps.vpn = &vpn;
        deps.builtInXrayConfig = zavro::shell::placeholderXrayConfig;
        deps.session = &session;
        deps.versionPolicy = &policy;
        deps.appSettings = &zavro::AppSettings::instance();
        deps.timers = &clock;
        deps.makeSettingsScreen = [] { return new zavro::shell::SettingsPlaceholderPage; };

        auto* root = new zavro::ZavroVpnApp(deps);
        host.setRoot(root);
        host.resize(530, 810);
        host.show();
        const QString prefix = locale + QStringLiteral("_");

        session.setStatus(AuthGateStatus::loading);
        ok &= save(root, out, prefix + QStringLiteral("loading"));
        session.setStatus(AuthGateStatus::unauthenticated);
        ok &= save(root, out, prefix + QStringLiteral("sign_in"));
        session.setStatus(AuthGateStatus::authorized);
        ok &= save(root, out, prefix + QStringLiteral("home"));

        policy.setMode(ClientVersionPolicyMode::softUpdate);
        ok &= save(root, out, prefix + QStringLiteral("soft_update"));
        policy.setMode(ClientVersionPolicyMode::updateRequired);
        ok &= save(root, out, prefix + QStringLiteral("update_required"));
        policy.setMode(ClientVersionPolicyMode::supported);

        auto settings = root->navigator()->push(new zavro::shell::SettingsPlaceholderPage);
        ok &= save(root, out, prefix + QStringLiteral("settings"));
        root->navigator()->pop();

        root->snackBars()->show(QStringLiteral("Could not send the report. Try again later."));
        ok &= save(root, out, prefix + QStringLiteral("snack_bar"));
        host.hide();
    }
    zavro::PreferenceStore::resetForTesting();
    return ok ? 0 : 1;
}
