#pragma once

// The settings page: the application's preferences, the devices card and the support half
// (contacts, the in-app chat, the support report and the bug report sheet).

#include "app/core/ui/screen_host.h"
#include "app/screens/connection/settings_screen_state.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QFrame;
class QScrollArea;
class QVBoxLayout;

namespace zavro {

class AppLocalizations;

struct SettingsScreenDependencies {
    // The l10n member is filled in by the screen.
    SettingsScreenServices services;
    // The devices card with the screen's two openers; unset: no card.
    std::function<QWidget*(std::function<void()> openTopUp,
                           std::function<QCoro::Task<void>()> openAccountSecurity)>
        makeDevicesCard;
    // The profile page, opened at its top-up or at its account security sheet.
    std::function<QWidget*(bool openTopUp, bool openAccountSecurity)> makeProfile;
    // The in-app support chat page.
    std::function<QWidget*()> makeSupportChat;
};

// The language picker's choices in order: "" (the system), then en, ru, zh and ar.
QStringList settingsLanguageKeys();
// A language's own name; the localised "System" for "" and any other key.
QString settingsLanguageLabel(const QString& key, const AppLocalizations& l10n);

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(SettingsScreenDependencies deps, QWidget* parent = nullptr);

    SettingsScreenState& state() { return *m_state; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Host : public ui::QtScreenHost {
    public:
        using QtScreenHost::QtScreenHost;
        QHash<QString, std::function<QWidget*()>> builders;
        QCoro::Task<QVariant> openRoute(ui::RouteRequest request) override;
    };

    void render();
    QWidget* header();
    QWidget* appSection();
    QWidget* supportHalf();
    void renderOverlay();
    QWidget* languagePicker();
    QWidget* bugReportSheet();
    const AppLocalizations& l10n() const;

    SettingsScreenDependencies m_deps;
    Host m_host;
    SettingsScreenState* m_state;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_app;
    QPointer<QWidget> m_devices;
    QPointer<QWidget> m_support;
    QPointer<QWidget> m_overlay;
    bool m_started = false;
};

}  // namespace zavro
