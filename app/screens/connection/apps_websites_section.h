#pragma once

// The apps-and-websites block of the locations panel: the "Open directly" card with the country
// chips, the "VPN by app" card with the per-app switch, mode, selected apps and the picker
// button; and the texts, labels and tiles they show.

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/vpn/apps_panel_port.h"

class QLabel;
class QPainter;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace zavro {

class AppIconAvatar;
class AppLocalizations;
class HomeScreenState;

namespace ui {
class Chevron;
class LineLimitedLabel;
}  // namespace ui

// The countries the panel offers, in order.
const QStringList& bypassCountryCodes();

QString bypassServiceLabel(const QString& id, const AppLocalizations& l10n);
// Empty for ids that are not built in.
QString bypassServiceSubtitle(const QString& id, const AppLocalizations& l10n);
QColor bypassServiceAccent(const QString& id);
QString bypassServiceIcon(const QString& id);
QString bypassCountryLabel(const QString& code, const AppLocalizations& l10n);

// The "Open directly" card's summary: services, countries, rule counts; three at most, " +N".
QString directRoutingSummary(const AppsPanelFields& fields, const AppLocalizations& l10n);
// The chips' subtitle: the chosen codes, or the invitation to choose.
QString bypassCountriesSubtitle(const QStringList& countries, const AppLocalizations& l10n);
QString appRoutingSummary(const AppsPanelFields& fields, const AppLocalizations& l10n);
QString appRoutingHint(AppBypassMode mode, const AppLocalizations& l10n);

// What a selected app's tile shows: the listed app under that id in any letter case, or the id
// alone for an app that is no longer listed.
struct SelectedAppView {
    QString id;
    QString name;
    QString detail;
    std::optional<QByteArray> icon;
    // Listed now: the tile may load its icon.
    std::optional<InstalledApp> app;
};
SelectedAppView selectedAppView(const QString& id, const AppsPanelFields& fields);

// A card whose header row (icon, title, summary, chevron) opens and closes its body.
class ExpandableSectionCard : public QFrame {
    Q_OBJECT
public:
    ExpandableSectionCard(const QString& name, const QString& icon, QWidget* body,
                          QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& summary);
    void setIcon(const QString& icon);
    void setExpanded(bool expanded);
    bool isExpanded() const { return m_expanded; }
    QWidget* header() const { return m_header; }
    QString summary() const;

signals:
    void toggleRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyProgress(double t);

    QWidget* m_header;
    QLabel* m_icon;
    ui::Chevron* m_chevron;
    ui::LineLimitedLabel* m_title;
    ui::LineLimitedLabel* m_summary;
    QWidget* m_body;
    bool m_expanded = false;
    double m_progress = 0;
    QVariantAnimation* m_animation;
};

// The round check mark of a selectable tile, fading in and out on its owner.
class SelectionMark {
public:
    SelectionMark(QWidget* owner, int fadeMs);
    // Starts the fade when the value changes.
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    // A 16-pixel mark `inset` from the owner's top and trailing edge, at `opacity` of its fade.
    void paint(QPainter& painter, QPointF inset, const QColor& fill, double opacity) const;

private:
    QWidget* m_owner;
    QVariantAnimation* m_animation;
    bool m_selected = false;
    double m_value = 0;
};

// One country: flag, label and a check mark when selected. Disabled chips ignore taps.
class BypassCountryChip : public QWidget {
    Q_OBJECT
public:
    BypassCountryChip(QString code, QWidget* parent = nullptr);
    void setChip(const QString& label, bool selected, bool enabled);
    QString code() const { return m_code; }
    bool selected() const { return m_mark.selected(); }
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {96, 58}; }

signals:
    void tapped(const QString& code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_code;
    QString m_label;
    SelectionMark m_mark;
};

// The three chips side by side, of equal width.
class BypassCountryRow : public QWidget {
    Q_OBJECT
public:
    BypassCountryRow(int spacing, QWidget* parent = nullptr);
    void setCountries(const QStringList& selected, bool enabled, const AppLocalizations& l10n);
    BypassCountryChip* chip(const QString& code) const;

signals:
    void toggled(const QString& code);

private:
    std::vector<BypassCountryChip*> m_chips;
};

// A switch drawn as a pill with a knob.
class RoutingSwitch : public QWidget {
    Q_OBJECT
public:
    explicit RoutingSwitch(QWidget* parent = nullptr);
    void setValue(bool value, bool locked);
    bool value() const { return m_value; }
    QSize sizeHint() const override { return {44, 26}; }
    bool locked() const { return m_locked; }

signals:
    void changed(bool value);
    // A tap while locked: the panel says why nothing changes.
    void lockedTap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_value = false;
    bool m_locked = false;
};

class AppRoutingSwitchTile : public QFrame {
    Q_OBJECT
public:
    explicit AppRoutingSwitchTile(QWidget* parent = nullptr);
    void setTile(const QString& title, const QString& subtitle, bool value, bool locked);
    RoutingSwitch* toggle() const { return m_switch; }

signals:
    void changed(bool value);
    void lockedTap();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ui::LineLimitedLabel* m_title;
    ui::LineLimitedLabel* m_subtitle;
    RoutingSwitch* m_switch;
    bool m_locked = false;
};

class AppRoutingModeOption : public QFrame {
    Q_OBJECT
public:
    AppRoutingModeOption(const QString& name, const QString& icon, QWidget* parent = nullptr);
    void setOption(const QString& label, bool selected, bool enabled);
    bool selected() const { return m_selected; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* m_icon;
    ui::LineLimitedLabel* m_label;
    bool m_selected = false;
};

class SelectedAppTile : public QFrame {
    Q_OBJECT
public:
    explicit SelectedAppTile(QWidget* parent = nullptr);
    // `removable` false disables the remove button.
    void setTile(const QString& name, const QString& detail, bool removable);
    AppIconAvatar* avatar() const { return m_avatar; }
    QToolButton* removeButton() const { return m_remove; }
    QString name() const;

signals:
    void removeRequested();

private:
    AppIconAvatar* m_avatar;
    ui::LineLimitedLabel* m_name;
    ui::LineLimitedLabel* m_detail;
    QToolButton* m_remove;
};

class AppsWebsitesSection : public QWidget {
    Q_OBJECT
public:
    explicit AppsWebsitesSection(HomeScreenState& state, QWidget* parent = nullptr);
    void refresh();

    ExpandableSectionCard* directCard() const { return m_directCard; }
    ExpandableSectionCard* appsCard() const { return m_appsCard; }
    int selectedTileCount() const { return static_cast<int>(m_tiles.size()); }
    SelectedAppTile* selectedTile(int index) const { return m_tiles.at(index); }

private:
    void refreshTiles(const AppLocalizations& l10n);

    HomeScreenState& m_state;
    ui::LineLimitedLabel* m_title;
    ui::LineLimitedLabel* m_subtitle;
    ExpandableSectionCard* m_directCard;
    ui::LineLimitedLabel* m_chipsTitle;
    ui::LineLimitedLabel* m_chipsSubtitle;
    BypassCountryRow* m_chips;
    QPushButton* m_configure;
    ExpandableSectionCard* m_appsCard;
    AppRoutingSwitchTile* m_switchTile;
    QWidget* m_modeRow;
    AppRoutingModeOption* m_bypassOption;
    AppRoutingModeOption* m_vpnOnlyOption;
    QLabel* m_hint;
    QVBoxLayout* m_tileColumn;
    std::vector<SelectedAppTile*> m_tiles;
    QString m_tilesKey;
    QProgressBar* m_loading;
    QPushButton* m_chooseApps;
};

}  // namespace zavro
