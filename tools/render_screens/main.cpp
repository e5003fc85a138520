// Renders the pages of the application root to PNG files, one per page and language, so that a
// reviewer can look at them without starting the program:
//
//   render_screens <output folder> [locale ...]      (default locales: en ru zh ar)
//
// The root runs with its stand-in neighbours, test time (nothing fires on its own) and a private
// preference file, so nothing of the user's is read or written.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPixmap>
#include <QTemporaryDir>
#include <QToolButton>

#include <cstdio>

#include "app/core/app_localizations.h"
#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/preference_store.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/screens/account/device_limit_dialog.h"
#include "app/screens/account/post_auth_handoff.h"
#include "app/screens/account/sign_in_screen.h"
#include "app/shell/fakes/fake_neighbours.h"
#include "app/shell/fakes/fake_sign_in_session.h"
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

// An intro held at a fixed point of the flight.
class HeldIntro : public zavro::HandoffAnimation {
public:
    explicit HeldIntro(double value) : m_value(value) {}
    void start(std::function<void(double)> onValue, std::function<void()>) override {
        onValue(m_value);
    }

private:
    double m_value;
};

// The sign-in screen in the root: progress, each flow and method, the language menu, the
// device-limit dialog with an error, and the hand-off mid-flight.
bool renderSignIn(zavro::ShellDependencies deps, const QDir& out, const QString& prefix) {
    using zavro::AuthFlow;
    using zavro::AuthMethod;
    zavro::MainWindowHost host;
    zavro::shell::FakeSignInSession session;
    session.statusValue = AuthGateStatus::loading;
    deps.signIn = &session;
    auto* root = new zavro::ZavroVpnApp(deps);
    host.setRoot(root);
    host.resize(530, 1000);
    host.show();
    bool ok = save(root, out, prefix + QStringLiteral("sign_in_progress"));
    session.setStatus(AuthGateStatus::unauthenticated);
    auto* screen = root->findChild<zavro::SignInScreen*>();
    if (!screen) return false;
    for (AuthFlow flow : {AuthFlow::login, AuthFlow::registration}) {
        for (AuthMethod method :
             {AuthMethod::emailOtp, AuthMethod::loginPassword, AuthMethod::seedPhrase}) {
            screen->state().selectFlow(flow);
            screen->state().selectMethod(method);
            ok &= save(root, out,
                       prefix + QStringLiteral("sign_in_%1_%2")
                                    .arg(zavro::authFlowName(flow), zavro::authMethodName(method)));
        }
    }
    screen->state().selectFlow(AuthFlow::login);
    screen->state().selectMethod(AuthMethod::emailOtp);

    if (auto* selector = root->findChild<QToolButton*>(QStringLiteral("auth_language_selector"))) {
        QMenu* menu = selector->menu();
        menu->popup(selector->mapToGlobal(QPoint(0, selector->height())));
        ok &= save(menu, out, prefix + QStringLiteral("sign_in_language_menu"));
        menu->hide();
    }

    zavro::DeviceLimitPrompt prompt;
    prompt.deviceLimitState.set_effective_limit(2);
    const char* names[][3] = {
        {"d-1", "This PC", "windows"}, {"d-2", "Pixel 8", "android"}, {"d-3", "", ""}};
    for (int i = 0; i < 3; ++i) {
        const auto& entry = names[i];
        auto* device = prompt.deviceLimitState.add_devices();
        device->set_device_id(entry[0]);
        device->set_device_name(entry[1]);
        device->set_platform(entry[2]);
        device->set_current(i == 0);
    }
    session.prompt = prompt;
    auto submit = screen->state().submit();
    QCoreApplication::processEvents();
    if (auto* dialog = root->findChild<zavro::DeviceLimitDialog*>()) {
        dialog->state().select(QStringLiteral("d-2"));
        session.lastErrorValue = zavro::AppLocalizations::of(root).deviceLimitFailed();
        QCoro::waitFor(dialog->state().removeAndContinue());
        ok &= save(root, out, prefix + QStringLiteral("sign_in_device_limit"));
        dialog->close(false);
    }
    QCoro::waitFor(std::move(submit));
    root->snackBars()->clear();

    zavro::ManualClock clock;
    zavro::PostAuthHandoffScreen handoff([] { return new QWidget; }, clock,
                                         std::make_unique<HeldIntro>(0.3));
    zavro::AppLocalizations::setScope(&handoff, zavro::AppLocalizations::of(root));
    handoff.setLayoutDirection(root->layoutDirection());
    handoff.resize(530, 1000);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&handoff, &change);
    ok &= save(&handoff, out, prefix + QStringLiteral("post_auth_handoff"));
    host.hide();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    // An option is no folder name: "--help" and the like get the usage, not a folder.
    if (args.size() >= 2 && args[1].startsWith(QLatin1Char('-'))) {
        const bool help = args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h");
        std::fprintf(help ? stdout : stderr,
                     "usage: render_screens <output folder> [locale ...]\n");
        return help ? 0 : 2;
    }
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

        ok &= renderSignIn(deps, out, prefix);
    }
    zavro::PreferenceStore::resetForTesting();
    return ok ? 0 : 1;
}
