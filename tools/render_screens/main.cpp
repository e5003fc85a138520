// Renders the pages of the application root to PNG files, one per page and language, so that a
// reviewer can look at them without starting the program:
//
//   render_screens <output folder> [locale ...]      (default locales: en ru zh ar)
//
// The root runs with its stand-in neighbours, test time (nothing fires on its own) and a private
// preference file, so nothing of the user's is read or written.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <tuple>

#include "app/account/billing_controller.h"
#include "app/account/session_controller.h"
#include "app/api/backend_endpoint.h"
#include "app/api/payment_gateway_api.h"
#include "app/api/rpc_catalogue.h"
#include "app/api/user_manager_api.h"
#include "app/api/user_manager_calls.h"
#include "app/core/app_localizations.h"
#include "app/core/app_settings.h"
#include "app/core/async_kit.h"
#include "app/core/preference_store.h"
#include "app/core/secure_store.h"
#include "app/core/settings_store.h"
#include "app/core/ui/backup_password_dialog.h"
#include "app/core/ui/bird_emblem_painter.h"
#include "app/core/ui/brand_mark.h"
#include "app/core/ui/country_flag_painter.h"
#include "app/core/ui/google_logo.h"
#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"
#include "app/core/ui/starfield_background.h"
#include "app/core/ui/sweep_band.h"
#include "app/screens/account/account_security_sheet.h"
#include "app/screens/account/balance_history_sheet.h"
#include "app/screens/account/checkout_sheet.h"
#include "app/screens/account/confirm_sign_in_dialog.h"
#include "app/screens/account/device_limit_dialog.h"
#include "app/screens/account/devices_screen.h"
#include "app/screens/account/payment_page.h"
#include "app/screens/account/plans_screen.h"
#include "app/screens/account/post_auth_handoff.h"
#include "app/screens/account/profile_screen.h"
#include "app/screens/account/sign_in_screen.h"
#include "app/screens/account/support_chat_screen.h"
#include "app/screens/account/telegram_sign_in_page.h"
#include "app/screens/account/traffic_panel.h"
#include "app/screens/account/web_engine/web_engine_payment_view.h"
#include "app/screens/connection/apps_websites_section.h"
#include "app/screens/connection/bug_report_dialog.h"
#include "app/screens/connection/client_version_gate.h"
#include "app/screens/connection/home_screen.h"
#include "app/screens/connection/settings_screen.h"
#include "app/shell/home_neighbours.h"
#include "app/shell/qt_tray_platform.h"
#include "app/shell/qt_window_platform.h"
#include "app/shell/zavro_vpn_app.h"
#include "app/vpn/xray_traffic_stats.h"
#include "tests/support/fake_neighbours.h"
#include "tests/support/fake_sign_in_session.h"
#include "tests/support/memory_secure_storage.h"
#include "tools/dev_backend/demo_backend.h"
#include "tools/dev_backend/dev_backend.h"
#include "tools/dev_backend/loopback_https.h"
#include "tools/dev_backend/loopback_tls.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace {

namespace dev = zavro::dev;
using zavro::ClientVersionPolicyMode;
using zavro::Rpc;
using zavro::rpcDescriptor;
using zavro::shell::AuthGateStatus;

// A policy state as the backend would answer it, with texts and links only where given.
zavro::ClientVersionPolicyState policyState(ClientVersionPolicyMode mode, bool links) {
    // The response is attached even when links is false, so the state then carries a response with
    // its text and link fields unset, not the absence of one. Callers choose the mode apart from
    // the links, which is how the blocked page is drawn with nothing from the backend to show.
    zavro::ClientVersionPolicyState state;
    state.mode = mode;
    zavro::ClientVersionPolicyResponse response;
    if (links) {
        response.set_update_url("https://updates.example.com/desktop-update.json");
        response.set_support_url("https://support.example.com/");
    }
    state.response = response;
    return state;
}

// Holds an update button mid-download: 1,000 of 4,000 bytes.
void holdMidDownload(zavro::SelfUpdateButton* button) {
    // A null button is accepted because callers pass on whatever updateButton() returns. The
    // state's fields are written directly and no download runs, so nothing moves the button on
    // from a quarter done (1000 / 4000) afterwards.
    if (!button) return;
    auto& state = button->state();
    state.updating = true;
    state.lastProgress =
        zavro::DesktopSelfUpdateProgress{zavro::DesktopSelfUpdateProgressPhase::downloadingArtifact,
                                         1000, 4000, QStringLiteral("ZavroVPN-Setup.msi")};
    // Plain field writes notify nobody, so the signal is raised by hand once both fields are in
    // place. Raised earlier, it would let listeners redraw from a half-written state.
    emit state.changed();
}

// Turns the event loop for 300 ms of real time, grabs the widget with its children and writes
// <out>/<name>.png. Any posted event or coroutine step that is ready runs during that wait, so
// callers must set up what holds a scene still before they call. ManualClock time does not move
// here. A failed write is reported and returned as false, and the caller goes on with the next
// picture.
bool save(QWidget* root, const QDir& out, const QString& name) {
    // Short cross-fades (a quarter second at most) end before the picture is taken.
    QElapsedTimer settle;
    // processEvents returns as soon as nothing is pending, and its 20 ms only caps one call. The
    // loop around it is what makes the wait last the full time.
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString path = out.filePath(name + QStringLiteral(".png"));
    if (!root->grab().save(path)) {
        std::fprintf(stderr, "render_screens: cannot write %s\n", qPrintable(path));
        return false;
    }
    // Written paths go to stdout and problems to stderr, so the list of pictures can be piped on
    // its own.
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Whether a scene came about as scripted; one that did not is named and fails the run.
bool came(bool scene, const char* otherwise) {
    // Hands its condition back unchanged, so a check can be folded into the running result with ok
    // &= just as a save can.
    if (!scene) std::fprintf(stderr, "render_screens: %s\n", otherwise);
    return scene;
}

// Scrolls the page that holds the widget named `name` until it is in view.
void scrollTo(QWidget* root, const QString& name) {
    // A rebuilt block is laid out, and the page's range grows, over the next turns of the loop.
    for (int pass = 0; pass < 3; ++pass) {
        // Each pass waits 100 ms and looks the widget up afresh, because the one found in an
        // earlier pass may have been replaced by a rebuild in the meantime.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QWidget* target = nullptr;  // a rebuilt block's old widgets may still wait for deletion
        // isVisibleTo(root) asks whether the widget would show if root did, so hidden leftovers of
        // the same name are passed over. If several are visible the last one wins; if none is,
        // target stays null and the pass scrolls nothing.
        for (QWidget* found : root->findChildren<QWidget*>(name))
            if (found->isVisibleTo(root)) target = found;
        // Climbs from the widget to its nearest enclosing scroll area and stops there, so outer
        // scroll areas are left where they are. The 80 is a vertical margin in pixels that keeps
        // some of the surroundings in the picture.
        for (QWidget* up = target; up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(target, 0, 80);
                break;
            }
        }
    }
}

// An intro held at a fixed point of the flight.
class HeldIntro : public zavro::HandoffAnimation {
public:
    explicit HeldIntro(double value) : m_value(value) {}
    void start(std::function<void(double)> onValue, std::function<void()>) override {
        // Reports the one value at once and drops the second callback without calling it. Nothing
        // here schedules a further step, so the screen that is given this intro stays at that
        // value however long the picture takes.
        onValue(m_value);
    }

private:
    double m_value;
};

// The sign-in screen in the root: progress, each flow and method, the language menu, the
// device-limit dialog with an error, and the hand-off mid-flight.
// A still of one painter at a fixed size.
class PainterTile : public QWidget {
public:
    // The paint function is kept for the tile's whole life and runs again on each repaint.
    // Whatever it captures must therefore be held by value or outlive the tile.
    PainterTile(QSize size, std::function<void(QPainter&, QSizeF)> paint)
        : m_paint(std::move(paint)) {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A fresh QPainter for each paint event means that pens, transforms or clips left behind
        // by one paint function cannot reach the next repaint or another tile.
        QPainter painter(this);
        m_paint(painter, size());
    }

private:
    std::function<void(QPainter&, QSizeF)> m_paint;
};

