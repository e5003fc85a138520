#pragma once

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

#include "app/core/ui/completer.h"

namespace zavro::ui {

enum class RouteKind { page, dialog, bottomSheet };

struct DialogOptions {
    bool dismissible = true;  // a tap on the scrim or Escape closes with a null result
};

struct BottomSheetOptions {
    bool dismissible = true;
    bool draggable = false;              // dragging the handle down far enough closes it
    bool transparentBackground = false;  // the sheet paints its own surface
    double maxHeightFactor = 0.9;        // of the navigator's height
};

class RouteFrame;

// The root stack of pages, dialogs and bottom sheets. Every route answers an awaitable result:
// the value given to pop(), or a null QVariant when it was dismissed or the navigator went away.
// Routes are child widgets laid over each other in push order, so a page pushed above a dialog
// covers it, as on a phone.
class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The bottom page; it is never popped. Replaces an earlier home.
    void setHome(QWidget* page);
    QWidget* home() const { return m_home; }

    QCoro::Task<QVariant> push(QWidget* page);
    QCoro::Task<QVariant> showDialog(QWidget* content, DialogOptions options = {});
    QCoro::Task<QVariant> showBottomSheet(QWidget* content, BottomSheetOptions options = {});

    // Closes the top route with `result`; false when only the home is left.
    bool pop(const QVariant& result = {});
    // Closes the route that shows `content` (and nothing above it); false when unknown.
    bool popRoute(QWidget* content, const QVariant& result = {});
    bool canPop() const { return !m_routes.empty(); }

    int routeCount() const { return static_cast<int>(m_routes.size()); }
    RouteKind routeKind(int index) const;
    QWidget* routeContent(int index) const;
    // Content of the top route, else the home.
    QWidget* topContent() const;

    // The navigator that hosts `widget`, walking up its parents; null when none.
    static Navigator* of(QWidget* widget);

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Route {
        RouteKind kind;
        QPointer<QWidget> content;
        RouteFrame* frame;
        Completer<QVariant> result;
        bool dismissible;
    };

    QCoro::Task<QVariant> addRoute(RouteKind kind, QWidget* content, RouteFrame* frame,
                                   bool dismissible);
    void closeAt(size_t index, const QVariant& result);
    void restack();

    QPointer<QWidget> m_home;
    std::vector<Route> m_routes;
    friend class RouteFrame;
};

}  // namespace zavro::ui
