/*
 * Keeps a stack of routes above a home page. Each route ties its content to a full-size frame and
 * to a Completer that the opener's coroutine awaits. addRoute shows the frame and suspends; pop,
 * Escape, a press on the scrim and a long drag all lead to closeAt, which removes the route with
 * those above it and resumes their waiters. restack runs after each change to set which layers
 * show and in what order.
 */
#include "app/core/ui/navigator.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace zavro::ui {

// One route's layer: a page fills it; a dialog sits centred on a scrim; a bottom sheet sits at
// the bottom on a scrim and may be dragged down by its handle.
class RouteFrame : public QWidget {
public:
    RouteFrame(Navigator* navigator, RouteKind kind, QWidget* content, bool dismissible,
               BottomSheetOptions sheet = {})
        : QWidget(navigator),
          m_navigator(navigator),
          m_kind(kind),
          m_content(content),
          m_dismissible(dismissible),
          m_sheet(sheet) {
        setObjectName(kind == RouteKind::page     ? QStringLiteral("route_page")
                      : kind == RouteKind::dialog ? QStringLiteral("route_dialog")
                                                  : QStringLiteral("route_bottom_sheet"));
        // The frame now owns the content, which is deleted with it. Reparenting hides a widget,
        // hence the show() below.
        content->setParent(this);
        // A page must cover what lies under it; dialogs and sheets stay unfilled so lower layers
        // show through the scrim.
        if (kind == RouteKind::page) setAutoFillBackground(true);
        content->show();
    }

    void layoutContent() {
        const QRect area = rect();
        if (m_kind == RouteKind::page) {
            m_content->setGeometry(area);
            return;
        }
        if (m_kind == RouteKind::dialog) {
            // Leaves 24 px on each side until the dialog reaches 420: an area 400 wide gives 352,
            // one 800 wide gives 420.
            const int width = std::min(area.width() - 48, 420);
            // heightForWidth is negative for content whose height does not depend on its width;
            // the size hint is used then.
            const int height =
                std::min(m_content->heightForWidth(width) > 0 ? m_content->heightForWidth(width)
                                                              : m_content->sizeHint().height(),
                         area.height() - 48);
            m_content->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width,
                                   height);
            return;
        }
        // A sheet that paints its own surface paints its own grip too.
        const int handle = m_sheet.draggable && !m_sheet.transparentBackground ? kHandleHeight : 0;
        // Within the content's own bounds, so that the sheet drawn is the content shown.
        const int hinted = std::clamp(m_content->heightForWidth(area.width()) > 0
                                          ? m_content->heightForWidth(area.width())
                                          : m_content->sizeHint().height(),
                                      m_content->minimumHeight(), m_content->maximumHeight());
        const int maxHeight = static_cast<int>(area.height() * m_sheet.maxHeightFactor);
        // The limit covers handle and content together: with a maximum of 900, content hinting 950
        // gets 876 below a 24 px handle.
        const int height = std::min(hinted + handle, maxHeight);
        // A drag shifts the sheet down without resizing it. For dialogs this rectangle stays empty
        // and so contains no point.
        m_sheetRect = QRect(0, area.height() - height + m_dragOffset, area.width(), height);
        m_content->setGeometry(m_sheetRect.adjusted(0, handle, 0, 0));
    }

    bool draggable() const { return m_kind == RouteKind::bottomSheet && m_sheet.draggable; }
    // The strip follows the sheet as it is dragged. Where no grip is drawn the content covers it,
    // and a press arrives here only if the content ignores it.
    QRect handleRect() const { return {m_sheetRect.x(), m_sheetRect.y(), width(), kHandleHeight}; }