// Every shared painter on one dark page: flags and badges, the emblem's four states at two
// phases, the stars, both bands and the Google mark plain and muted.
bool renderPainters(zavro::ManualClock& clock, const QDir& out, const QString& prefix,
                    bool rightToLeft) {
    using namespace zavro::ui;
    // The page lives on the stack and its grid makes the added widgets its children, so they are
    // all destroyed on return. That keeps them within the life of the caller's clock, which the
    // animated tiles are given by reference.
    QWidget page;
    page.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    // Children inherit this palette, which is how the two text cards further down get white
    // lettering on the dark page without any styling of their own.
    palette.setColor(QPalette::Window, QColor(0x1E, 0x1B, 0x2E));
    palette.setColor(QPalette::WindowText, Qt::white);
    page.setPalette(palette);
    auto* grid = new QGridLayout(&page);
    int column = 0;
    // The list goes beyond upper-case two-letter codes on purpose of coverage: it has a lower-case
    // code, a three-letter one, a single letter and a blank, so the picture shows what the painter
    // draws for them. The eleven tiles take row 0, columns 0 to 10.
    for (const char* code : {"DE", "RU", "gb", "UK", "FR", "IR", "CN", "US", "USA", "X", " "}) {
        grid->addWidget(new PainterTile(QSize(36, 24),
                                        [code](QPainter& p, QSizeF size) {
                                            // The lambda copies only the pointer, which stays
                                            // valid for later repaints because it points at a
                                            // string literal. A pointer into a temporary string
                                            // would not survive the loop.
                                            CountryFlagPainter(code).paint(p, size);
                                        }),
                        0, column++);
    }
    // The larger flags are 96 pixels wide and the row above has 36 pixel tiles, so each spans
    // three columns (3 x 36 = 108) and does not stretch the columns of the small ones.
    grid->addWidget(
        new PainterTile(QSize(96, 32),
                        [](QPainter& p, QSizeF size) { CountryFlagPainter("CN").paint(p, size); }),
        1, 0, 1, 3);
    grid->addWidget(
        new PainterTile(QSize(96, 32),
                        [](QPainter& p, QSizeF size) { CountryFlagPainter("GB").paint(p, size); }),
        1, 3, 1, 3);
    column = 0;
    for (const auto state : {BirdVisualState::mini, BirdVisualState::idle,
                             BirdVisualState::connecting, BirdVisualState::connected}) {
        // Each tile spans two columns, so state number s (from 0) at phase number p starts at
        // column 4s + 2p. The connecting state at phase 0.25, for example, has s = 2 and p = 1 and
        // lands at column 10. The row ends at column 15.
        for (const double phase : {0.0, 0.25}) {
            grid->addWidget(new PainterTile(QSize(80, 80),
                                            [state, phase](QPainter& p, QSizeF size) {
                                                BirdEmblemPainter(state, phase).paint(p, size);
                                            }),
                            2, column, 1, 2);
            column += 2;
        }
    }
    // The same ManualClock is passed twice, once to read the time and once to schedule ticks. Both
    // must come from one clock, or a tick could fire while the time it reads has not moved.
    auto* stars = new StarfieldBackground(16, nullptr, clock, clock);
    stars->setFixedSize(240, 100);
    grid->addWidget(stars, 3, 0, 1, 6);
    auto* shimmerCard = new QLabel(QStringLiteral("ShimmerSweep"));
    shimmerCard->setFixedSize(200, 40);
    auto* shimmer = new ShimmerSweep(shimmerCard, clock, clock);
    // The sweep is a child laid over its card and sits in no layout, so its geometry is set by
    // hand. setFixedSize has already resized the card, so rect() is 200 by 40 at this point, and
    // the overlay later moves along with the card.
    shimmer->setGeometry(shimmerCard->rect());
    grid->addWidget(shimmerCard, 3, 6, 1, 5);
    auto* glowCard = new QLabel(QStringLiteral("GlowPulse"));
    glowCard->setFixedSize(200, 40);
    auto* glow = new GlowPulse(zavro::Millis(2500), 0.2, glowCard, clock, clock);
    glow->setGeometry(glowCard->rect());
    grid->addWidget(glowCard, 4, 6, 1, 5);
    grid->addWidget(new GoogleLogo(18, false), 4, 0);
    grid->addWidget(new GoogleLogo(18, true), 4, 1);
    grid->addWidget(new GoogleLogo(36, false), 4, 2, 1, 2);
    // The page sits in no layout of its own, so it is given the size its grid asks for before it
    // is shown.
    page.resize(page.sizeHint());
    page.show();
    // 1.5 s in: the bands are three quarters of the way, the first stars have begun to twinkle.
    clock.advance(zavro::Millis(1500));
    // The wait inside save is real time and leaves the ManualClock alone, so the phase in the
    // picture is settled by the single advance before it and is the same in each run.
    const bool ok = save(&page, out, prefix + QStringLiteral("painters"));
    page.hide();
    return ok;
}

// Still pictures: the sign-in form's motion ends at once.
void holdSignInStill(QWidget* root) {
    // Reaches only a sign-in screen that exists at the moment of the call and does nothing when
    // there is none. A screen built later needs a call of its own.
    if (auto* screen = root->findChild<zavro::SignInScreen*>())
        screen->setMotion({zavro::Millis(0), zavro::Millis(0), zavro::Millis(0)});
}

// A local backend on loopback that answers as each render scripts it, with the account's
// controllers over it. The device identity the calls carry lives in a store of this run's own.
struct ScriptedBackend {
    struct OwnStore {
        OwnStore() {
            // The storage is set for the whole process, not for this object. Two ScriptedBackend
            // objects must therefore not overlap: the destructor of the first to go would take the
            // storage away from the other.
            zavro::SecureStore::setStorage(std::make_shared<zavro::MemorySecureStorage>());
        }
        ~OwnStore() { zavro::SecureStore::setStorage(nullptr); }
    } store;  // first: it outlives the controllers that use it
    // Members are initialised in the order they are declared, not as listed here, so the store is
    // in place before the backend and the controllers are built.
    explicit ScriptedBackend(zavro::dev::DevBackendOptions options = {}) : backend(options) {}
    // The order of these members carries meaning. caFile needs trust's folder, ready needs both
    // the backend and caFile, and api needs the backend's port and the written file. Moving one
    // above what it reads would use a member that is not yet constructed. On destruction the order
    // reverses, and the controllers go before the backend they call.
    zavro::dev::DevBackend backend;
    QTemporaryDir trust;
    QString caFile = trust.filePath(QStringLiteral("ca.pem"));
    // The certificate file is written while the object is being constructed. Callers test ready
    // first and give up on the scene when it is false, since api is pointed at this very file.
    bool ready = backend.writeCaFile(caFile.toStdString());
    zavro::UserManagerApi api{
        zavro::BackendEndpoint{QStringLiteral("127.0.0.1"), backend.port(), caFile}};
    zavro::PaymentGatewayApi payments{api};
    zavro::BillingController billing{payments};
};

