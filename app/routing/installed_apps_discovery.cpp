/*
 * Finds the applications a user can pick for split tunnelling, with a different source for each
 * platform. On Windows two PowerShell scripts report Start menu shortcuts and running processes as
 * JSON; macOS and Android ask a method channel, and iOS takes entries from the service catalogue.
 * Apart from the catalogue, raw results pass through sortAndDedupe before they are returned or cut
 * into pages. The channels, the catalogue, the system folder and the script time limit all come
 * from m_sources.
 */
#include "app/routing/installed_apps_discovery.h"

#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include <set>

#include "app/core/method_channel.h"
#include "app/core/windows_path.h"
#include "app/routing/routing_errors.h"
#include "app/routing/service_routing_catalog.h"

namespace zavro {

// --- Lists and pages ---------------------------------------------------------------------------

InstalledAppsDiscovery& InstalledAppsDiscovery::instance() {
    // Allocated and not deleted, so no destructor runs at exit and a task still holding `this`
    // does not lose its object during shutdown.
    static const auto discovery = new InstalledAppsDiscovery();
    return *discovery;
}

QCoro::Task<std::vector<InstalledApp>> InstalledAppsDiscovery::listInstalledApps(
    AppBypassPlatform platform) {
    std::vector<InstalledApp> raw;
    switch (platform) {
        case AppBypassPlatform::ios: {
            // Just the first catalogue page is returned, in catalogue order; repeats within it
            // were already dropped, so sortAndDedupe is skipped.
            const InstalledAppsPage first = co_await catalogAppsPage(1, QString());
            co_return first.items;
        }
        case AppBypassPlatform::windows:
            raw = co_await windowsApps();
            break;
        case AppBypassPlatform::linux:
            raw = linuxApps();
            break;
        case AppBypassPlatform::macos:
            raw = co_await macosApps();
            break;
        case AppBypassPlatform::android:
            raw = co_await platformChannelApps();
            break;
    }
    co_return sortAndDedupe(std::move(raw));
}

QCoro::Task<InstalledAppsPage> InstalledAppsDiscovery::page(AppBypassPlatform platform, int page,
                                                            QString query) {
    // The catalogue does its own searching and paging. For the other platforms the full list is
    // gathered on each call and then cut, so on Windows every page request runs both scripts
    // again.
    if (platform == AppBypassPlatform::ios) co_return co_await catalogAppsPage(page, query);
    const std::vector<InstalledApp> apps = co_await listInstalledApps(platform);
    co_return pageOf(apps, page, query);
}

QCoro::Task<std::optional<QByteArray>> InstalledAppsDiscovery::loadIcon(InstalledApp app) {
    co_return app.iconBytes;
}

QCoro::Task<InstalledAppsPage> InstalledAppsDiscovery::catalogAppsPage(int page, QString query) {
    ServiceRoutingCatalog& catalog =
        m_sources.catalog ? *m_sources.catalog : ServiceRoutingCatalog::instance();
    const ServiceCatalogPage found = co_await catalog.search(page, query);
    InstalledAppsPage result;
    std::set<QString> seen;
    for (const auto& item : found.items) {
        // `seen` starts empty on each call, so repeats are dropped within one page, not across
        // pages. Ids that differ only in case count as the same.
        if (!seen.insert(item.id.toLower()).second) continue;
        InstalledApp app;
        app.id = item.id;
        app.name = item.name;
        app.detail = item.id;
        app.iconUrl = item.iconUrl;
        result.items.push_back(std::move(app));
    }
    // Taken over from the catalogue unchanged, so `items` can hold fewer entries than these
    // numbers suggest once repeats are dropped.
    result.page = found.page;
    result.pageSize = found.pageSize;
    result.total = found.total;
    co_return result;
}

// --- Windows -----------------------------------------------------------------------------------

QString InstalledAppsDiscovery::powershellPath() const {
    return m_sources.systemFolder + QStringLiteral("\\WindowsPowerShell\\v1.0\\powershell.exe");
}

// A name comes from the file description, then the product name, then the bare file name. If it is
// still the bare name and the path lies under steamapps\common, the game's folder is used:
// "D:\steamapps\common\Foo\bin\game.exe" without version details becomes "Foo". Sorting by unique
// id leaves one row for a program running as several processes. Processes without a readable path
// are filtered out.
const QString& InstalledAppsDiscovery::runningProcessScript() {
    static const QString script = QStringLiteral(R"PS($ErrorActionPreference = 'SilentlyContinue'
$windir = "$env:WINDIR".ToLowerInvariant()
$items = Get-CimInstance Win32_Process | Where-Object { $_.ExecutablePath -and $_.ExecutablePath.ToLowerInvariant().EndsWith('.exe') } | ForEach-Object {
  $target = $_.ExecutablePath
  $bare = [System.IO.Path]::GetFileNameWithoutExtension($target)
  $name = $bare
  try {
    $info = (Get-Item -LiteralPath $target).VersionInfo
    if ($info.FileDescription) { $name = $info.FileDescription.Trim() } elseif ($info.ProductName) { $name = $info.ProductName.Trim() }
  } catch { $name = $bare }
  if ($name -eq $bare -and $target -match '\\steamapps\\common\\([^\\]+)\\') { $name = $Matches[1] }
  [PSCustomObject]@{ id = $target; name = $name; detail = $target; path = $target; systemApp = $target.ToLowerInvariant().StartsWith($windir) }
}
$items | Sort-Object id -Unique | ConvertTo-Json -Compress)PS");
    return script;
}

// Resolves each shortcut in the user's and the shared Programs folders and keeps those that lead
// to an .exe. The icon is drawn to a 32×32 PNG and sent as base64, since JSON cannot carry raw
// bytes; if that fails the icon is null and the app is still listed. Uniqueness goes by name here,
// by id in the process script. A single row makes ConvertTo-Json print an object instead of an
// array, so the parser can meet either.
const QString& InstalledAppsDiscovery::startMenuScript() {
    static const QString script = QStringLiteral(R"PS($ErrorActionPreference = 'SilentlyContinue'
$windir = "$env:WINDIR".ToLowerInvariant()
$paths = @([Environment]::GetFolderPath('Programs'), [Environment]::GetFolderPath('CommonPrograms')) | Where-Object { $_ -and (Test-Path -LiteralPath $_) }
$shell = New-Object -ComObject WScript.Shell
Add-Type -AssemblyName System.Drawing
$items = foreach ($path in $paths) {
  Get-ChildItem -Path $path -Filter *.lnk -Recurse | ForEach-Object {
    $target = $shell.CreateShortcut($_.FullName).TargetPath
    if ($target -and $target.ToLowerInvariant().EndsWith('.exe')) {
      $icon = $null
      try {
        $associated = [System.Drawing.Icon]::ExtractAssociatedIcon($target)
        if ($associated) {
          $bitmap = New-Object System.Drawing.Bitmap 32, 32
          $graphics = [System.Drawing.Graphics]::FromImage($bitmap)
          $graphics.Clear([System.Drawing.Color]::Transparent)
          $graphics.DrawIcon($associated, 0, 0)
          $graphics.Dispose()
          $stream = New-Object System.IO.MemoryStream
          $bitmap.Save($stream, [System.Drawing.Imaging.ImageFormat]::Png)
          $icon = [Convert]::ToBase64String($stream.ToArray())
        }
      } catch { $icon = $null }
      [PSCustomObject]@{ id = $target; name = $_.BaseName; detail = $target; path = $target; iconBase64 = $icon; systemApp = $target.ToLowerInvariant().StartsWith($windir) }
    }
  }
}
$items | Sort-Object name -Unique | ConvertTo-Json -Compress)PS");
    return script;
}

// The scripts run one after the other, so the worst case takes about two time limits. Start menu
// entries, which can carry icons, stand before the running ones, which carry none.
QCoro::Task<std::vector<InstalledApp>> InstalledAppsDiscovery::windowsApps() {
    std::vector<InstalledApp> apps = co_await startMenuApps();
    std::vector<InstalledApp> running = co_await runningProcessApps();
    apps.insert(apps.end(), running.begin(), running.end());
    co_return apps;
}

QCoro::Task<std::vector<InstalledApp>> InstalledAppsDiscovery::startMenuApps() {
    return runDiscoveryScript(startMenuScript());
}

QCoro::Task<std::vector<InstalledApp>> InstalledAppsDiscovery::runningProcessApps() {
    return runDiscoveryScript(runningProcessScript());
}

// A script that does not start or runs past the limit gives an empty list, so the other source's
// results still count. `script` is taken by value because the coroutine needs it after its caller
// may have moved on.
QCoro::Task<std::vector<InstalledApp>> InstalledAppsDiscovery::runDiscoveryScript(QString script) {
    // By full path: a bare name would run whatever comes first on the search path.
    const QString program = fromWindowsPath(powershellPath());
    QProcess process;
    process.setProgram(program);
    // -NoProfile keeps the user's profile from printing text into output that is parsed as JSON.
    // The script travels as one argument, leaving the quoting of its line breaks and quotes to
    // QProcess.
    process.setArguments({QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                          QStringLiteral("Bypass"), QStringLiteral("-Command"), script});
    const bool started = !program.isEmpty() && co_await qCoro(process).start();
    if (!started) co_return std::vector<InstalledApp>{};
    const bool finished = co_await qCoro(process).waitForFinished(m_sources.scriptLimit);
    if (!finished) {
        process.kill();
        // Gives the killed process up to two seconds to end, because destroying a QProcess that is
        // still running blocks and warns.
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(2000));
        co_return std::vector<InstalledApp>{};
    }
    // After a crash exitCode() means nothing, so -1 stands in and the parser is not handed a false
    // 0.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    co_return parseScriptOutput(exitCode, output);
}

