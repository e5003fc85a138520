/*
 * Runs the picker's searches, page loads and icon batches as coroutines that update the public
 * fields and call rebuild. A search takes a new requestGeneration, and results are applied only if
 * the number noted before the await is still current. Each coroutine also copies the shared alive
 * flag before suspending and tests it before touching members, since the object may be gone by
 * then.
 */
#include "app/vpn/app_picker_state.h"

#include <set>

#include "app/core/async_kit.h"

namespace zavro {

namespace {

// The product is computed in 64 bits to avoid int overflow. Page 2 of 50 with a total of 100 gives
// 100 < 100, so nothing more follows.
bool hasMoreAfter(const InstalledAppsPage& page) {
    return static_cast<qint64>(page.page) * page.pageSize < page.total;
}

}  // namespace

AppPickerState::AppPickerState(AppPickerSources sources, const InstalledAppsPage& firstPage)
    : items(firstPage.items),
      page(firstPage.page),
      hasMore(hasMoreAfter(firstPage)),
      total(firstPage.total),
      m_sources(std::move(sources)) {}

AppPickerState::~AppPickerState() {
    dispose();
    *m_alive = false;
}

void AppPickerState::toggle(const QString& id) {
    if (selectedIds.contains(id))
        selectedIds.removeAll(id);
    else
        selectedIds << id;
}

void AppPickerState::setQuery(QString text) {
    query = text;
    if (!m_debounce) m_debounce = m_sources.timers->createTimer();
    m_debounce->start(m_sources.searchDebounce, false, [this, text] { runDetached(search(text)); });
}

void AppPickerState::dispose() {
    if (m_debounce) m_debounce->stop();
    m_mounted = false;
}

void AppPickerState::takePage(const InstalledAppsPage& result) {
    page = result.page;
    hasMore = hasMoreAfter(result);
    total = result.total;
}

QCoro::Task<void> AppPickerState::search(QString text) {
    const auto alive = m_alive;
    // Raised before the await, which makes any search or next page already under way stale.
    const int generation = ++requestGeneration;
    searching = true;
    m_sources.rebuild();
    std::optional<InstalledAppsPage> result;
    try {
        result = co_await m_sources.fetchPage(1, text);
    } catch (...) {
    }
    // A superseded search leaves the searching flag alone, because the newer one still owns it.
    if (!*alive || !m_mounted || requestGeneration != generation) co_return;
    searching = false;
    // After a failed fetch the previous items and page stay.
    if (result) {
        items = result->items;
        takePage(*result);
        reloadIcons();
    }
    m_sources.rebuild();
}

QCoro::Task<void> AppPickerState::reload() {
    if (searching) co_return;
    co_await search(query);
}

QCoro::Task<void> AppPickerState::loadNextPage() {
    if (!hasMore || loadingMore || searching) co_return;
    const auto alive = m_alive;
    // Only noted, not raised: loading a page must not cancel a search.
    const int generation = requestGeneration;
    loadingMore = true;
    m_sources.rebuild();
    std::optional<InstalledAppsPage> result;
    try {
        result = co_await m_sources.fetchPage(page + 1, query);
    } catch (...) {
    }
    if (!*alive) co_return;
    // Cleared before the generation check, since the search that made this page stale does not
    // reset it and later pages would stay blocked.
    loadingMore = false;
    if (!m_mounted || requestGeneration != generation) co_return;
    if (result) {
        // Ids are compared without case: if "Abc" is listed, an incoming "abc" is skipped.
        std::set<QString> keys;
        for (const auto& app : items) keys.insert(app.id.toLower());
        for (const auto& app : result->items)
            if (keys.insert(app.id.toLower()).second) items.push_back(app);
        takePage(*result);
        reloadIcons();
    }
    m_sources.rebuild();
}

// The coroutine gets its own copy of items, so the list may change meanwhile; the raised number
// stops an older run at the end of its current batch.
void AppPickerState::reloadIcons() { runDetached(loadIconsInBatches(items, ++iconGeneration)); }

QCoro::Task<void> AppPickerState::loadIconsInBatches(std::vector<InstalledApp> apps,
                                                     int generation) {
    const auto alive = m_alive;
    for (std::size_t offset = 0; offset < apps.size(); offset += kIconBatch) {
        // With 14 apps the batches cover indexes 0-5, 6-11 and 12-13. A batch's tasks are all
        // created before the first is awaited, so their loads can overlap.
        std::vector<QCoro::Task<std::optional<QByteArray>>> loads;
        const std::size_t end = std::min(apps.size(), offset + kIconBatch);
        for (std::size_t i = offset; i < end; ++i) loads.push_back(m_sources.loadIcon(apps[i]));
        for (auto& load : loads) {
            try {
                co_await std::move(load);
            } catch (...) {
                // An icon that fails to load stays absent.
            }
        }
        if (!*alive || !m_mounted || iconGeneration != generation) co_return;
        m_sources.rebuild();
    }
}

}  // namespace zavro
