#pragma once

// The data side of the app picker sheet: search, reload, the next page and the icon loads in
// batches of six. A later search wins; a search drops a next page still on its way.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/async_kit.h"
#include "app/routing/installed_apps_discovery.h"

namespace zavro {

struct AppPickerSources {
    std::function<QCoro::Task<InstalledAppsPage>(int page, QString query)> fetchPage;
    std::function<QCoro::Task<std::optional<QByteArray>>(InstalledApp app)> loadIcon;
    // Shows the present fields.
    std::function<void()> rebuild;
    // The search runs this long after the last change of the query.
    TimerFactory* timers = &systemTimers();
    Millis searchDebounce{320};
};

class AppPickerState {
public:
    static constexpr int kIconBatch = 6;

    AppPickerState(AppPickerSources sources, const InstalledAppsPage& firstPage);
    ~AppPickerState();

    QCoro::Task<void> search(QString query);
    QCoro::Task<void> reload();
    QCoro::Task<void> loadNextPage();
    void reloadIcons();
    QCoro::Task<void> loadIconsInBatches(std::vector<InstalledApp> apps, int generation);

    // Ticks an id (at the end) or unticks it.
    void toggle(const QString& id);
    // The search field's text: searched once it has rested for the debounce time.
    void setQuery(QString text);
    QCoro::Task<std::optional<QByteArray>> iconFor(InstalledApp app) {
        return m_sources.loadIcon(std::move(app));
    }
    // The sheet is gone: the pending search is dropped, results that arrive later too.
    void dispose();
    void unmount() { m_mounted = false; }
    bool mounted() const { return m_mounted; }

    QString query;
    QStringList selectedIds;
    std::vector<InstalledApp> items;
    int page = 1;
    bool hasMore = false;
    qint64 total = 0;
    bool searching = false;
    bool loadingMore = false;
    int requestGeneration = 0;
    int iconGeneration = 0;

private:
    void takePage(const InstalledAppsPage& result);

    AppPickerSources m_sources;
    std::unique_ptr<Timer> m_debounce;
    bool m_mounted = true;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zavro