// The Telegram page in each phase, over a session against a scripted local backend on loopback:
// preparing, waiting with its countdown, a failed check, each end of a challenge, and finishing
// once Telegram confirmed.
bool renderTelegram(zavro::ui::Navigator* navigator, QWidget* root, const QDir& out,
                    const QString& prefix) {
    // Declared before the session so that it is destroyed after it: the session holds plain
    // pointers to the api and the billing controller inside.
    ScriptedBackend scripted;
    if (!scripted.ready) return false;
    dev::DevBackend& backend = scripted.backend;
    // Read once for the whole scene. Each challenge made below expires at this same moment plus
    // 125 seconds, so a later one does not start its countdown at 2:05 again but shows whatever
    // the earlier pictures have left.
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    const auto createPath = rpcDescriptor(Rpc::CreateTelegramAuthChallenge).path;
    const auto getPath = rpcDescriptor(Rpc::GetTelegramAuthChallenge).path;
    // A handler set here is the standing answer for its path. An answer given to enqueue is used
    // for one call ahead of it, which is how the single steps below depart from the normal course.
    backend.setHandler(createPath, [now](const dev::RecordedCall&) {
        usermanager::CreateTelegramAuthChallengeResponse answer;
        answer.set_success(true);
        answer.set_challenge_id("render");
        answer.set_challenge_secret("secret");
        answer.set_status(usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING);
        answer.set_bot_username("zavro_vpn_bot");
        answer.set_bot_message("/login 0123456789abcdef");
        answer.set_expires_at_unix(now + 125);
        return dev::Answer::message(answer);
    });
    // Builds the backend's view of the challenge in a given state. The id equals the one handed
    // out on creation, so the answer belongs to the challenge that the page is holding.
    auto phase = [now](usermanager::TelegramAuthChallengeStatus status,
                       const char* confirmedBy = "") {
        usermanager::GetTelegramAuthChallengeResponse answer;
        answer.set_success(true);
        answer.set_challenge_id("render");
        answer.set_status(status);
        answer.set_expires_at_unix(now + 125);
        answer.set_telegram_username(confirmedBy);
        return dev::Answer::message(answer);
    };
    // Pending is the standing answer, so checks that the page makes on its own leave the scene
    // where it is. A challenge moves on only when another status has been queued.
    backend.setHandler(getPath, [phase](const dev::RecordedCall&) {
        return phase(usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_PENDING);
    });
    backend.setHandler(rpcDescriptor(Rpc::CancelTelegramAuthChallenge).path,
                       [phase](const dev::RecordedCall&) {
                           return phase(usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CANCELED);
                       });

    zavro::SessionDependencies sessionDeps;
    sessionDeps.api = &scripted.api;
    sessionDeps.billing = &scripted.billing;
    zavro::SessionController session(sessionDeps);

    bool ok = true;
    // The popped pages poll through `session` and `api` until they are deleted: they go first.
    std::vector<QPointer<QWidget>> pages;
    // Turns the event loop until the condition holds or 10 seconds have passed, then evaluates it
    // once more for the result. A scene that never gets there costs time but cannot hang the run.
    auto spin = [](const std::function<bool()>& done) {
        QElapsedTimer limit;
        limit.start();
        while (!done() && limit.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    };
    for (const bool registration : {false, true}) {
        // Preparing: the first answer waits until the picture is taken.
        auto creating = backend.newGate();
        // The held answer has to be queued before the page is pushed, because the page asks for
        // its challenge without being told to. Queued later, that first call would get the
        // standing answer and there would be nothing to hold in the preparing state.
        backend.enqueue(createPath,
                        dev::Answer::message(usermanager::CreateTelegramAuthChallengeResponse())
                            .heldBy(creating));
        zavro::TelegramSignInDependencies deps;
        deps.session = &session;
        deps.registration = registration;
        deps.settings.botHandle = QStringLiteral("zavro_vpn_bot");
        auto* page = new zavro::TelegramSignInPage(std::move(deps));
        // A QPointer turns null when its widget is deleted, which the check at the end of this
        // function relies on. A plain pointer could not tell a deleted page from a living one.
        pages.emplace_back(page);
        auto shown = navigator->push(page);
        // The file names are built up from here: the English sign-in page gives
        // en_telegram_preparing, and the registration page gives en_telegram_register_preparing.
        const QString name = prefix + (registration ? QStringLiteral("telegram_register_")
                                                    : QStringLiteral("telegram_"));
        ok &= save(root, out, name + QStringLiteral("preparing"));
        creating->release();
        // The held answer was empty: a refusal. "New request" brings the scripted one.
        spin([&] { return !page->state().creating(); });
        QCoro::waitFor(page->state().createChallenge());
        auto& state = page->state();
        // Having a challenge is not enough. The first check must be over as well, or the answer
        // queued next could be taken by that check.
        spin([&] { return state.challenge() && !state.polling(); });
        ok &= save(root, out, name + QStringLiteral("waiting"));
        // Registration is drawn only while preparing and waiting. Leaving the page with its
        // challenge still pending is what sends the cancel call that is waited for after the loop.
        if (registration) {
            navigator->pop();
            continue;
        }
        backend.enqueue(getPath, dev::Answer::error(14, "unavailable"));
        // The check is run by hand and to its end, so the queued error has been taken in by the
        // page before the picture is taken.
        QCoro::waitFor(state.pollChallenge());
        ok &= save(root, out, name + QStringLiteral("interrupted"));
        for (const auto& [status, label] :
             {std::pair{usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_EXPIRED, "expired"},
              std::pair{usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONSUMED, "consumed"},
              std::pair{usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CANCELED, "cancelled"}}) {
            // Each of these statuses ends the challenge, so each picture needs a new one. Without
            // it the next check would be made on a challenge that is already over.
            QCoro::waitFor(state.createChallenge());
            spin([&] { return !state.polling(); });
            backend.enqueue(getPath, phase(status));
            QCoro::waitFor(state.pollChallenge());
            ok &= save(root, out, name + QString::fromLatin1(label));
        }
        // Confirmed: the exchange waits until the picture is taken, then is refused.
        QCoro::waitFor(state.createChallenge());
        spin([&] { return !state.polling(); });
        auto exchanging = backend.newGate();
        usermanager::AuthenticateResponse refusal;
        refusal.set_error_code("telegram_challenge_used");
        // The held refusal is queued before the confirmed status because the exchange follows from
        // the confirmation without another step here. The other way round, the exchange might find
        // no prepared answer.
        backend.enqueue(rpcDescriptor(Rpc::ExchangeTelegramAuthChallenge).path,
                        dev::Answer::message(refusal).heldBy(exchanging));
        backend.enqueue(
            getPath, phase(usermanager::TELEGRAM_AUTH_CHALLENGE_STATUS_CONFIRMED, "demo_telegram"));
        // Started but not awaited: the check now includes the exchange, which stays open until the
        // gate is released further down. Waiting for it here would block before that line is
        // reached.
        auto polling = state.pollChallenge();
        spin([&] { return state.completing(); });
        ok &= save(root, out, name + QStringLiteral("finishing"));
        exchanging->release();
        // Only now can the task end. Waiting for it makes sure the refusal has reached the page
        // before the next picture.
        QCoro::waitFor(std::move(polling));
        ok &= save(root, out, name + QStringLiteral("refused"));
        navigator->pop();
    }
    // The registration page was left while pending: its cancel ends before the session goes.
    const auto cancelPath = rpcDescriptor(Rpc::CancelTelegramAuthChallenge).path;
    // Seeing the call arrive at the backend does not mean that its answer has come back, so the
    // half second after it gives the session time to take the answer in.
    spin([&] { return !backend.calls(cancelPath).empty(); });
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Outside an event loop the navigator's deferred deletes wait for one; the pages must not.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const auto& page : pages) {
        if (page) {
            std::fprintf(stderr, "a Telegram page outlived its session\n");
            ok = false;
        }
    }
    return ok;
}

// Takes the dependencies by value because it points signIn at a session of its own. The caller's
// copy, and the root already built from it, keep theirs.
bool renderSignIn(zavro::ShellDependencies deps, const QDir& out, const QString& prefix) {
    using zavro::AuthFlow;
    using zavro::AuthMethod;
    zavro::shell::FakeSignInSession session;
    // Declared after the session it shows: the window and its root go first.
    zavro::MainWindowHost host;
    // The status is set before the root is built, so that the root opens on the progress view and
    // the first picture needs no change of state.
    session.statusValue = AuthGateStatus::loading;
    deps.signIn = &session;
    auto* root = new zavro::ZavroVpnApp(deps);
    host.setRoot(root);
    host.resize(530, 1000);
    host.show();
    // ok &= evaluates its right-hand side even when ok is already false, unlike &&. A picture that
    // fails therefore does not keep the later ones from being drawn.
    bool ok = save(root, out, prefix + QStringLiteral("sign_in_progress"));
    auto* screen = root->findChild<zavro::SignInScreen*>();
    // Everything that follows drives this screen, so there is no point in going on without it. The
    // host is destroyed on return and takes the root along.
    if (!screen) return false;
    // The card a third of the way into its entry, then the fields a third of the way into a
    // change of method (they come from the trailing side, the left in Arabic).
    zavro::ManualClock motionClock;
    screen->setMotion(
        {zavro::Millis(420), zavro::Millis(220), zavro::Millis(180), &motionClock, &motionClock});
    session.setStatus(AuthGateStatus::unauthenticated);
    // The entry lasts 420 ms, so 140 ms of the motion clock is exactly a third of it. The real
    // time spent in save does not add to that.
    motionClock.advance(zavro::Millis(140));
    ok &= save(root, out, prefix + QStringLiteral("sign_in_card_entering"));
    // A full second is well past the 420 ms entry, so the card is at rest before the method is
    // changed and the next picture shows that change alone.
    motionClock.advance(zavro::Millis(1000));
    screen->state().selectMethod(AuthMethod::loginPassword);
    // The change of method takes 220 ms, so 70 ms puts the fields about a third of the way in (70
    // / 220 is roughly 0.32).
    motionClock.advance(zavro::Millis(70));
    ok &= save(root, out, prefix + QStringLiteral("sign_in_fields_switching"));
    // Besides ending the motion, this replaces the setting that points at motionClock. That clock
    // is a local declared after the host and so is destroyed before the host's root is.
    holdSignInStill(root);
    screen->state().selectMethod(AuthMethod::emailOtp);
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
    // The phrase block: a pasted phrase on the sign-in side, a saved backup on the other.
    screen->state().selectFlow(AuthFlow::login);
    screen->state().selectMethod(AuthMethod::seedPhrase);
    // The phrase travels through the clipboard because pasteFromClipboard takes its text from
    // there. It has twelve words, the first of them with a capital letter, as a user might paste
    // it.
    QGuiApplication::clipboard()->setText(QStringLiteral(
        "Abandon ability able about above absent absorb abstract absurd abuse access "
        "accident"));
    screen->state().pasteFromClipboard();
    scrollTo(root, QStringLiteral("seed_paste_hint"));
    ok &= save(root, out, prefix + QStringLiteral("sign_in_login_seedPhrase_pasted"));
    screen->state().selectFlow(AuthFlow::registration);
    // The saved state is written straight into the fields, so no file dialog opens and no backup
    // is made. Because nothing is notified of such writes, the refresh below is needed to show the
    // checkbox.
    screen->state().savedBackupPath =
        QStringLiteral("C:\\Users\\Demo\\Documents\\zavro-backup.zavrobak");
    screen->state().backupSaved = true;
    screen->refresh();
    scrollTo(root, QStringLiteral("seed_saved_checkbox"));
    ok &= save(root, out, prefix + QStringLiteral("sign_in_register_seedPhrase_saved"));
    // scrollTo has moved the page, and the pictures after this point should start from the top
    // again.
    for (auto* area : root->findChildren<QScrollArea*>()) area->verticalScrollBar()->setValue(0);
    screen->state().selectFlow(AuthFlow::login);
    screen->state().selectMethod(AuthMethod::emailOtp);

    if (auto* selector = root->findChild<QToolButton*>(QStringLiteral("auth_language_selector"))) {
        QMenu* menu = selector->menu();
        // popup returns at once, whereas exec would block until the menu is closed. The menu is a
        // window of its own, so a grab of the root would not contain it and save is given the menu
        // itself.
        menu->popup(selector->mapToGlobal(QPoint(0, selector->height())));
        ok &= save(menu, out, prefix + QStringLiteral("sign_in_language_menu"));
        menu->hide();
    }

    zavro::DeviceLimitPrompt prompt;
    prompt.deviceLimitState.set_effective_limit(2);
    // Three devices against a limit of two bring up the limit dialog. The third has neither name
    // nor platform, to show how such an entry is drawn, and only the first is marked as the
    // current one.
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
    // submit is started and left open: it waits for the dialog's outcome. Turning the loop once
    // lets the dialog appear so that it can be found below the root.
    auto submit = screen->state().submit();
    QCoreApplication::processEvents();
    if (auto* dialog = root->findChild<zavro::DeviceLimitDialog*>()) {
        dialog->state().select(QStringLiteral("d-2"));
        // The error text is put into the fake session before the removal is tried, so the failed
        // attempt finds it and the dialog stays open with the message for the picture.
        session.lastErrorValue = zavro::AppLocalizations::of(root).deviceLimitFailed();
        QCoro::waitFor(dialog->state().removeAndContinue());
        ok &= save(root, out, prefix + QStringLiteral("sign_in_device_limit"));
        // Closing the dialog is what allows the pending submit to end, so it has to come before
        // the wait for that task.
        dialog->close(false);
    }
    QCoro::waitFor(std::move(submit));
    // The ended submit may have left a message at the foot of the window, which would otherwise
    // show up in the pictures that follow.
    root->snackBars()->clear();

    // The backup password dialog over the phrase form: export with a short password (button
    // off), import with an acceptable one.
    screen->state().selectMethod(AuthMethod::seedPhrase);
    for (const bool forImport : {false, true}) {
        screen->state().selectFlow(forImport ? AuthFlow::login : AuthFlow::registration);
        auto asking = screen->state().askBackupPassword(forImport);
        QCoreApplication::processEvents();
        zavro::ui::Navigator* navigator = zavro::ui::Navigator::of(screen);
        if (auto* dialog = qobject_cast<zavro::ui::BackupPasswordDialog*>(
                navigator ? navigator->topContent() : nullptr)) {
            // Both cases use the same field with a different text: five characters for the export
            // and eleven for the import.
            dialog->field()->setText(forImport ? QStringLiteral("long enough")
                                               : QStringLiteral("short"));
            ok &= save(root, out,
                       prefix + (forImport ? QStringLiteral("sign_in_backup_password_import")
                                           : QStringLiteral("sign_in_backup_password_export")));
            // Removing this route ends the question, and only then can the wait for the asking
            // task below finish.
            navigator->popRoute(dialog);
        } else {
            ok = false;
        }
        QCoro::waitFor(std::move(asking));
    }
    screen->state().selectMethod(AuthMethod::emailOtp);

    zavro::ManualClock clock;
    zavro::PostAuthHandoffScreen handoff([] { return new QWidget; }, clock,
                                         std::make_unique<HeldIntro>(0.3));
    // The hand-off screen is a window of its own and not a child of the root, so it inherits
    // neither the language nor the direction. Both are copied over from the root by hand.
    zavro::AppLocalizations::setScope(&handoff, zavro::AppLocalizations::of(root));
    handoff.setLayoutDirection(root->layoutDirection());
    handoff.resize(530, 1000);
    // The texts were set when the screen was built, before it had its language. This event makes
    // it take them again, and sendEvent delivers it before returning, so an event on the stack is
    // fine.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&handoff, &change);
    ok &= save(&handoff, out, prefix + QStringLiteral("post_auth_handoff"));
    host.hide();
    return ok;
}

