/*
 * Calls are written as short texts into string lists such as events and calls, in the order they
 * arrive, and a test compares a whole list or a part of it with what it expects. Answers come from
 * public fields set beforehand, so one fake can play a refusal, a failure or a slow reply. Waiting
 * happens in the controller's connect and disconnect, and in the unstable dialog when a test
 * supplies a hold; the other tasks finish without waiting. The driver and the test share one set
 * of screen fields, which the fake hands out by reference.
 */
#pragma once

// Stand-ins for the home screen, the VPN controller and the session, recording what the
// connection driver does with them. Time runs on a ManualClock.

#include "app/vpn/home_screen_port.h"
#include "app/vpn/vpn_conflict_error.h"

#include <QStringList>

#include <functional>

namespace zavro::vpn_test {

class FakeHomeScreen : public HomeScreenPort {
public:
    explicit FakeHomeScreen(const Clock& clock) : m_clock(clock) {}

    // Hands out the fake's own fields, not a copy, so what the driver writes is what a test reads,
    // and a test can change them between two steps.
    HomeScreenFields& fields() override { return f; }
    bool mounted() const override { return isMounted; }
    // One entry per redraw. While busy the text gets a prefix, as in "busy:Connecting...", so a
    // test can filter for the redraws made during an operation.
    void rebuild() override { statusLog << (f.busy ? "busy:" : "") + f.statusMessage; }
    const AppLocalizations& localizations() const override {
        // The language is fixed, so expected texts can be written out literally whatever the
        // machine's locale is.
        return lookupAppLocalizations(AppLocale::language(QStringLiteral("en")));
    }

    void showSnackMessage(const QString& text, bool) override { snackMessages << text; }
    void showSnackBar(const QString& text, Millis duration) override {
        snackBars << text;
        lastSnackBarDuration = duration;
    }
    void showWarningBanner(const QString& text) override { banners << text; }

    QCoro::Task<bool> showHelperConsentDialog() override {
        events << QStringLiteral("consent");
        co_return consentAnswer;
    }
    QCoro::Task<bool> showVpnConflictDialog(QString details) override {
        events << QStringLiteral("conflict:") + details;
        co_return restoreAnswer;
    }
    QCoro::Task<void> showConnectionUnstableDialog(QString) override {
        // Whole seconds of the test's clock: a dialog opened at 600000 ms is logged as
        // "unstable@600".
        events << QStringLiteral("unstable@") + QString::number(m_clock.monotonicMs() / 1000);
        // With a hold set, the dialog counts as open until the hold's task ends. The check is
        // needed because calling an empty std::function throws.
        if (holdUnstableDialog) co_await holdUnstableDialog();
    }
    QCoro::Task<std::optional<ServerEntry>> showLocationPicker() override {
        events << QStringLiteral("picker");
        // Read at the moment the picker opens, so a test can set another pick before it opens the
        // picker a second time.
        co_return std::optional<ServerEntry>(nextPick);
    }
    QCoro::Task<void> showPlansSheet() override {
        events << QStringLiteral("plans");
        co_return;
    }
    QCoro::Task<void> openTopUpPage() override {
        events << QStringLiteral("topup");
        co_return;
    }
    QCoro::Task<bool> ensureFeatureAllowed(QString key, QString, bool) override {
        events << QStringLiteral("gate:") + key;
        co_return featureAllowed;
    }