protected:
    void resizeEvent(QResizeEvent*) override { layoutContent(); }

    bool event(QEvent* event) override {
        // Content that grew or shrank (a message shown in a dialog) gets its new height.
        if (event->type() == QEvent::LayoutRequest && m_content) layoutContent();
        return QWidget::event(event);
    }

    void paintEvent(QPaintEvent*) override {
        if (m_kind == RouteKind::page) return;
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 138));
        if (m_kind == RouteKind::bottomSheet && !m_sheet.transparentBackground) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette().window());
            // Extended 16 px below the sheet so the lower rounded corners fall outside the frame
            // and only the top ones show.
            painter.drawRoundedRect(m_sheetRect.adjusted(0, 0, 0, 16), 16, 16);
        }
        // True only when the block above ran, whose pen and antialiasing settings the grip relies
        // on.
        if (draggable() && !m_sheet.transparentBackground) {
            painter.setBrush(palette().mid());
            const QRect grip(m_sheetRect.center().x() - 20, m_sheetRect.y() + 10, 40, 4);
            painter.drawRoundedRect(grip, 2, 2);
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        const QPoint at = event->position().toPoint();
        // Tested before the scrim, so a press on the handle starts a drag and never closes the
        // sheet.
        if (draggable() && handleRect().contains(at)) {
            m_dragStart = at.y();
            m_dragging = true;
            return;
        }
        // Only a press outside both content and sheet closes the route, and its opener gets a null
        // result.
        if (m_kind != RouteKind::page && !m_content->geometry().contains(at) &&
            !m_sheetRect.contains(at) && m_dismissible) {
            m_navigator->popRoute(m_content, {});
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_dragging) return;
        // Measured in the frame, which does not move during the drag. The floor of 0 keeps the
        // sheet from being pulled above its resting place.
        m_dragOffset = std::max(0, static_cast<int>(event->position().y()) - m_dragStart);
        layoutContent();
        update();
    }

    void mouseReleaseEvent(QMouseEvent*) override {
        if (!m_dragging) return;
        m_dragging = false;
        // Past a quarter of its height the sheet closes, otherwise it springs back.
        if (m_dragOffset > m_sheetRect.height() / 4) {
            m_navigator->popRoute(m_content, {});
            // No member may be touched after popRoute: it resumes the opener, which may have
            // destroyed the navigator and this frame with it.
            return;
        }
        m_dragOffset = 0;
        layoutContent();
        update();
    }

private:
    static constexpr int kHandleHeight = 24;
    Navigator* m_navigator;
    RouteKind m_kind;
    QWidget* m_content;
    bool m_dismissible;
    BottomSheetOptions m_sheet;
    QRect m_sheetRect;
    int m_dragOffset = 0;
    int m_dragStart = 0;
    bool m_dragging = false;
};

Navigator::Navigator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("root_navigator"));
    setFocusPolicy(Qt::StrongFocus);
}

Navigator::~Navigator() {
    // Waiting callers learn that their route is gone; they must not touch this navigator.
    auto routes = std::move(m_routes);
    m_routes.clear();
    // Answers null from the top route down, the same order as closeAt.
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) it->result.complete(QVariant());
}

void Navigator::setHome(QWidget* page) {
    // Deferred deletion lets the old page request its own replacement; setting the same page again
    // keeps it.
    if (m_home && m_home != page) m_home->deleteLater();
    m_home = page;
    page->setParent(this);
    page->setGeometry(rect());
    page->show();
    // Undoes the show() above if a page route covers home, and raises the route frames over the
    // new page.
    restack();
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    // The false matters little for a page: it has no scrim to press, and Escape closes pages
    // regardless.
    auto* frame = new RouteFrame(this, RouteKind::page, page, false);
    return addRoute(RouteKind::page, page, frame, false);
}

QCoro::Task<QVariant> Navigator::showDialog(QWidget* content, DialogOptions options) {
    auto* frame = new RouteFrame(this, RouteKind::dialog, content, options.dismissible);
    return addRoute(RouteKind::dialog, content, frame, options.dismissible);
}

QCoro::Task<QVariant> Navigator::showBottomSheet(QWidget* content, BottomSheetOptions options) {
    auto* frame =
        new RouteFrame(this, RouteKind::bottomSheet, content, options.dismissible, options);
    return addRoute(RouteKind::bottomSheet, content, frame, options.dismissible);
}

