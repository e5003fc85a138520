#pragma once

// What a widget-free screen state needs of the display: whether its screen is still shown,
// snack bars, the haptic tap, routes it opens and awaits, its own close with a result, work after
// the next frame, the clipboard (secrets too) and external links. States hold a ScreenHost and
// never a widget, so their handlers run in tests against a fake.

#include "app/core/ui/navigator.h"
#include "app/core/ui/snack_bar_host.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace zavro::ui {

// A route to open: its name (what a test fake matches on), its kind and the widget to show.
struct RouteRequest {
    QString name;
    RouteKind kind = RouteKind::page;
    // Makes the route's widget; unset where no widget exists yet (the route then answers null).
    std::function<QWidget*()> build;
    bool dismissible = true;
};

class ScreenHost {
public:
    virtual ~ScreenHost() = default;

    // The screen is still shown; handlers check it after every wait.
    virtual bool mounted() const = 0;
    // Queued after a snack bar already showing unless `hideCurrent`.
    virtual void showSnack(const QString& text,
                           std::chrono::milliseconds duration = SnackDurations::failure,
                           SnackKind kind = SnackKind::info, bool hideCurrent = false) = 0;
    virtual void hapticTap() = 0;
    // Opens a route over the screen; answers its result, null when dismissed.
    virtual QCoro::Task<QVariant> openRoute(RouteRequest request) = 0;
    // Closes the screen's own route with `result`.
    virtual void close(const QVariant& result) = 0;
    virtual void afterNextFrame(std::function<void()> work) = 0;
    // Plain text on the clipboard; none when it holds none.
    virtual std::optional<QString> clipboardText() const = 0;
    virtual QCoro::Task<void> setClipboardText(QString text) = 0;
    // A secret: kept out of clipboard history and cloud sync, cleared a minute later unless
    // replaced.
    virtual void copySensitiveText(const QString& text) = 0;
    // Opens the link outside the application; false when nothing opened it.
    virtual QCoro::Task<bool> openLink(QUrl link) = 0;
};

// The host of a shown widget: its navigator, its window's snack bar host, the system clipboard
// and the external link launcher.
class QtScreenHost : public ScreenHost {
public:
    explicit QtScreenHost(QWidget* screen);

    bool mounted() const override;
    void showSnack(const QString& text, std::chrono::milliseconds duration, SnackKind kind,
                   bool hideCurrent) override;
    void hapticTap() override;
    QCoro::Task<QVariant> openRoute(RouteRequest request) override;
    void close(const QVariant& result) override;
    void afterNextFrame(std::function<void()> work) override;
    std::optional<QString> clipboardText() const override;
    QCoro::Task<void> setClipboardText(QString text) override;
    void copySensitiveText(const QString& text) override;
    QCoro::Task<bool> openLink(QUrl link) override;

private:
    QPointer<QWidget> m_screen;
};

}  // namespace zavro::ui