    // Lower-cased here, so the words searched for in the checks below must be written in lower
    // case too.
    static QString text(std::exception_ptr error) { return describeException(error).toLower(); }
    // The first match decides: access denied by its text, then a conflict by its type, then words
    // that point to the network. Any other error, for example "boom", gets the general text at the
    // end.
    QString connectErrorText(std::exception_ptr error) const override {
        if (isAccessDeniedError(error)) return QStringLiteral("Allow connection setup once.");
        if (isVpnConflictError(error))
            return QStringLiteral("Another VPN app is blocking the connection.");
        const QString t = text(error);
        if (t.contains(u"network") || t.contains(u"timeout") || t.contains(u"unavailable"))
            return localizations().homeNetworkUnavailable();
        return QStringLiteral("Could not connect. Try again.");
    }
    bool isAccessDeniedError(std::exception_ptr error) const override {
        return text(error).contains(u"access is denied");
    }
    bool isSubscriptionRequiredError(std::exception_ptr error) const override {
        return text(error).contains(u"subscription required");
    }
    bool isVpnConflictError(std::exception_ptr error) const override {
        try {
            // The type of an exception_ptr can be seen only by rethrowing it. The pointer must
            // hold an exception, as rethrowing a null one is undefined.
            std::rethrow_exception(error);
        } catch (const VpnConflictError&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    QString conflictDetailsText(std::exception_ptr error) const override {
        return describeException(error);
    }

    void startConnectedTimer() override { events << QStringLiteral("timer:start"); }
    void stopConnectedTimer() override { events << QStringLiteral("timer:stop"); }
    void startSpeedMonitor() override { events << QStringLiteral("speed:start"); }
    void startReachabilityWatch(QString host, int port) override {
        events << QStringLiteral("watch:%1:%2").arg(host).arg(port);
    }
    void stopReachabilityWatch() override { events << QStringLiteral("watch:stop"); }

    // Logs "2=35" for a measured value and "2=none" for a cleared one, then brings the stored
    // entries up to date.
    void setServerLatency(int id, std::optional<int> latency) override {
        latencies << QStringLiteral("%1=%2").arg(id).arg(latency ? QString::number(*latency)
                                                                 : QStringLiteral("none"));
        for (ServerEntry& s : f.servers) {
            if (s.id == id) s = s.withLatency(latency);
        }
        // The selected server is a value of its own beside the list, so changing the list entry
        // alone would leave it with the old latency.
        if (f.selectedServer && f.selectedServer->id == id)
            f.selectedServer = f.selectedServer->withLatency(latency);
    }
    XrayConfig copyRouteConfig(const XrayConfig& config) const override {
        // Going through text gives a configuration that shares nothing with the source.
        return XrayConfig::parse(config.dump());
    }
    // Takes the first server that can be connected to and has quota left: with 1 exhausted and 2
    // and 3 usable it returns 2. If none qualifies it falls back to the first entry, so a caller
    // may still get an exhausted server. An empty list gives no server.
    std::optional<ServerEntry> pickDefaultServer(
        const std::vector<ServerEntry>& servers) const override {
        for (const ServerEntry& s : servers) {
            if (s.connectable && !s.quotaLimitExceeded) return s;
        }
        if (!servers.empty()) return servers.front();
        return std::nullopt;
    }

    HomeScreenFields f;
    bool isMounted = true;
    bool featureAllowed = true;
    bool consentAnswer = true;
    bool restoreAnswer = true;
    // Left empty, the picker closes without a choice.
    std::optional<ServerEntry> nextPick;
    std::function<QCoro::Task<void>()> holdUnstableDialog;
    QStringList statusLog;
    QStringList snackMessages;
    QStringList snackBars;
    Millis lastSnackBarDuration{0};
    QStringList banners;
    QStringList events;
    QStringList latencies;

private:
    // Held by reference, so the clock must outlive the screen.
    const Clock& m_clock;
};

class FakeController : public HomeVpnControllerPort {
public:
    explicit FakeController(TimerFactory& timers) : m_timers(timers) {}

    bool userStopRequested() const override { return userStop; }
    QCoro::Task<void> connect(XrayConfig) override {
        calls << QStringLiteral("connect");
        // The call is recorded before this wait, so a connect that the driver gives up on still
        // shows in calls.
        co_await delay(m_timers, connectTakes);
        // The failure arrives as late as a success would. It stays set, so later connects fail too
        // until the test changes it.
        if (connectError) std::rethrow_exception(connectError);
    }
    QCoro::Task<void> disconnect(bool userInitiated) override {
        calls << (userInitiated ? QStringLiteral("disconnect:user") : QStringLiteral("disconnect"));
        co_await delay(m_timers, disconnectTakes);
    }
    QCoro::Task<void> repairNetworkState() override {
        calls << QStringLiteral("repair");
        co_return;
    }
    QCoro::Task<void> prewarm(XrayConfig config) override {
        // A configuration without a tag is logged as a bare "prewarm:" and does not throw.
        calls << QStringLiteral("prewarm:") +
                     QString::fromStdString(config.value("tag", std::string()));
        co_return;
    }
    ConnectCheckReadsPtr startConnectCheckReads() override {
        calls << QStringLiteral("reads");
        // The two checks that receive this pointer ignore it, so null is enough here.
        return nullptr;
    }
    QCoro::Task<void> checkRouteConflicts(ConnectCheckReadsPtr) override {
        calls << QStringLiteral("precheck");
        co_return;
    }
    QCoro::Task<bool> isHelperReady(ConnectCheckReadsPtr) override {
        calls << QStringLiteral("isHelperReady");
        co_return helperReady;
    }
    QCoro::Task<bool> waitForHelperReady() override {
        calls << QStringLiteral("waitForHelperReady");
        co_return helperReadyAfterInstall;
    }
    QCoro::Task<bool> installHelperService() override {
        calls << QStringLiteral("install");
        co_return installOk;
    }

    bool userStop = false;
    bool helperReady = true;
    bool helperReadyAfterInstall = true;
    bool installOk = true;
    // Shorter than the 450 ms and 900 ms for which the driver keeps its two transitional texts, so
    // with these defaults the driver's minimum sets the pace and not the controller.
    Millis connectTakes{100};
    Millis disconnectTakes{100};
    std::exception_ptr connectError;
    QStringList calls;

private:
    TimerFactory& m_timers;
};

class FakeSession : public HomeSessionPort {
public:
    bool isAuthorized() const override { return authorized; }
    bool hasNoSubscription() const override { return noSubscription; }
    QCoro::Task<void> refreshSession() override {
        calls << QStringLiteral("refresh");
        // Runs while the refresh is still under way, which lets a test look at the screen in the
        // middle of it or change the session's answers before the driver reads them.
        if (afterRefresh) afterRefresh();
        co_return;
    }
    QCoro::Task<void> backgroundCheck() override {
        calls << QStringLiteral("background");
        co_return;
    }

    bool authorized = true;
    bool noSubscription = false;
    std::function<void()> afterRefresh;
    QStringList calls;
};

}  // namespace zavro::vpn_test
