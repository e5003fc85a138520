#pragma once

// The applications a user can pick for per-application routing: found per platform, cleaned,
// sorted and handed out in pages of 100 with a search filter.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/core/async_kit.h"
#include "app/routing/app_routing_policy.h"
#include "app/routing/xray_json.h"

namespace zavro {

class MethodChannel;
class ServiceRoutingCatalog;

struct InstalledApp {
    QString id;  // the full executable path on Windows
    QString name;
    std::optional<QString> detail;
    std::optional<QString> path;
    std::optional<QString> iconUrl;
    std::optional<QByteArray> iconBytes;
    bool systemApp = false;

    // "id"/"packageName"/"bundleId", "name"/"appName", "detail", "path", "iconUrl",
    // "iconBase64", "systemApp"/"isSystemApp"; values read in their text form, trimmed.
    static InstalledApp fromMap(const Json& map);
    bool operator==(const InstalledApp&) const = default;
};

struct InstalledAppsPage {
    std::vector<InstalledApp> items;
    int page = 1;
    int pageSize = 100;
    qint64 total = 0;
};

// Where discovery looks. Every default is the machine's own; tests point them elsewhere.
struct InstalledAppsSources {
    // Windows form of the system folder; powershell.exe is started from below it, by full path.
    QString systemFolder;
    // A discovery script that has not finished by then is ended and counts as failed.
    Millis scriptLimit{30000};
    // Prefix of the Linux and macOS folders ("/usr/share/applications" and so on).
    QString fileSystemRoot;
    // The HOME folder; none: the environment's.
    std::optional<QString> home;
    // The macOS and Android channels; null: no handler.
    MethodChannel* macosChannel = nullptr;
    MethodChannel* platformChannel = nullptr;
    // Null: the process-wide catalog.
    ServiceRoutingCatalog* catalog = nullptr;
};

class InstalledAppsDiscovery {
public:
    static constexpr int kPageSize = 100;

    explicit InstalledAppsDiscovery(InstalledAppsSources sources = {});
    static InstalledAppsDiscovery& instance();

    QCoro::Task<std::vector<InstalledApp>> listInstalledApps(AppBypassPlatform platform);
    QCoro::Task<InstalledAppsPage> page(AppBypassPlatform platform, int page = 1,
                                        QString query = {});
    QCoro::Task<std::optional<QByteArray>> loadIcon(InstalledApp app);
    QCoro::Task<InstalledAppsPage> catalogAppsPage(int page, QString query);

    // First per lower-cased id; user programs before system ones, each by lower-cased name.
    static std::vector<InstalledApp> sortAndDedupe(std::vector<InstalledApp> apps);
    static InstalledAppsPage pageOf(const std::vector<InstalledApp>& apps, int page,
                                    const QString& query);

    // Windows.
    QCoro::Task<std::vector<InstalledApp>> windowsApps();
    QCoro::Task<std::vector<InstalledApp>> startMenuApps();
    QCoro::Task<std::vector<InstalledApp>> runningProcessApps();
    // Failed runs, blank output and malformed JSON give no apps; an element that is no object
    // throws RoutingFormatError.
    static std::vector<InstalledApp> parseScriptOutput(int exitCode, const QString& output);
    QString powershellPath() const;
    static const QString& startMenuScript();
    static const QString& runningProcessScript();

    // Linux.
    std::vector<InstalledApp> linuxApps() const;
    QStringList desktopEntryDirs() const;
    QStringList iconSearchDirs() const;
    std::map<QString, QString> linuxIconIndex() const;
    std::optional<InstalledApp> parseDesktopEntry(const QString& filePath, const QString& text,
                                                  const std::map<QString, QString>& icons) const;
    static std::optional<QString> execCommandName(const QString& exec);
    static QStringList splitExecLine(const QString& exec);

    // macOS and Android.
    QCoro::Task<std::vector<InstalledApp>> macosApps();
    std::vector<InstalledApp> macosAppFolders() const;
    std::vector<InstalledApp> spotlightApps() const;
    std::optional<InstalledApp> readBundleInfo(const QString& bundlePath) const;
    QCoro::Task<std::vector<InstalledApp>> platformChannelApps();
    static std::vector<InstalledApp> parseChannelList(const Json& result);

private:
    QCoro::Task<std::vector<InstalledApp>> runDiscoveryScript(QString script);
    std::optional<QString> home() const;
    QString rooted(const QString& path) const;
    void scanAppFolder(const QString& folder, std::vector<InstalledApp>& apps) const;

    InstalledAppsSources m_sources;
};

}  // namespace zavro
