/*
 * Answers paged service searches from a backend call, with a fixed built-in list to fall back on.
 * A search runs the injected call, drops entries that are inactive or have no id, and maps the
 * rest to catalog items. An exception on the way, or an empty catalog for a blank query, leads to
 * the built-in page instead, which is made by filtering the built-in items and cutting out one
 * page. The built-in lists are made once and shared; a catalog object holds just its search call.
 */
#include "app/routing/service_routing_catalog.h"

#include <QStringList>

#include "app/api/user_manager_calls.h"

namespace zavro {

namespace {

// One service of the built-in list; its domains stay here, the catalog items do not carry them.
struct BuiltInCatalogEntry {
    const char* id;
    const char* name;
    const char* category;
    const char* iconUrl;  // null: no artwork address known
    QStringList domains;
};

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::vector<BuiltInCatalogEntry>& builtInEntries() {
    static const std::vector<BuiltInCatalogEntry> entries{
        {"ph.telegra.Telegraph",
         "Telegram",
         "messaging",
         nullptr,
         {"telegram.org", "t.me", "telegram.me"}},
        {"com.google.ios.youtube",
         "YouTube",
         "video",
         nullptr,
         {"youtube.com", "youtu.be", "googlevideo.com", "ytimg.com"}},
        {"com.hammerandchisel.discord",
         "Discord",
         "messaging",
         nullptr,
         {"discord.com", "discord.gg", "discordapp.com", "discordapp.net"}},
        {"com.valvesoftware.Steam",
         "Steam",
         "games",
         nullptr,
         {"steampowered.com", "steamcommunity.com", "steamstatic.com"}},
        {"com.roblox.robloxmobile", "Roblox", "games", nullptr, {"roblox.com", "rbxcdn.com"}},
        {"net.whatsapp.WhatsApp",
         "WhatsApp",
         "messaging",
         nullptr,
         {"whatsapp.com", "whatsapp.net", "wa.me"}},
        {"com.burbn.instagram",
         "Instagram",
         "social",
         nullptr,
         {"instagram.com", "cdninstagram.com"}},
        {"com.zhiliaoapp.musically",
         "TikTok",
         "video",
         nullptr,
         {"tiktok.com", "tiktokcdn.com", "tiktokv.com"}},
        {"com.spotify.client", "Spotify", "music", nullptr, {"spotify.com", "scdn.co"}},
        {"com.netflix.Netflix", "Netflix", "video", nullptr, {"netflix.com", "nflxvideo.net"}},
        {"com.openai.chat", "ChatGPT", "productivity", nullptr, {"openai.com", "chatgpt.com"}},
        {"tv.twitch", "Twitch", "video", nullptr, {"twitch.tv", "ttvnw.net"}},
    };
    return entries;
}

ServiceCatalogPage pageOf(const std::vector<ServiceCatalogItem>& items, int page) {
    ServiceCatalogPage result;
    result.page = page;
    result.pageSize = ServiceRoutingCatalog::kPageSize;
    result.total = static_cast<qint64>(items.size());
    // Pages count from 1: page 1 starts at 0, page 3 at 200. Widening to 64 bits before
    // multiplying keeps a huge page number from overflowing int.
    const qint64 from = static_cast<qint64>(page) * ServiceRoutingCatalog::kPageSize -
                        ServiceRoutingCatalog::kPageSize;
    // Page 0 gives -100 and ends here, as does a page past the end. The result then has no items
    // but still carries the full total: with 12 items, page 2 starts at 100 and is empty with
    // total 12.
    if (from < 0 || from >= result.total) return result;
    const qint64 to = std::min<qint64>(from + ServiceRoutingCatalog::kPageSize, result.total);
    result.items.assign(items.begin() + from, items.begin() + to);
    return result;
}

QString trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

}  // namespace

// The lambda keeps a reference to `api`, so the client must outlive this catalog.
ServiceRoutingCatalog::ServiceRoutingCatalog(UserManagerApi& api)
    : m_search([&api](qint64 page, QString query) {
          return UserManagerCalls(api).searchServiceRoutingCatalog(page, std::move(query));
      }) {}

ServiceRoutingCatalog::ServiceRoutingCatalog(SearchCall search) : m_search(std::move(search)) {}

ServiceRoutingCatalog& ServiceRoutingCatalog::instance() {
    // Never deleted, so no destructor runs at exit and the reference stays usable until the
    // process ends.
    static ServiceRoutingCatalog* catalog = new ServiceRoutingCatalog(UserManagerApi::instance());
    return *catalog;
}

const std::vector<ServiceCatalogItem>& ServiceRoutingCatalog::builtInItems() {
    static const std::vector<ServiceCatalogItem> items = [] {
        std::vector<ServiceCatalogItem> made;
        for (const auto& entry : builtInEntries()) {
            made.push_back({QString::fromLatin1(entry.id), QString::fromUtf8(entry.name),
                            QString::fromLatin1(entry.category),
                            entry.iconUrl
                                ? std::optional<QString>(QString::fromLatin1(entry.iconUrl))
                                : std::nullopt});
        }
        return made;
    }();
    return items;
}

std::vector<ServiceCatalogItem> ServiceRoutingCatalog::filterBuiltIn(const QString& query) {
    // Both sides are lower-cased before the comparison, so "STEAM" finds "Steam".
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return builtInItems();
    std::vector<ServiceCatalogItem> found;
    for (const auto& item : builtInItems()) {
        if (item.name.toLower().contains(q) || item.id.toLower().contains(q) ||
            item.category.toLower().contains(q))
            found.push_back(item);
    }
    return found;
}

ServiceCatalogPage ServiceRoutingCatalog::builtInPage(int page, const QString& query) {
    return pageOf(filterBuiltIn(query), page);
}

QCoro::Task<ServiceCatalogPage> ServiceRoutingCatalog::search(int page, QString query) {
    // Zero and negative pages become 1, for the backend and the built-in page alike.
    const int asked = std::max(page, 1);
    try {
        // Making the call stands inside the try as well, so an exception thrown before the first
        // suspension also ends in the fallback. `query` is passed on as a copy, because it is
        // still needed after the await.
        auto call = m_search(asked, query);
        const usermanager::SearchServiceRoutingCatalogResponse response = co_await std::move(call);
        ServiceCatalogPage result;
        for (const auto& entry : response.entries()) {
            const QString id = trimmed(entry.bundle_id());
            // Skipped entries do not lower the total, which stays the backend's own count.
            if (!entry.active() || id.isEmpty()) continue;
            const QString name = trimmed(entry.display_name());
            const QString url = entry.has_icon() ? trimmed(entry.icon().url()) : QString();
            result.items.push_back({id, name.isEmpty() ? id : name, trimmed(entry.category()),
                                    url.isEmpty() ? std::nullopt : std::optional<QString>(url)});
        }
        // Only a blank query with a zero total counts as an empty catalog. A search without hits,
        // or a page past the end, keeps the backend's empty answer, so built-in services do not
        // show up as false matches.
        if (result.items.empty() && query.trimmed().isEmpty() && response.total() == 0)
            co_return builtInPage(asked, query);
        // An unset protobuf number reads as 0, so 0 is replaced by the page asked for and the
        // default size.
        result.page = response.page() != 0 ? static_cast<int>(response.page()) : asked;
        result.pageSize =
            response.page_size() != 0 ? static_cast<int>(response.page_size()) : kPageSize;
        result.total = static_cast<qint64>(response.total());
        co_return result;
    } catch (...) {
    }
    co_return builtInPage(asked, query);
}

}  // namespace zavro
