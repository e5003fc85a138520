// What the platform reports about installed programs: the Windows discovery script's JSON, the
// channels' app lists and Linux desktop entries; then the sorted, deduplicated list and its pages.
#include <cstdint>
#include <set>

#include "app/core/json_text.h"
#include "app/routing/installed_apps_discovery.h"
#include "app/routing/routing_errors.h"

using namespace zavro;

namespace {

void checkList(std::vector<InstalledApp> apps) {
    for (const InstalledApp& app : apps)
        if (app.id.isEmpty()) __builtin_trap();
    const std::vector<InstalledApp> sorted = InstalledAppsDiscovery::sortAndDedupe(std::move(apps));
    std::set<QString> ids;
    bool systemSeen = false;
    for (const InstalledApp& app : sorted) {
        if (!ids.insert(app.id.toLower()).second) __builtin_trap();
        if (systemSeen && !app.systemApp) __builtin_trap();
        systemSeen = systemSeen || app.systemApp;
    }
    for (const auto& [page, query] : {std::pair{1, QString()}, std::pair{2, QStringLiteral("e")}}) {
        const InstalledAppsPage found = InstalledAppsDiscovery::pageOf(sorted, page, query);
        if (found.items.size() > size_t(InstalledAppsDiscovery::kPageSize)) __builtin_trap();
        if (found.total > qint64(sorted.size())) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        checkList(InstalledAppsDiscovery::parseScriptOutput(0, QString::fromLocal8Bit(bytes)));
    } catch (const RoutingFormatError&) {
    }
    if (const auto json = tryParseJsonText(std::string_view(bytes.constData(), size)))
        checkList(InstalledAppsDiscovery::parseChannelList(*json));

    // Desktop entries: a root and home that do not exist, so only absolute icon paths are read.
    static const InstalledAppsDiscovery linux(
        InstalledAppsSources{.fileSystemRoot = QStringLiteral("/nonexistent-fuzz-root"),
                             .home = QStringLiteral("/nonexistent-fuzz-home")});
    static const std::map<QString, QString> icons;
    if (const auto app =
            linux.parseDesktopEntry(QStringLiteral("/usr/share/applications/fuzz.desktop"),
                                    QString::fromUtf8(bytes), icons)) {
        if (app->id.isEmpty() || app->name.isEmpty()) __builtin_trap();
    }
    return 0;
}