// The home screen's VPN: connects after a second of test time and names its adapter, so the
// speed tiles have something to show.
class RenderVpn : public zavro::HomeVpnController {
public:
    explicit RenderVpn(zavro::TimerFactory& timers) : m_timers(timers) {}
    bool isConnected() const override { return up; }
    std::optional<QString> adapterAlias() const override { return QStringLiteral("ZavroTun"); }
    bool userStopRequested() const override { return false; }
    QCoro::Task<void> connect(zavro::XrayConfig) override {
        // The delay runs on the timers passed in, which are the ManualClock. The connection
        // therefore stays in its connecting state until the test clock is advanced by a second,
        // however long the picture takes.
        co_await zavro::delay(m_timers, std::chrono::seconds(1));
        // The flag changes before the signal goes out, so a listener that calls isConnected() from
        // its slot gets the new answer. disconnect keeps the same order.
        up = true;
        emit connectedStream(true);
    }
    QCoro::Task<void> disconnect(bool) override {
        up = false;
        emit connectedStream(false);
        co_return;
    }
    QCoro::Task<void> repairNetworkState() override { co_return; }
    QCoro::Task<void> prewarm(zavro::XrayConfig) override { co_return; }
    // There are no reads to share, so the result is null. The methods below that take it leave
    // their argument unused.
    zavro::ConnectCheckReadsPtr startConnectCheckReads() override { return nullptr; }
    QCoro::Task<void> checkRouteConflicts(zavro::ConnectCheckReadsPtr) override { co_return; }
    // The helper counts as ready from the start, so the connect flow gets a yes without an
    // installation. The consent dialog is opened directly when its picture is due.
    QCoro::Task<bool> isHelperReady(zavro::ConnectCheckReadsPtr) override { co_return true; }
    QCoro::Task<bool> waitForHelperReady() override { co_return true; }
    QCoro::Task<bool> installHelperService() override { co_return true; }
    bool up = false;

private:
    zavro::TimerFactory& m_timers;
};

// One entry of the server list in the shape the home screen loads. The id is sent as a string, and
// the port doubles as a key: the scripted probe works out its answer from it.
zavro::Json location(int id, const char* name, const char* code, const char* mode, bool connectable,
                     int port) {
    return zavro::Json{{"id", std::to_string(id)},
                       {"name", name},
                       {"code", code},
                       {"mode", mode},
                       {"connectable", connectable},
                       {"config", {{"address", "127.0.0.1"}, {"port", port}}}};
}

// Installed programs of the demo machine.
std::vector<zavro::InstalledApp> demoApps() {
    // The order matters to openAppsPanel, which picks the first two entries by index.
    std::vector<zavro::InstalledApp> apps;
    const char* rows[][2] = {{R"(C:\Program Files\Atlas\atlas.exe)", "Atlas Browser"},
                             {R"(C:\Program Files\Chime\chime.exe)", "Chime Messenger"},
                             {R"(C:\Games\Meadow\meadow.exe)", "Meadow"},
                             {R"(C:\Program Files\Ledger\ledger.exe)", "Ledger"},
                             {R"(C:\Windows\System32\mstsc.exe)", "Remote Desktop"}};
    for (const auto& row : rows) {
        zavro::InstalledApp app;
        app.id = QString::fromUtf8(row[0]);
        app.name = QString::fromUtf8(row[1]);
        app.detail = app.id;
        // The path serves as id and detail and also decides this flag: a program counts as part of
        // the system when its path starts with C:\Windows. Of these five only mstsc.exe does.
        app.systemApp = app.id.startsWith(QStringLiteral(R"(C:\Windows)"));
        apps.push_back(app);
    }
    return apps;
}

// The same 300 ms of real time as in save but without a picture, for places where a layout has to
// be finished before its positions or scroll range are read.
void settle() {
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The apps-and-websites panel with both cards open, Russia going direct and two chosen apps,
// scrolled into view.
void openAppsPanel(zavro::HomeScreenState& state, QWidget* root) {
    zavro::AppsPanel& panel = state.appsPanel();
    // The call is a toggle, so repeating it would take the country out again. This function runs
    // once for each window width over the same preferences, and on the second run the country may
    // already be there.
    if (!state.panelFields().bypassCountries.contains(QStringLiteral("ru")))
        QCoro::waitFor(panel.toggleBypassCountry(QStringLiteral("ru")));
    QCoro::waitFor(panel.setAppRoutingEnabled(true));
    const auto apps = demoApps();
    QCoro::waitFor(panel.applyPickedApps({apps[0].id, apps[1].id}));
    // The two flags are written directly, which redraws nothing, hence the explicit rebuild. The
    // wait after it gives the opened cards their final height before the page is scrolled to them.
    state.panelFields().openDirectlyExpanded = true;
    state.panelFields().vpnByAppExpanded = true;
    state.rebuild();
    settle();
    auto* section = root->findChild<zavro::AppsWebsitesSection*>(QStringLiteral("apps_panel"));
    // Finds the scroll area around the section by walking up its parents. If there is no section
    // the loop does not run and the page stays where it is.
    for (QWidget* w = section; w; w = w->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->ensureWidgetVisible(section, 0, 0);
            break;
        }
    }
}

// A payment view whose engine is still starting: the page stays on "Opening secure payment...".
class StartingPaymentView : public zavro::PaymentWebView {
    Q_OBJECT
public:
    // Waits for a signal that nothing emits, so the start-up never completes and the page stays in
    // its opening state until it is popped. The signal also makes this a Q_OBJECT class inside a
    // .cpp file, which is why main.moc is included at the end.
    QCoro::Task<void> initialize() override { co_await qCoro(this, &StartingPaymentView::started); }
    void setTransparentBackground() override {}
    void keepPopupsInView() override {}
    QCoro::Task<void> loadUrl(QUrl) override { co_return; }
    QCoro::Task<void> reload() override { co_return; }

signals:
    void started();
};

