#pragma once

// The signed-in shell and the home screen: the connect and locations panels side by side or
// stacked, the warning banner, and the dialogs, sheets and pages the state asks for.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/screens/connection/home_screen_state.h"

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;

namespace zavro {

class ConnectPanel;
class LocationsPanel;

// The later screens the home screen opens; each makes a fresh widget.
struct HomeScreenPages {
    std::function<QWidget*()> makeSettings;
    std::function<QWidget*(bool openTopUp, bool openAccountSecurity)> makeProfile;
    std::function<QWidget*(PlansSheetContent content)> makePlansSheet;
    std::function<QWidget*(CheckoutSheetInputs inputs)> makeCheckoutSheet;
};

struct HomeShellDependencies {
    HomeScreenDependencies screen;
    HomeScreenPages pages;
    // Billing and plans refresh when the shell starts (refreshHomeBilling); failures are ignored.
    std::function<QCoro::Task<void>()> refreshBilling;
};

class HomeScreen : public QWidget, public HomeScreenView {
    Q_OBJECT
public:
    // Wide from this width on.
    static constexpr int kWideWidth = 760;

    HomeScreen(HomeScreenDependencies deps, HomeScreenPages pages, QWidget* parent = nullptr);
    ~HomeScreen() override;

    HomeScreenState& state() { return *m_state; }
    bool isWide() const { return m_wide; }
    ConnectPanel* connectPanel() const { return m_connectPanel; }
    LocationsPanel* locationsPanel() const { return m_locationsPanel; }
    QString bannerText() const;

    // HomeScreenView.
    const AppLocalizations& localizations() const override;
    void refresh() override;
    void showSnackBar(const QString& text, Millis duration, bool replaceCurrent,
                      bool alert) override;
    void showWarningBanner(const QString& text) override;
    QCoro::Task<std::optional<bool>> showHelperConsentDialog() override;
    QCoro::Task<std::optional<bool>> showVpnConflictDialog(QString details) override;
    QCoro::Task<void> showConnectionUnstableDialog(QString text) override;
    QCoro::Task<std::optional<ServerEntry>> showLocationPicker() override;
    QCoro::Task<void> showPlansSheet(std::shared_ptr<PlansSheetContext> sheet) override;
    QCoro::Task<void> showCheckoutSheet(CheckoutSheetInputs inputs) override;
    void closeTopSheet() override;
    QCoro::Task<void> openProfile(bool openTopUp, bool openAccountSecurity) override;
    QCoro::Task<void> openSettings() override;
    bool isCurrentRoute() const override;
    QCoro::Task<std::optional<QStringList>> showAppPicker(InstalledAppsPage firstPage,
                                                          QStringList selected,
                                                          AppBypassMode mode) override;
    QCoro::Task<std::optional<BypassSettingsDraft>> showBypassEditor(
        BypassSettingsDraft current) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyWidth();
    QCoro::Task<std::optional<bool>> askDialog(QWidget* dialog);

    std::unique_ptr<HomeScreenState> m_state;
    HomeScreenPages m_pages;
    bool m_wide = false;
    QFrame* m_banner;
    QLabel* m_bannerText;
    QPushButton* m_bannerOk;
    QScrollArea* m_scroll;
    QBoxLayout* m_panels;
    ConnectPanel* m_connectPanel;
    LocationsPanel* m_locationsPanel;
};

// The shell the root shows once signed in: the home screen within a width limit (960 from an
// available width of 760, else 530), at the top centre when the window is wider.
class HomeShell : public QWidget {
    Q_OBJECT
public:
    explicit HomeShell(HomeShellDependencies deps, QWidget* parent = nullptr);

    static int widthLimit(int availableWidth) { return availableWidth >= 760 ? 960 : 530; }
    HomeScreen* homeScreen() const { return m_screen; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    HomeScreen* m_screen;
};

}  // namespace zavro
