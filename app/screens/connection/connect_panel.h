#pragma once

// The connect panel of the home screen and its small parts: the brand mark, the connect button
// with its pulse, the status pill, the traffic badge, a country flag and the ping pill.

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>

#include "app/core/ui/brand_mark.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVariantAnimation;

namespace zavro {

class HomeScreenState;

namespace ui {
class LineLimitedLabel;
}

using ui::BirdVisualState;
using ui::BrandMark;

// A layer kept with the key it was drawn for, and drawn again when asked for with another key;
// or handed over from one drawn ahead for that key.
template <typename Key>
class KeyedLayer {
public:
    template <typename Draw>
    const QPixmap& operator()(const Key& key, Draw draw) {
        if (m_key != key) {
            m_pixmap = m_ahead && m_ahead->first == key ? std::move(m_ahead->second) : draw();
            m_ahead.reset();
            m_key = key;
        }
        return m_pixmap;
    }
    // Draws the layer for a key it will soon be asked for; the present one stays meanwhile.
    template <typename Draw>
    void prepare(const Key& key, Draw draw) {
        if (m_key == key || (m_ahead && m_ahead->first == key)) return;
        m_ahead.emplace(key, draw());
    }

private:
    std::optional<Key> m_key;
    QPixmap m_pixmap;
    std::optional<std::pair<Key, QPixmap>> m_ahead;
};

// A country's flag (or its letter badge) at a fixed size.
class CountryFlag : public QWidget {
    Q_OBJECT
public:
    CountryFlag(QString code, int width, int height, QWidget* parent = nullptr);
    void setCode(const QString& code);
    QString code() const { return m_code; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_code;
};

// A small pill: the text in `colour` over the colour at 12 %.
class PingPill : public QWidget {
    Q_OBJECT
public:
    explicit PingPill(QWidget* parent = nullptr);
    void setPill(const QString& text, const QColor& colour, double fillAlpha = 0.12);
    QString text() const { return m_text; }
    QColor colour() const { return m_colour; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_colour;
    double m_fillAlpha = 0.12;
};

// The circular connect button.
class ConnectButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ConnectButton(QWidget* parent = nullptr);
    void setFlags(bool connected, bool connecting, bool disconnecting, bool enabled);
    bool pulsing() const;
    double pulseValue() const;
    // 1 while enabled, 0.97 while busy (animated).
    double drawScale() const { return m_scale; }
    QSize sizeHint() const override { return {230, 230}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The look has no pressed state: a click is taken without the two immediate repaints
    // QAbstractButton makes around it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The glow and the circle under the mark, drawn over transparency with the button's own
    // transform: blitted they give the same pixels as drawn in place, for a fraction of the
    // cost (the rings under them change every frame, so the frame itself cannot be kept). Each
    // is kept for what it was drawn for.
    struct LayerKey {
        QColor fill;
        QColor ring;
        double scale = 0;
        QSize size;
        qreal ratio = 0;
        bool operator==(const LayerKey&) const = default;
    };
    void paintGlowLayer(QPainter& painter, const QColor& fill) const;
    void paintCircleLayer(QPainter& painter, const QColor& fill, const QColor& ring) const;
    // The layer for the current look; rebuilt when a key part changed.
    const QPixmap& glowLayer(const QColor& fill);
    const QPixmap& circleLayer(const QColor& fill, const QColor& ring);

    bool m_pressed = false;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_disconnecting = false;
    double m_scale = 1.0;
    KeyedLayer<LayerKey> m_glow;
    KeyedLayer<LayerKey> m_circle;
    double m_markFade = 1.0;
    double m_markScale = 1.0;
    BirdVisualState m_birdState = BirdVisualState::idle;
    QVariantAnimation* m_pulse;
    QVariantAnimation* m_scaleAnimation;
    QVariantAnimation* m_markAnimation;
    // The bird's own cycle, by its state.
    ui::RepeatingAnimation m_markPhase;
};

// A rounded pill with a glyph and a text in a row, over a fill and outlined when the outline is
// valid.
class GlyphPill : public QWidget {
    Q_OBJECT
protected:
    explicit GlyphPill(QWidget* parent);
    // Puts the text after the glyph; once, from the constructor.
    void addText(QWidget* text);
    void setPillColours(const QColor& fill, const QColor& outline = {});
    void paintEvent(QPaintEvent* event) override;

    QLabel* m_icon;

private:
    QColor m_fill;
    QColor m_outline;
};

// The traffic left: "Traffic ended", "Low GB" or the gigabytes, in the level's colour.
class TrafficBadge : public GlyphPill {
    Q_OBJECT
public:
    explicit TrafficBadge(QWidget* parent = nullptr);
    void setQuota(qint64 balanceBytes, bool quotaLimitExceeded, bool selectedQuotaExceeded);
    QString text() const;

private:
    ui::LineLimitedLabel* m_text;
};

class ConnectionStatusLabel : public GlyphPill {
    Q_OBJECT
public:
    explicit ConnectionStatusLabel(QWidget* parent = nullptr);
    void setState(bool connected, bool connecting, bool disconnecting);
    QString text() const;

private:
    QLabel* m_text;
};

class ConnectPanel : public QWidget {
    Q_OBJECT
public:
    ConnectPanel(HomeScreenState& state, QWidget* parent = nullptr);
    void refresh(bool wide);
    ConnectButton* connectButton() const { return m_button; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The gradient, highlight and stars, for `colours` at the present size.
    void paintBackground(QPainter& painter, const std::array<QColor, 3>& colours) const;
    QPixmap drawnBackground(const std::array<QColor, 3>& colours) const;
    // A connect's checks wait on the backend and the machine: the connecting look's background
    // is drawn meanwhile, not when that look first shows.
    void prepareConnectingBackground();

    HomeScreenState& m_state;
    bool m_wide = false;
    // The background as last painted and what it was painted for: each frame of the button's
    // pulse repaints the part of it under the button.
    struct BackgroundKey {
        QSize size;
        qreal ratio = 0;
        bool wide = false;
        std::array<QColor, 3> colours;
        bool operator==(const BackgroundKey&) const = default;
    };
    BackgroundKey backgroundKey(const std::array<QColor, 3>& colours) const;
    KeyedLayer<BackgroundKey> m_background;
    BrandMark* m_mark;
    QLabel* m_title;
    QToolButton* m_settings;
    QToolButton* m_profile;
    ConnectionStatusLabel* m_status;
    ConnectButton* m_button;
    TrafficBadge* m_traffic;
    QLabel* m_headline;
    QLabel* m_time;
    QWidget* m_serverRow;
    CountryFlag* m_flag;
    ui::LineLimitedLabel* m_serverName;
    PingPill* m_ping;
    QPushButton* m_disconnect;
};

}  // namespace zavro