// Unlike QCoro::waitFor, which waits for a task, this waits for a condition. The condition is
// tested before the clock, so one that already holds succeeds without any wait, and false means
// that limitMs ran out.
bool waitFor(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A provider's page as the demo serves it, in the engine over the local stack's HTTPS.
const char* kProviderPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Demo payment</title><style>"
    "body{font-family:sans-serif;background:#F8FAFC;color:#0F172A;margin:0;padding:28px}"
    "main{max-width:420px;margin:auto;background:white;border-radius:16px;padding:24px;"
    "box-shadow:0 4px 24px rgba(15,23,42,.12)}a{color:#2563EB}#geo{color:#64748B;font-size:13px}"
    "</style></head><body><main><h1>Payment received</h1><p>Deposit dep-7 is paid.</p>"
    "<p><a href=\"/pay/dep-7/details\">Payment details</a></p>"
    "<p id=\"geo\">Location: denied (code 1)</p></main></body></html>";

// The payment page opening, showing the provider's page and failing without a browser.
bool renderPayments(zavro::ui::Navigator* navigator, QWidget* root, const QDir& out,
                    const QString& prefix) {
    bool ok = true;
    const QString url = QStringLiteral("https://pay.example.com/checkout/dep-7");
    {
        // The page takes over the view through the unique_ptr, so both go together once the popped
        // page is deleted.
        auto* page = new zavro::PaymentPage(url, std::make_unique<StartingPaymentView>());
        auto shown = navigator->push(page);
        ok &= save(root, out, prefix + QStringLiteral("payment_page_loading"));
        navigator->pop();
    }
    {
        auto* page = new zavro::PaymentPage(url, std::make_unique<zavro::MissingPaymentWebView>());
        auto shown = navigator->push(page);
        ok &= save(root, out, prefix + QStringLiteral("payment_page_failed"));
        navigator->pop();
    }
    {
        const zavro::dev::LoopbackTls tls = zavro::dev::makeLoopbackTls();
        zavro::dev::LoopbackHttpsServer provider(tls);
        // The route must be in place before the page is pushed, since pushing it starts the load.
        provider.route("/pay/dep-7", zavro::dev::HttpsAnswer::ok(kProviderPage, "text/html"));
        QTemporaryDir trust;
        const QString caFile = trust.filePath(QStringLiteral("ca.pem"));
        QFile ca(caFile);
        if (ca.open(QIODevice::WriteOnly)) ca.write(QByteArray::fromStdString(tls.caPem));
        // Closing flushes the certificate to disk. The engine view reads it by path, so it has to
        // be complete before the view is created.
        ca.close();
        auto view = std::make_unique<zavro::WebEnginePaymentView>(caFile);
        bool loaded = false;
        // Connected while the view is still in local hands. Moving the unique_ptr into the page
        // leaves the object at the same address, so the connection holds. The flag follows the
        // latest state and falls back to false if another load begins.
        QObject::connect(view.get(), &zavro::PaymentWebView::loadingChanged, root,
                         [&loaded](zavro::PaymentWebViewLoading state) {
                             loaded = state == zavro::PaymentWebViewLoading::finished;
                         });
        auto* page = new zavro::PaymentPage(QString::fromStdString(provider.url("/pay/dep-7")),
                                            std::move(view));
        auto shown = navigator->push(page);
        // Loading depends on the engine's own processes and not on the test clock, so this waits
        // in real time, 20 seconds at most. The picture is taken even after a timeout, and shows
        // what was there.
        ok &= came(waitFor([&] { return loaded; }), "the payment page did not load");
        ok &= save(root, out, prefix + QStringLiteral("payment_page_loaded"));
        navigator->pop();
    }
    return ok;
}

// A crypto top-up answered with a payment request and no link: the success step shows the
// request to copy. The deposit goes to a scripted local backend on loopback.
bool renderPaymentRequest(zavro::ui::Navigator* navigator, QWidget* root, const QDir& out,
                          const QString& prefix) {
    ScriptedBackend scripted;
    if (!scripted.ready) return false;
    dev::DevBackend& backend = scripted.backend;
    backend.setHandler(rpcDescriptor(Rpc::GetStatus).path, [](const dev::RecordedCall&) {
        paymentgateway::PaymentGatewayStatusResponse up;
        up.set_success(true);
        return dev::Answer::message(up);
    });
    backend.setHandler(rpcDescriptor(Rpc::ListPaymentMethods).path, [](const dev::RecordedCall&) {
        paymentgateway::ListPaymentMethodsResponse listed;
        listed.set_success(true);
        // A single active method is enough here, and it is the one chosen below under the same
        // name, "crypto".
        auto* method = listed.add_methods();
        method->set_kind("crypto");
        method->add_currencies("BTC");
        method->set_active(true);
        return dev::Answer::message(listed);
    });
    backend.setHandler(rpcDescriptor(Rpc::InitCryptoDeposit).path, [](const dev::RecordedCall&) {
        paymentgateway::InitDepositResponse answer;
        answer.set_success(true);
        answer.set_deposit_id("dep-8");
        // Only the request text is filled in and no link is set. That combination is what makes
        // the success step offer the request for copying.
        answer.set_qr_code("bitcoin:bc1qz7d5v3m9k2h8w4x6c0n1p5r7t9y3u2e8l4s6?amount=0.00052");
        return dev::Answer::message(answer);
    });

    zavro::BillingController& billing = scripted.billing;
    // The methods are loaded before the sheet is built, so that the crypto choice is already known
    // to the billing controller when it is made.
    QCoro::waitFor(billing.loadPaymentMethods());
    zavro::CheckoutSheetInputs inputs;
    inputs.billing = &billing;
    auto* checkout = new zavro::CheckoutSheet(inputs);
    auto shown = navigator->showBottomSheet(checkout);
    auto& state = checkout->state();
    state.chooseMethod(QStringLiteral("crypto"));
    QCoro::waitFor(state.submitDeposit());
    // Checks both the step and the text, because a success step without a request would give a
    // picture of a different scene.
    bool ok =
        came(state.step() == zavro::PaymentStep::success && !state.paymentRequestText().isEmpty(),
             "the crypto top-up did not end on its request");
    ok &= save(root, out, prefix + QStringLiteral("checkout_payment_request"));
    navigator->pop();
    // The sheet goes before the controllers it shows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok;
}

// The support chat page of a signed-in user: joining and failing against a listener that never
// answers, then a conversation with the demo's chat over WSS on loopback.
bool renderSupportChat(zavro::ui::Navigator* navigator, QWidget* root, const QDir& out,
                       const QString& prefix) {
    using namespace std::chrono_literals;
    zavro::dev::DevBackendOptions demo;
    demo.demo = true;
    ScriptedBackend scripted(demo);
    if (!scripted.ready) return false;
    // The demo backend publishes the address of its chat under this name. The result may be empty,
    // and it is tested together with the silent listener before use.
    const auto chatUri = scripted.backend.published("support chat");
    // The system completes the TCP connection, but no one on this side speaks TLS. A client is
    // thus neither refused nor served and has to run into its own time limit, which keeps the
    // joining state up long enough to draw.
    QTcpServer silent;
    if (!chatUri || !silent.listen(QHostAddress::LocalHost)) return false;
    const QSslConfiguration tls = zavro::backendTlsConfiguration(scripted.caFile);
    auto openChat = [&](QUrl uri) {
        // The address and the TLS settings are captured by value, so the factory can run after
        // openChat has returned. The backend is captured by reference, which is why the pages have
        // to be deleted before this function ends.
        auto* page = new zavro::SupportChatScreen([&scripted, uri, tls] {
            return std::make_unique<zavro::SupportChatController>(
                scripted.api, zavro::SupportChatEndpoint{uri, tls},
                zavro::SupportChatTimings{1500ms, 1500ms, 5s});
        });
        return std::pair{page, navigator->push(page)};
    };
    usermanager::AuthenticateRequest request;
    request.set_method(usermanager::AUTH_METHOD_EMAIL_CODE);
    request.set_email("chat@example.com");
    request.set_code(zavro::dev::kDemoEmailCode);
    // The chat is for signed-in users, so the api gets a session first. The temporary call object
    // lives to the end of the full expression, and the task is awaited inside it for that reason.
    if (!QCoro::waitFor(zavro::UserManagerCalls(scripted.api).authenticate(request)).success())
        return false;
    bool ok = true;
    {
        auto [page, shown] = openChat(
            QUrl(QStringLiteral("wss://127.0.0.1:%1/support/chat/ws").arg(silent.serverPort())));
        // save takes about 300 ms, well under the 1500 ms limits given above, so the page is still
        // joining when it is grabbed.
        ok &= save(root, out, prefix + QStringLiteral("support_chat_joining"));
        auto& chat = page->controller();
        ok &= came(waitFor([&] { return !chat.joining(); }) && chat.errorText(),
                   "the silent chat did not fail");
        ok &= save(root, out, prefix + QStringLiteral("support_chat_failed"));
        navigator->pop();
    }
    {
        auto [page, shown] = openChat(QUrl(QString::fromStdString(*chatUri)));
        auto& chat = page->controller();
        const QString text = prefix.startsWith(QStringLiteral("ar"))
                                 ? QStringLiteral("مرحبًا، ينقطع الاتصال عندما أغيّر شبكة Wi-Fi.")
                                 : QStringLiteral("Hello! The VPN drops when I switch Wi-Fi.");
        // The steps run in order and stop at the first that fails: joined, no error, message sent,
        // then at least two messages in the list, the user's own and one more. The first two
        // letters of the prefix are passed along as the language, for example "en".
        const bool answered = waitFor([&] { return !chat.joining(); }) && !chat.errorText() &&
                              QCoro::waitFor(chat.sendMessage(text, prefix.left(2))) &&
                              waitFor([&] { return chat.messages().size() >= 2; });
        ok &= came(answered, "the demo chat did not answer");
        ok &= save(root, out, prefix + QStringLiteral("support_chat"));
        navigator->pop();
    }
    // The pages and their controllers go before the backend.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ok;
}

}  // namespace