// --- macOS and Android -------------------------------------------------------------------------

QCoro::Task<std::vector<InstalledApp>> InstalledAppsDiscovery::macosApps() {
    if (m_sources.macosChannel != nullptr) {
        std::optional<ChannelAnswer> answer;
        try {
            auto call =
                m_sources.macosChannel->call("listInstalledApps", Json{{"includeIcons", false}});
            // Waits three seconds at most. A timeout is swallowed and leaves `answer` unset, which
            // leads on to the folder scan; other exceptions still reach the caller.
            answer = co_await withTimeout(std::move(call), Millis(3000));
        } catch (const TimeoutException&) {
        }
        if (answer && answer->isSuccess()) {
            std::vector<InstalledApp> apps = parseChannelList(answer->value);
            if (!apps.empty()) co_return apps;
        }
    }
    std::vector<InstalledApp> apps = macosAppFolders();
    if (!apps.empty()) co_return apps;
    co_return spotlightApps();
}

QCoro::Task<std::vector<InstalledApp>> InstalledAppsDiscovery::platformChannelApps() {
    // Unlike on macOS there is no second source to turn to, so a missing channel is an error and
    // not an empty list.
    if (m_sources.platformChannel == nullptr)
        throw RoutingStateError("No handler for listInstalledApps on zavro_vpn/platform");
    auto call = m_sources.platformChannel->invoke("listInstalledApps");
    const ChannelValue result = co_await std::move(call);
    co_return parseChannelList(result);
}

}  // namespace zavro