// A QCoro task starts at once, so the route is on screen before the caller awaits anything. The
// task ends with the value given to closeAt, or null if the route goes in another way.
QCoro::Task<QVariant> Navigator::addRoute(RouteKind kind, QWidget* content, RouteFrame* frame,
                                          bool dismissible) {
    Completer<QVariant> result;
    // The stored copy shares its state with the local Completer, so completing it there wakes the
    // await below.
    m_routes.push_back(Route{kind, content, frame, result, dismissible});
    frame->setGeometry(rect());
    // A hidden widget gets its resize event only when shown, so the content is placed by hand.
    frame->layoutContent();
    frame->show();
    restack();
    content->setFocus();
    emit routesChanged();
    // Nothing after the await uses this object, since the destructor resumes waiters too.
    co_return co_await result;
}

bool Navigator::pop(const QVariant& result) {
    // The home page is not a route and cannot be popped.
    if (m_routes.empty()) return false;
    closeAt(m_routes.size() - 1, result);
    return true;
}

bool Navigator::popRoute(QWidget* content, const QVariant& result) {
    for (size_t i = 0; i < m_routes.size(); ++i) {
        if (m_routes[i].content == content) {
            closeAt(i, result);
            return true;
        }
    }
    // Also the answer for content already closed, as closeAt takes its route off the stack first.
    return false;
}

// The index must name an existing route. With A, B and C open, closing B first answers C with
// null, then B with the result; A stays.
void Navigator::closeAt(size_t index, const QVariant& result) {
    // Routes above the closed one go with it, each answering null.
    std::vector<Route> closed(std::make_move_iterator(m_routes.begin() + index),
                              std::make_move_iterator(m_routes.end()));
    // Removed before any waiter resumes, so a caller that opens or closes routes in response works
    // on the updated stack.
    m_routes.erase(m_routes.begin() + index, m_routes.end());
    for (auto& route : closed) {
        route.frame->hide();
        // Deferred because the call may come from this frame's own mouse handler, still on the
        // stack.
        route.frame->deleteLater();
    }
    restack();
    emit routesChanged();
    // complete() runs the waiting coroutine inside the call, and that may delete this navigator.
    QPointer<Navigator> alive(this);
    for (size_t i = closed.size(); i-- > 0;) {
        closed[i].result.complete(i == 0 ? result : QVariant());
        if (!alive) return;
    }
}

RouteKind Navigator::routeKind(int index) const { return m_routes.at(index).kind; }

QWidget* Navigator::routeContent(int index) const { return m_routes.at(index).content; }

QWidget* Navigator::topContent() const {
    // With no routes this is the home page, or null before one is set.
    return m_routes.empty() ? m_home.data() : m_routes.back().content.data();
}

// Starts at the widget itself and climbs, so the nearest enclosing navigator wins; null when there
// is none.
Navigator* Navigator::of(QWidget* widget) {
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
    }
    return nullptr;
}

void Navigator::resizeEvent(QResizeEvent*) {
    if (m_home) m_home->setGeometry(rect());
    for (auto& route : m_routes) {
        route.frame->setGeometry(rect());
        // Covered frames are hidden and get no resize event yet, so their content is placed
        // directly.
        route.frame->layoutContent();
    }
}

void Navigator::keyPressEvent(QKeyEvent* event) {
    // Escape closes a page or a dismissible top route. Any other key, or a top route that must be
    // answered, goes to the base class.
    if (event->key() == Qt::Key_Escape && !m_routes.empty() &&
        (m_routes.back().kind == RouteKind::page || m_routes.back().dismissible)) {
        pop();
        return;
    }
    QWidget::keyPressEvent(event);
}

// For page, dialog, page, sheet the top page is at 2, so 0, 1 and home are hidden while 2 and 3
// show. Without a page the index stays -1 and everything shows.
void Navigator::restack() {
    // Everything below the top page is covered; hide it so it neither paints nor takes input.
    int topPage = -1;
    for (int i = static_cast<int>(m_routes.size()) - 1; i >= 0; --i) {
        if (m_routes[i].kind == RouteKind::page) {
            topPage = i;
            break;
        }
    }
    if (m_home) m_home->setVisible(topPage < 0);
    for (int i = 0; i < static_cast<int>(m_routes.size()); ++i) {
        m_routes[i].frame->setVisible(i >= topPage);
        // Raising in stack order leaves the newest route in front.
        m_routes[i].frame->raise();
    }
}

}  // namespace zavro::ui