// The settings screen over the process's preferences, an autostart that finds no Run value, and
// support services that answer from memory; the devices card when given.
zavro::SettingsScreen* renderSettings(std::function<QWidget*()> makeDevices = {}) {
    zavro::SettingsScreenDependencies deps;
    auto& services = deps.services;
    services.appSettings = &zavro::AppSettings::instance();
    services.settings = &zavro::SettingsStore::instance();
    services.makeAutostart = [] {
        // The runner answers with code 1 without starting a process, so neither this machine's
        // registry nor its autostart setting is touched.
        return zavro::AutostartService(zavro::WindowsAutostart(
            QStringLiteral("C:\\Program Files\\Zavro VPN\\zavro_vpn.exe"), {},
            [](QString, QStringList) -> QCoro::Task<zavro::ProcessOutcome> {
                co_return zavro::ProcessOutcome{1, {}, {}};
            }));
    };
    // A report held at its third step until it is cancelled.
    services.uploadDiagnostics = [](std::function<void(double)> onProgress,
                                    std::function<bool()> isCancelled) -> QCoro::Task<void> {
        // Reports 62 percent once and then looks for the cancellation every 20 ms of real time.
        // The task ends only through cancelSupportReport, so a caller must cancel before waiting
        // for it.
        onProgress(0.62);
        while (!isCancelled()) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    };
    services.submitBugReport = [](QString, QString,
                                  QString) -> QCoro::Task<zavro::BugReportReceipt> {
        co_return zavro::BugReportReceipt{QStringLiteral("b-1"), QStringLiteral("ZV-1")};
    };
    services.loadSupportInfo = [](QString code) -> QCoro::Task<zavro::SupportInfo> {
        co_return zavro::SupportInfo::builtInFallback(code);
    };
    services.createSupportTelegramLink = []() -> QCoro::Task<QUrl> { co_return QUrl(); };
    // Without a factory the dependency keeps its default and the page is built without the card.
    // The two callbacks it would be handed are ignored.
    if (makeDevices)
        deps.makeDevicesCard = [makeDevices](std::function<void()>,
                                             std::function<QCoro::Task<void>()>) {
            return makeDevices();
        };
    return new zavro::SettingsScreen(std::move(deps));
}

