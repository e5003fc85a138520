/*
 * Carries a screen state's requests to the Qt objects around its widget, which are looked up at
 * each call from a guarded pointer to that widget. Once the widget is destroyed, snack bars and
 * closing do nothing and routes answer null, while the clipboard, haptic and link calls do not
 * depend on it.
 */
#include "app/core/ui/screen_host.h"

#include "app/core/analytics_service.h"
#include "app/core/async_kit.h"
#include "app/core/external_links.h"
#include "app/core/ui/sensitive_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace zavro::ui {

QtScreenHost::QtScreenHost(QWidget* screen) : m_screen(screen) {}

bool QtScreenHost::mounted() const { return !m_screen.isNull(); }

void QtScreenHost::showSnack(const QString& text, std::chrono::milliseconds duration,
                             SnackKind kind, bool hideCurrent) {
    if (!m_screen) return;
    SnackBarHost* host = SnackBarHost::of(m_screen);
    if (!host) return;
    // Hiding brings up the next queued message, so with others waiting the new text still goes
    // behind them.
    if (hideCurrent) host->hideCurrent();
    host->show(text, duration, kind);
}

void QtScreenHost::hapticTap() { runDetached(AppHaptics::tap()); }

QCoro::Task<QVariant> QtScreenHost::openRoute(RouteRequest request) {
    // The navigator is looked up first, so that no widget is built when nothing could host it.
    Navigator* navigator = m_screen ? Navigator::of(m_screen) : nullptr;
    QWidget* content = navigator && request.build ? request.build() : nullptr;
    if (!content) co_return QVariant();
    switch (request.kind) {
        case RouteKind::dialog:
            co_return co_await navigator->showDialog(content, DialogOptions{request.dismissible});
        case RouteKind::bottomSheet: {
            BottomSheetOptions options;
            options.dismissible = request.dismissible;
            co_return co_await navigator->showBottomSheet(content, options);
        }
        case RouteKind::page:
            break;
    }
    co_return co_await navigator->push(content);
}

void QtScreenHost::close(const QVariant& result) {
    if (!m_screen) return;
    // The route is found by its content, so the result reaches this screen's own route.
    if (Navigator* navigator = Navigator::of(m_screen)) navigator->popRoute(m_screen, result);
}

void QtScreenHost::afterNextFrame(std::function<void()> work) {
    // The guarded pointer is copied instead of capturing this: the work is dropped if the screen
    // dies first, and the host itself need not outlive the wait.
    QPointer<QWidget> screen = m_screen;
    QTimer::singleShot(0, [screen, work = std::move(work)] {
        if (screen) work();
    });
}

std::optional<QString> QtScreenHost::clipboardText() const {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return std::nullopt;
    const QString text = clipboard->text();
    // A null string means no text; an empty one that is not null is passed on.
    if (text.isNull()) return std::nullopt;
    return text;
}

QCoro::Task<void> QtScreenHost::setClipboardText(QString text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    co_return;
}

void QtScreenHost::copySensitiveText(const QString& text) {
    SensitiveClipboard::instance().copy(text);
}

QCoro::Task<bool> QtScreenHost::openLink(QUrl link) { return openUrlExternally(std::move(link)); }

}  // namespace zavro::ui
