#pragma once

// The locations panel of the home screen: header, location card, speed tiles and status line;
// and the location picker sheet with its rows.

#include <QFrame>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/vpn/server_entry.h"

class QLabel;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;
class QVariantAnimation;

namespace zavro {

class AppLocalizations;
class AppsWebsitesSection;
class HomeScreenState;
class CountryFlag;
class PingPill;
struct ConnectionSpeedSample;

namespace ui {
class Chevron;
class LineLimitedLabel;
}  // namespace ui

// The chips of an entry in order: "Zavro 5G", "Gaming", "Not connectable"; empty when none.
QStringList routeModeChipTexts(const ServerEntry& server, const AppLocalizations& l10n);

// The chips as wrapping pills.
class RouteModeChips : public QWidget {
    Q_OBJECT
public:
    explicit RouteModeChips(QWidget* parent = nullptr);
    void setServer(const ServerEntry& server, const AppLocalizations& l10n);
    QStringList texts() const { return m_texts; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Chip {
        QString text;
        QColor colour;
    };
    std::vector<QRect> layoutChips(int width) const;
    std::vector<Chip> m_chips;
    QStringList m_texts;
};

// A flag, name, mode and latency card; selected rows carry a green outline and check.
class LocationRow : public QFrame {
    Q_OBJECT
public:
    LocationRow(const ServerEntry& server, bool selected, const QString& title,
                const QString& modeLabel, const AppLocalizations& l10n, QWidget* parent = nullptr);
    bool selected() const { return m_selected; }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_selected;
};

// The sheet content: every location, the chosen one checked. Closes its route with the tapped
// entry's index (an int), or is dismissed with nothing.
class LocationPickerSheet : public QWidget {
    Q_OBJECT
public:
    LocationPickerSheet(const HomeScreenState& state, QWidget* parent = nullptr);
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    LocationRow* row(int index) const { return m_rows.at(index); }

private:
    std::vector<LocationRow*> m_rows;
};

// The three speed tiles: ping, download, upload.
class SpeedStatsRow : public QWidget {
    Q_OBJECT
public:
    explicit SpeedStatsRow(QWidget* parent = nullptr);
    void setValues(const ServerEntry& server, const ConnectionSpeedSample& sample);
    QString valueText(int tile) const;

private:
    QLabel* m_values[3];
    QLabel* m_labels[3];
};

class LocationsPanel : public QWidget {
    Q_OBJECT
public:
    LocationsPanel(HomeScreenState& state, QWidget* parent = nullptr);
    void refresh(bool wide);
    // "spinner", "card" or "unavailable".
    QString cardMode() const;
    double chevronTurn() const { return m_chevronTurn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    HomeScreenState& m_state;
    ui::LineLimitedLabel* m_header;
    QLabel* m_count;
    QStackedLayout* m_cardStack;
    QWidget* m_spinner;
    QFrame* m_card;
    CountryFlag* m_cardFlag;
    ui::LineLimitedLabel* m_cardName;
    QLabel* m_cardMode;
    RouteModeChips* m_cardChips;
    PingPill* m_cardLatency;
    ui::Chevron* m_chevron;
    QFrame* m_unavailable;
    QLabel* m_unavailableText;
    QToolButton* m_refresh;
    SpeedStatsRow* m_speed;
    AppsWebsitesSection* m_apps;
    QLabel* m_statusLine;
    double m_chevronTurn = 0;
    QVariantAnimation* m_chevronAnimation;
};

}  // namespace zavro