int main(int argc, char** argv) {
    // Must be set before QApplication is constructed, which is when Qt picks its platform. A value
    // that the user has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt WebEngine needs its preparation done before the application object exists, so this cannot
    // move below the next line.
    zavro::preparePaymentWebEngine();
    QApplication application(argc, argv);
    // Read from the application and not from argv, because Qt takes out the options it understands
    // itself, such as -platform. What is left is the folder and the locales.
    const QStringList args = application.arguments();
    // An option is no folder name: "--help" and the like get the usage, not a folder.
    if (args.size() >= 2 && args[1].startsWith(QLatin1Char('-'))) {
        const bool help = args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h");
        std::fprintf(help ? stdout : stderr,
                     "usage: render_screens <output folder> [locale ...]\n");
        // The exit codes tell the cases apart: 0 for success or requested help, 2 for wrong usage,
        // 1 when the folder, a scene or a picture failed.
        return help ? 0 : 2;
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: render_screens <output folder> [locale ...]\n");
        return 2;
    }
    QDir out(args[1]);
    // mkpath(".") creates the folder itself along with any missing parents, and also succeeds when
    // it is already there.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render_screens: cannot create %s\n", qPrintable(args[1]));
        return 1;
    }
    QStringList locales = args.mid(2);
    if (locales.isEmpty()) locales = {"en", "ru", "zh", "ar"};

    bool ok = true;
    for (const QString& locale : locales) {
        // Preferences of their own per language: the home pages set routing choices, and each
        // language's pages should show what the others show.
        QTemporaryDir preferences;
        zavro::PreferenceStore::useFileForTesting(
            preferences.filePath(QStringLiteral("prefs.json")));
        // The locale has to be stored before the root is built, so that its first pages already
        // come up in that language.
        QCoro::waitFor(zavro::AppSettings::instance().setLocale(locale));

        zavro::ManualClock clock;
        // The window owns the root, which uses everything declared below: it is closed first.
        auto host = std::make_unique<zavro::MainWindowHost>();
        // The platform holds a plain pointer to the window and is destroyed after the scope guard
        // has closed it.
        zavro::QtWindowPlatform window(host.get());
        zavro::shell::FakeVpnController vpn;
        zavro::shell::FakeSessionStatus session;
        // The home screen over demo locations; nothing leaves the machine.
        RenderVpn homeVpn(clock);
        zavro::shell::ShellHomeSession homeSession(&session);
        zavro::ConnectionSpeedMonitor speed(
            {.fetchXrayMetrics = {},
             .adapterStats =
                 [&clock](QString) -> QCoro::Task<std::optional<zavro::AdapterCounters>> {
                 // The counters grow in step with the test clock, by 2,300,000 and 410,000 bytes
                 // each second, so any two samples give the same steady speed. Whole seconds are
                 // used: at 1.5 s the first counter still reads 2,300,000.
                 const qint64 s = clock.monotonicMs() / 1000;
                 co_return zavro::AdapterCounters{s * 2'300'000, s * 410'000};
             }},
            {}, clock, clock);
        zavro::BackendReachabilityMonitor reachability(QStringLiteral("127.0.0.1"), 9, {}, clock,
                                                       clock);
        zavro::InAppLinks links;
        // The root calls this each time it builds a home, several times per language. It captures
        // by reference, so everything named inside must outlive the root.
        auto makeHome = [&] {
            zavro::HomeShellDependencies home;
            home.screen.controller = &homeVpn;
            home.screen.session = &homeSession;
            home.screen.speedMonitor = &speed;
            home.screen.reachability = &reachability;
            home.screen.links = &links;
            home.screen.timers = &clock;
            home.screen.clock = &clock;
            home.screen.loadServerMaps = []() -> QCoro::Task<std::vector<zavro::Json>> {
                co_return std::vector<zavro::Json>{
                    location(1, "Frankfurt", "DE", "STANDARD", true, 40001),
                    location(2, "Amsterdam Gaming", "NL", "GAMING", true, 40002),
                    location(3, "Helsinki 5G", "FI", "ZAVRO_5G", false, 40003),
                    location(4, "Paris", "FR", "STANDARD", true, 40004)};
            };
            home.screen.requestRouteConfig =
                [](zavro::RouteConfigQuery) -> QCoro::Task<zavro::XrayConfig> {
                // A configuration without outbounds is enough, because RenderVpn's connect takes
                // its argument without using it.
                co_return zavro::Json{{"outbounds", zavro::Json::array()}};
            };
            home.screen.probe = [](QString, int port) -> QCoro::Task<zavro::ReachabilityResult> {
                // The first value is derived from the port, so each location gets a different but
                // repeatable figure: port 40001 gives 1 x 45 + 3 = 48, and port 40004 gives 183.
                co_return zavro::ReachabilityResult{(port - 40000) * 45 + 3, true};
            };
            home.screen.listInstalledApps = []() -> QCoro::Task<std::vector<zavro::InstalledApp>> {
                co_return demoApps();
            };
            home.screen.installedAppsPage =
                [](int page, QString query) -> QCoro::Task<zavro::InstalledAppsPage> {
                co_return zavro::InstalledAppsDiscovery::pageOf(demoApps(), page, query);
            };
            home.screen.loadIconBytes =
                [](zavro::InstalledApp) -> QCoro::Task<std::optional<QByteArray>> {
                co_return std::nullopt;
            };
            home.pages.makeSettings = [] { return renderSettings(); };
            return new zavro::HomeShell(std::move(home));
        };
        zavro::ClientVersionPolicyDependencies policyDeps;
        policyDeps.clock = &clock;
        // Nothing leaves the machine: every refresh answers "supported" at once.
        policyDeps.fetch = [](QString) -> QCoro::Task<zavro::ClientVersionPolicyResponse> {
            zavro::ClientVersionPolicyResponse response;
            response.set_decision(usermanager::CLIENT_VERSION_POLICY_DECISION_SUPPORTED);
            co_return response;
        };
        zavro::ClientVersionPolicyController policy(policyDeps);
        zavro::ShellDependencies deps;
        deps.window = &window;
        deps.makeTray = [] { return std::make_unique<zavro::QtTrayPlatform>(nullptr); };
        deps.vpn = &vpn;
        deps.builtInXrayConfig = zavro::shell::placeholderXrayConfig;
        deps.session = &session;
        deps.versionPolicy = &policy;
        deps.appSettings = &zavro::AppSettings::instance();
        deps.timers = &clock;
        deps.makeSettingsScreen = [] { return renderSettings(); };
        deps.makeHomeShell = makeHome;
        // The sign-in screen follows the same status as the rest of the root.
        zavro::shell::FakeSignInSession signIn;
        signIn.statusValue = AuthGateStatus::loading;
        deps.signIn = &signIn;
        // The two fakes stand for one status seen by different parts of the root. Setting only one
        // of them would leave the shell and the sign-in screen in disagreement.
        auto setStatus = [&](AuthGateStatus status) {
            session.setStatus(status);
            signIn.setStatus(status);
        };

        auto* root = new zavro::ZavroVpnApp(deps);
        holdSignInStill(root);
        host->setRoot(root);
        // As the program ends: the root leaves the window platform and its neighbours while
        // they still exist.
        const auto closeWindowFirst = qScopeGuard([&host] { host.reset(); });
        host->resize(530, 810);
        host->show();
        const QString prefix = locale + QStringLiteral("_");

        setStatus(AuthGateStatus::loading);
        ok &= save(root, out, prefix + QStringLiteral("loading"));
        setStatus(AuthGateStatus::unauthenticated);
        // Repeated after the status change, since the earlier call could only reach a screen that
        // was there at the time.
        holdSignInStill(root);
        ok &= save(root, out, prefix + QStringLiteral("sign_in"));
        // Signed in, past the hand-off to the home.
        auto signInHome = [&] {
            // A home that went with the last status change is gone before the next one comes.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            setStatus(AuthGateStatus::authorized);
            // Five seconds of test time in half-second steps. The events processed between the
            // steps let each stage of the hand-off arm its next timer before the clock moves on;
            // one big jump would not give it that chance.
            for (int step = 0; step < 10; ++step) {
                clock.advance(zavro::Millis(500));
                QCoreApplication::processEvents();
            }
        };
        signInHome();
        ok &= save(root, out, prefix + QStringLiteral("home"));
        // The window policy fixes the window's size; the wide layout is drawn beyond it.
        host->setMinimumSize(0, 0);
        host->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        for (const int width : {530, 960}) {
            // The width decides the rest: 530 is paired with a height of 900, and 960 with 640 and
            // the "_wide" suffix, as in en_home_idle_wide.
            host->resize(width, width > 760 ? 640 : 900);
            // Looked up anew for each width because the end of the previous round replaced the
            // home, and a pointer kept from there would be stale.
            auto* shell = root->findChild<zavro::HomeShell*>();
            if (!shell) {
                std::fprintf(stderr, "render_screens: no home shell\n");
                return 1;
            }
            const QString size = width > 760 ? QStringLiteral("_wide") : QString();
            auto* home = shell->homeScreen();
            auto& state = home->state();
            ok &= save(root, out, prefix + QStringLiteral("home_idle") + size);
            state.toggleConnection();
            // The clock has not moved since the toggle, so RenderVpn is still inside its
            // one-second delay and the connecting state holds for the picture.
            ok &= save(root, out, prefix + QStringLiteral("home_connecting") + size);
            // A second at a time, so each speed sample completes before the next.
            for (int second = 0; second < 67; ++second) {
                clock.advance(std::chrono::seconds(1));
                QCoreApplication::processEvents();
            }
            ok &= save(root, out, prefix + QStringLiteral("home_connected") + size);
            state.disconnect();
            clock.advance(std::chrono::seconds(1));
            // The dialogs and pickers are drawn at the narrow width only. Each one is popped
            // before the next opens, so no picture contains the one before it.
            if (width == 530) {
                state.openLocationPicker();
                ok &= save(root, out, prefix + QStringLiteral("home_picker"));
                root->navigator()->pop();
                // The result is kept and not awaited. The dialog is closed by the pop two lines
                // down, so waiting for it here would stop the run at an open dialog.
                auto consent = state.showHelperConsentDialog();
                ok &= save(root, out, prefix + QStringLiteral("home_helper_consent"));
                root->navigator()->pop();
                auto conflict = state.showVpnConflictDialog(
                    QStringLiteral("Active VPN route 0.0.0.0/1 via utun3 (metric 5)"));
                ok &= save(root, out, prefix + QStringLiteral("home_vpn_conflict"));
                root->navigator()->pop();
                auto unstable = state.showConnectionUnstableDialog(
                    home->localizations().homeConnectionDropped());
                state.showWarningBanner(home->localizations().homeConnectionDropped());
                ok &= save(root, out, prefix + QStringLiteral("home_unstable"));
                root->navigator()->pop();
            }
            openAppsPanel(state, root);
            ok &= save(root, out, prefix + QStringLiteral("home_apps_panel") + size);
            if (width == 530) {
                auto picking = state.appsPanel().openAppPicker();
                ok &= save(root, out, prefix + QStringLiteral("home_app_picker"));
                root->navigator()->pop();
                auto editing = state.appsPanel().openBypassEditor();
                ok &= save(root, out, prefix + QStringLiteral("home_bypass_editor"));
                root->navigator()->pop();
            }
            // A fresh home for the next size.
            setStatus(AuthGateStatus::checkingSubscription);
            signInHome();
        }
        host->resize(530, 810);

        // The account pages over controllers of their own that only know a closed loopback
        // port: nobody is signed in, so they make no calls but the history's, which fails.
        {
            zavro::UserManagerApi api(zavro::BackendEndpoint{QStringLiteral("127.0.0.1"), 9, {}});
            zavro::PaymentGatewayApi payments(api);
            zavro::BillingController billing(payments);
            zavro::SessionDependencies sessionDeps;
            sessionDeps.api = &api;
            sessionDeps.billing = &billing;
            sessionDeps.clock = &clock;
            zavro::SessionController account(sessionDeps);
            // Makes a plan from its id, price, days and gigabytes. The 64-bit parameters match the
            // fields they fill.
            auto plan = [](const char* id, int64_t price, int days, int64_t gb) {
                zavro::SubscriptionPlan entry;
                entry.id = QString::fromLatin1(id);
                entry.price = price;
                entry.durationDays = days;
                entry.includedTrafficGb = gb;
                return entry;
            };
            auto sheet = std::make_shared<zavro::PlansSheetContext>();
            sheet->plans = {plan("month", 299, 30, 0), plan("quarter", 799, 90, 50),
                            plan("year", 2490, 365, 0)};
            zavro::PlansSheetContent content;
            content.sheet = sheet;
            content.clock = &clock;
            content.timers = &clock;
            auto* navigator = root->navigator();
            auto plans = navigator->showBottomSheet(new zavro::PlansScreen(content));
            // The cards' glow a little past the middle of its sweep.
            clock.advance(zavro::Millis(1450));
            ok &= save(root, out, prefix + QStringLiteral("plans_sheet"));
            navigator->pop();
            zavro::CheckoutSheetInputs inputs;
            inputs.billing = &billing;
            inputs.plan = plan("month", 299, 30, 0);
            inputs.payPlanFromBalance = [](zavro::SubscriptionPlan) -> QCoro::Task<bool> {
                co_return false;
            };
            auto* checkout = new zavro::CheckoutSheet(inputs);
            auto checkoutShown = navigator->showBottomSheet(checkout);
            ok &= save(root, out, prefix + QStringLiteral("checkout_methods"));
            // The same sheet moves from the list of methods to the form, so no second sheet is
            // opened and one pop is enough for both pictures.
            checkout->state().chooseMethod(QStringLiteral("card"));
            ok &= save(root, out, prefix + QStringLiteral("checkout_form"));
            navigator->pop();
            ok &= renderPayments(navigator, root, out, prefix);
            ok &= renderPaymentRequest(navigator, root, out, prefix);
            zavro::ProfileScreenDependencies profileDeps;
            profileDeps.session = &account;
            profileDeps.billing = &billing;
            auto* profileScreen = new zavro::ProfileScreen(profileDeps);
            auto profile = navigator->push(profileScreen);
            ok &= save(root, out, prefix + QStringLiteral("profile"));
            // The sheet works on the security state that belongs to the profile screen, so the
            // profile has to stay open beneath it until the sheet has been popped.
            auto security = navigator->showBottomSheet(
                new zavro::AccountSecurityScreen(profileScreen->state().security(), account,
                                                 []() -> QCoro::Task<void> { co_return; }));
            ok &= save(root, out, prefix + QStringLiteral("account_security"));
            zavro::AccountSecurityState confirmWith;
            confirmWith.login = QStringLiteral("alice");
            confirmWith.passwordConfigured = true;
            auto confirmation =
                navigator->showDialog(new zavro::ConfirmSignInDialog(confirmWith, account));
            ok &= save(root, out, prefix + QStringLiteral("confirm_sign_in"));
            // Two layers go here, the confirmation and then the security sheet, which brings the
            // profile back to the top for the history sheet.
            navigator->pop();
            navigator->pop();
            auto history = navigator->showBottomSheet(new zavro::BalanceHistorySheet(billing));
            ok &= save(root, out, prefix + QStringLiteral("balance_history"));
            // The first pop closes the history and the second the profile, leaving the home on top
            // again.
            navigator->pop();
            navigator->pop();

            // The settings' devices section: this computer, two others, a seat in its grace
            // days and one that renews.
            usermanager::DeviceLimitState limits;
            limits.set_effective_limit(4);
            limits.set_active_device_count(3);
            limits.set_extra_seat_price_rub("149");
            limits.set_extra_seat_balance_attention_required(true);
            for (const auto& [id, name, platform, current] :
                 {std::tuple{"d-1", "This computer", "Windows 11", true},
                  std::tuple{"d-2", "Old laptop with a rather long name that needs wrapping",
                             "Windows 10", false},
                  std::tuple{"d-3", "", "", false}}) {
                auto* device = limits.add_devices();
                device->set_device_id(id);
                device->set_device_name(name);
                device->set_platform(platform);
                device->set_current(current);
            }
            auto* grace = limits.add_extra_seats();
            grace->set_seat_id("s-1");
            // Whether a seat is in its grace days is stated outright and not worked out from the
            // times. Those are fixed moments, the second 259,200 seconds (three days) after the
            // first, so the picture does not change with the day of the run.
            grace->set_in_grace(true);
            grace->set_expires_at_unix(1796083200);
            grace->set_grace_expires_at_unix(1796342400);
            grace->set_renewal_enabled(true);
            auto* renews = limits.add_extra_seats();
            renews->set_seat_id("s-2");
            renews->set_expires_at_unix(1798761600);
            renews->set_renewal_enabled(true);
            // The state is put into the session before the page is built, so the devices card
            // finds its list there and needs no call to the closed port.
            account.setDeviceLimitState(limits);
            auto* settingsPage = renderSettings([&account, &billing] {
                zavro::DevicesScreenDependencies devicesDeps;
                devicesDeps.session = &account;
                devicesDeps.billing = &billing;
                return new zavro::DevicesScreen(devicesDeps);
            });
            auto devicesShown = navigator->push(settingsPage);
            // The devices card sits below the preferences.
            if (auto* card = settingsPage->findChild<QWidget*>(QStringLiteral("DevicesPanel")))
                if (auto* area = settingsPage->findChild<QScrollArea*>())
                    area->ensureWidgetVisible(card, 0, 0);
            ok &= save(root, out, prefix + QStringLiteral("settings_devices"));
            navigator->pop();

            // The profile's traffic panel on a page of its own: low traffic, two packages.
            zavro::TrafficPanelInputs trafficInputs;
            trafficInputs.traffic.routeMode = QStringLiteral("ZAVRO_5G");
            // The LL suffix is needed: 1073741824 (one GiB) fits into an int, but nine times that
            // does not. The balance on the next line is 0.75 GiB, or 768 x 1048576 bytes.
            trafficInputs.traffic.usedBytes = 9LL * 1073741824LL;
            trafficInputs.traffic.balanceBytes = 805306368;
            trafficInputs.traffic.totalBytes = 10LL * 1073741824LL;
            // The second package differs from the first in two ways that show: it carries a gift
            // of 5 and cannot be bought.
            for (const auto& [id, name, nameEn, gb, gift, price, enabled] :
                 {std::tuple{"p-10", "10 ГБ", "10 GB pack", 10, 0, 30, true},
                  std::tuple{"p-50", "50 ГБ", "50 GB pack", 50, 5, 120, false}}) {
                zavro::TrafficPackageOffer offer;
                offer.packageId = QString::fromLatin1(id);
                // This name holds Cyrillic letters encoded as UTF-8, so fromLatin1, which suffices
                // for the two plain ASCII fields around it, would garble it.
                offer.displayName = QString::fromUtf8(name);
                offer.displayNameEn = QString::fromLatin1(nameEn);
                offer.creditedGb = gb;
                offer.giftGb = gift;
                offer.priceRub = price;
                offer.purchaseEnabled = enabled;
                trafficInputs.traffic.packages.append(offer);
            }
            auto* trafficPage = new QWidget;
            trafficPage->setObjectName(QStringLiteral("traffic_page"));
            // The rule selects by object name, so the dark background applies to this page alone.
            // A rule without a selector would pass to each widget inside the panel.
            trafficPage->setStyleSheet(QStringLiteral("#traffic_page{background:#09090B;}"));
            auto* trafficColumn = new QVBoxLayout(trafficPage);
            trafficColumn->setContentsMargins(20, 20, 20, 20);
            trafficColumn->addWidget(new zavro::TrafficPanel(trafficInputs));
            // The stretch takes up the spare height, so the panel keeps its natural size at the
            // top of the page.
            trafficColumn->addStretch(1);
            auto trafficShown = navigator->push(trafficPage);
            ok &= save(root, out, prefix + QStringLiteral("traffic_panel"));
            navigator->pop();
        }

        auto* gate = root->findChild<zavro::ClientVersionGate*>();
        policy.setState(policyState(ClientVersionPolicyMode::softUpdate, true));
        ok &= save(root, out, prefix + QStringLiteral("soft_update"));
        // The banner's button and the one on the blocking screen further down are separate objects
        // with separate states, so the download is held on each in turn, after the policy has
        // brought up the part it belongs to.
        holdMidDownload(gate->banner()->updateButton());
        ok &= save(root, out, prefix + QStringLiteral("soft_update_downloading"));
        policy.setState(policyState(ClientVersionPolicyMode::updateRequired, true));
        ok &= save(root, out, prefix + QStringLiteral("update_required"));
        holdMidDownload(gate->gateScreen()->updateButton());
        ok &= save(root, out, prefix + QStringLiteral("update_required_downloading"));
        // As after a refusal of another call: no texts or links from the backend.
        policy.setState(policyState(ClientVersionPolicyMode::blocked, false));
        ok &= save(root, out, prefix + QStringLiteral("blocked"));
        // Back to supported, so that neither the banner nor the blocking screen covers the pages
        // still to be drawn.
        policy.setState(policyState(ClientVersionPolicyMode::supported, false));

        auto* settingsScreen = renderSettings();
        auto settings = root->navigator()->push(settingsScreen);
        ok &= save(root, out, prefix + QStringLiteral("settings"));
        {
            // The same page wide; the window policy fixes the window's size.
            const QSize narrow = host->size();
            host->setMinimumSize(0, 0);
            host->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            host->resize(960, 640);
            ok &= save(root, out, prefix + QStringLiteral("settings_wide"));
            host->resize(narrow);
        }
        // The support half at the foot of the page, then the report's card over it.
        if (auto* area = settingsScreen->findChild<QScrollArea*>()) {
            // The scroll range follows the layout. Read straight after the resize, the maximum
            // could still be that of the wide page and the view would stop short of the foot.
            settle();
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        }
        ok &= save(root, out, prefix + QStringLiteral("settings_support"));
        // Started and left running: the scripted upload holds at its progress value until the
        // cancel below, so the picture can be taken in between. Only after that cancel can the
        // wait for the task end.
        auto reporting = settingsScreen->state().sendSupportReport();
        ok &= save(root, out, prefix + QStringLiteral("settings_report_progress"));
        settingsScreen->state().cancelSupportReport();
        QCoro::waitFor(std::move(reporting));
        root->snackBars()->clear();
        // The draft is stored before the dialog is opened, so the dialog can start from it. Its
        // first text begins with spaces and its second is empty.
        settingsScreen->state().saveBugDraft(QStringLiteral("  VPN drops on Wi-Fi"), QString(),
                                             QStringLiteral("connection"));
        auto bugSheet = settingsScreen->state().openBugReportDialog();
        if (auto* sheet = root->findChild<zavro::BugReportDialog*>()) {
            // The submission is detached, so its outcome is not collected here. The loop inside
            // save gives it time to show its effect on the sheet.
            zavro::runDetached(sheet->state().submit(zavro::AppLocalizations::of(sheet)));
        }
        ok &= save(root, out, prefix + QStringLiteral("settings_bug_report"));
        // The first pop takes the bug report away and the second the settings page beneath it.
        root->navigator()->pop();
        root->navigator()->pop();
        ok &= renderTelegram(root->navigator(), root, out, prefix);
        ok &= renderSupportChat(root->navigator(), root, out, prefix);

        root->snackBars()->show(QStringLiteral("Could not send the report. Try again later."));
        ok &= save(root, out, prefix + QStringLiteral("snack_bar"));
        // The home goes before the neighbours it listens to.
        setStatus(AuthGateStatus::unauthenticated);
        // The window is hidden but not yet destroyed: the scope guard does that at the end of the
        // round. renderSignIn opens a window of its own from a copy of the same dependencies.
        host->hide();

        ok &= renderSignIn(deps, out, prefix);
        // The painters' page belongs to no root, so its direction is passed in. Only the locale
        // written exactly "ar" gets the mirrored page.
        ok &= renderPainters(clock, out, prefix, locale == QStringLiteral("ar"));
    }
    // The preference file of the last round went with its temporary folder, so the store is taken
    // off that path before the program ends.
    zavro::PreferenceStore::resetForTesting();
    return ok ? 0 : 1;
}

#include "main.moc"
