// Reading what the platform reports about installed programs: the discovery script's and the
// channels' JSON, desktop entries and bundle information; sorting and paging the result.
#include "app/routing/installed_apps_discovery.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <set>

#include "app/core/json_text.h"
#include "app/routing/routing_errors.h"

namespace zavro {

namespace {

// A present value: the key exists with a non-null value; read in its text form, trimmed.
std::optional<QString> presentText(const Json& map, const char* key) {
    // A JSON null counts as a missing key, so the caller can go on to its next key. An empty
    // string does count as present and comes back as empty text.
    const Json* value = xray_json::find(map, key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return QString::fromStdString(xray_json::textForm(value).value_or("")).trimmed();
}

// Only tests for emptiness; blanks are already gone because presentText trims what it returns.
std::optional<QString> nonBlank(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

// The query has to be lower-cased by the caller, as pageOf does, since only the text is folded
// here. An absent text never matches.
bool containsFolded(const std::optional<QString>& text, const QString& query) {
    return text && text->toLower().contains(query);
}

// Ids that differ only in letter case are one application to sortAndDedupe; the id stored in the
// entry keeps its case.
QString lowerKey(const InstalledApp& app) { return app.id.toLower(); }

bool isImageFile(const QString& name) {
    const QString lower = name.toLower();
    return lower.endsWith(".png") || lower.endsWith(".jpg") || lower.endsWith(".jpeg") ||
           lower.endsWith(".webp");
}

std::optional<QByteArray> readIconFile(const QString& path) {
    QFile file(path);
    // A missing file has size 0 and fails the range test before any open. The upper bound of
    // 1048576 bytes (1 MiB) is also tested first, so a huge image is never read into memory.
    const qint64 size = file.size();
    if (size < 1 || size > 1048576 || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) return std::nullopt;
    return bytes;
}

// Without a dot lastIndexOf gives -1, so mid(0) returns the whole word; "org.mozilla.firefox"
// gives "firefox". baseName works the same way with slashes.
QString afterLastDot(const QString& word) { return word.mid(word.lastIndexOf('.') + 1); }

QString baseName(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

// The first character must be a letter or digit and at most 120 more may follow, so an accepted
// name has 1 to 121 characters. Blanks, slashes and a leading dash are refused.
const QRegularExpression& linuxProgramPattern() {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(R"([A-Za-z0-9][A-Za-z0-9_.+-]{0,120})"));
    return pattern;
}

// The lookup ignores case, but a name that is not in the table is returned with its case
// unchanged.
QString mappedBrowser(const QString& name) {
    static const std::map<QString, QString> browsers{
        {"google-chrome", "chrome"},         {"google-chrome-stable", "chrome"},
        {"google-chrome-beta", "chrome"},    {"google-chrome-unstable", "chrome"},
        {"chromium-browser", "chromium"},    {"brave-browser", "brave"},
        {"brave-browser-stable", "brave"},   {"brave-browser-beta", "brave"},
        {"brave-browser-nightly", "brave"},  {"microsoft-edge", "msedge"},
        {"microsoft-edge-stable", "msedge"}, {"microsoft-edge-beta", "msedge"},
        {"microsoft-edge-dev", "msedge"},
    };
    const auto found = browsers.find(name.toLower());
    return found != browsers.end() ? found->second : name;
}

// Runs a tool to its end within `limit`; none when it cannot start, fails or runs over.
std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments,
                                  Millis limit) {
    // Blocks the calling thread. The limit is applied to the start and then again to the run, so a
    // call can last longer than one limit.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(static_cast<int>(limit.count()))) return std::nullopt;
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        // After the kill, a wait of up to one second lets the process end before the QProcess
        // object is destroyed.
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    // An exit code means something only after a normal exit, so a crash is tested for separately.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

}  // namespace

// --- InstalledApp ------------------------------------------------------------------------------

InstalledApp InstalledApp::fromMap(const Json& map) {
    InstalledApp app;
    // The first key with a non-null value wins, even if that value is blank: {"id": "",
    // "packageName": "a.b"} leaves the id empty, and both list parsers then drop the entry.
    for (const char* key : {"id", "packageName", "bundleId"}) {
        if (const auto value = presentText(map, key)) {
            app.id = *value;
            break;
        }
    }
    for (const char* key : {"name", "appName"}) {
        if (const auto value = presentText(map, key)) {
            app.name = *value;
            break;
        }
    }
    // Runs after the id is settled, so an entry with an id always has something to show and sort
    // by.
    if (app.name.isEmpty()) app.name = app.id;
    app.detail = nonBlank(presentText(map, "detail"));
    app.path = nonBlank(presentText(map, "path"));
    app.iconUrl = nonBlank(presentText(map, "iconUrl"));
    const Json* icon = xray_json::find(map, "iconBase64");
    // Decoding is strict: one bad character leaves iconBytes unset instead of holding a damaged
    // image, and the entry itself stays.
    if (icon != nullptr && icon->is_string()) {
        const QByteArray text = QByteArray::fromStdString(icon->get<std::string>()).trimmed();
        if (!text.isEmpty()) {
            const auto decoded =
                QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) app.iconBytes = *decoded;
        }
    }
    const Json* system = xray_json::find(map, "systemApp");
    // The second key is consulted only when the first is not found. A value that is not a JSON
    // boolean, such as the text "true", counts as false.
    if (system == nullptr) system = xray_json::find(map, "isSystemApp");
    app.systemApp = system != nullptr && system->is_boolean() && system->get<bool>();
    return app;
}

// --- Lists and pages ---------------------------------------------------------------------------

InstalledAppsDiscovery::InstalledAppsDiscovery(InstalledAppsSources sources)
    : m_sources(std::move(sources)) {
    // A folder given by the caller is kept as it is. Otherwise it is built from WINDIR, so D:\Win
    // gives D:\Win\System32, with C:\Windows standing in when the variable is not set.
    if (m_sources.systemFolder.isEmpty()) {
        const QString windir = qEnvironmentVariable("WINDIR", QStringLiteral("C:\\Windows"));
        m_sources.systemFolder = windir + QStringLiteral("\\System32");
    }
}

// The order of the input decides which duplicate survives: the first one is kept whole, and
// nothing is merged in from later ones, not even an icon. Duplicates must go before sorting,
// because sorting would change which one comes first.
std::vector<InstalledApp> InstalledAppsDiscovery::sortAndDedupe(std::vector<InstalledApp> apps) {
    std::vector<InstalledApp> kept;
    std::set<QString> seen;
    for (auto& app : apps)
        if (seen.insert(lowerKey(app)).second) kept.push_back(std::move(app));
    // The sort is stable, so entries of the same group with equal lower-cased names keep their
    // input order and pages do not shuffle between calls on the same list.
    std::stable_sort(kept.begin(), kept.end(), [](const InstalledApp& a, const InstalledApp& b) {
        if (a.systemApp != b.systemApp) return !a.systemApp;
        const QString x = a.name.toLower();
        const QString y = b.name.toLower();
        // Compares UTF-16 code units, not locale rules, so the order does not depend on the
        // machine's language.
        return std::lexicographical_compare(x.utf16(), x.utf16() + x.size(), y.utf16(),
                                            y.utf16() + y.size());
    });
    return kept;
}

InstalledAppsPage InstalledAppsDiscovery::pageOf(const std::vector<InstalledApp>& apps, int page,
                                                 const QString& query) {
    // A blank query keeps every entry. Otherwise a match in the name, the id or the detail is
    // enough; the path is not searched.
    const QString q = query.trimmed().toLower();
    std::vector<InstalledApp> kept;
    for (const auto& app : apps) {
        if (q.isEmpty() || app.name.toLower().contains(q) || app.id.toLower().contains(q) ||
            containsFolded(app.detail, q))
            kept.push_back(app);
    }
    InstalledAppsPage result;
    // Pages count from 1; zero and negative numbers are served, and reported back, as page 1.
    result.page = std::max(page, 1);
    result.total = static_cast<qint64>(kept.size());
    // Widened to 64 bits before multiplying, so a very large page number cannot overflow. With 250
    // matches, page 3 covers 200 up to 250 and holds 50 items; page 4 would start at 300, so it
    // stays empty while total still says 250.
    const qint64 from = static_cast<qint64>(result.page - 1) * kPageSize;
    if (from < result.total) {
        const qint64 to = std::min<qint64>(from + kPageSize, result.total);
        result.items.assign(kept.begin() + from, kept.begin() + to);
    }
    return result;
}

// --- Windows -----------------------------------------------------------------------------------

std::vector<InstalledApp> InstalledAppsDiscovery::parseScriptOutput(int exitCode,
                                                                    const QString& output) {
    std::vector<InstalledApp> apps;
    const QString text = output.trimmed();
    if (exitCode != 0 || text.isEmpty()) return apps;
    const auto json = tryParseJsonText(text.toStdString());
    if (!json) return apps;
    // A lone object is treated as a list of one, which is how PowerShell's ConvertTo-Json writes a
    // single piped item. A bare number or null is wrapped too and then fails the object test
    // below.
    const Json list = json->is_array() ? *json : Json::array({*json});
    for (const auto& element : list) {
        // The exception discards the entries collected so far; parseChannelList skips such an
        // element instead.
        if (!element.is_object()) throw RoutingFormatError("Installed app entry is not an object");
        InstalledApp app = InstalledApp::fromMap(element);
        if (!app.id.isEmpty()) apps.push_back(std::move(app));
    }
    return apps;
}

// --- Linux -------------------------------------------------------------------------------------

std::optional<QString> InstalledAppsDiscovery::home() const {
    // A home that is set but empty does not fall back to the environment; it gives none, which
    // leaves the per-user folders out.
    const QString value = m_sources.home ? *m_sources.home : qEnvironmentVariable("HOME");
    if (value.isEmpty()) return std::nullopt;
    return value;
}

// Plain concatenation, so the path must begin with a slash. An empty root leaves it unchanged.
QString InstalledAppsDiscovery::rooted(const QString& path) const {
    return m_sources.fileSystemRoot + path;
}

QStringList InstalledAppsDiscovery::desktopEntryDirs() const {
    QStringList dirs{rooted("/usr/share/applications"), rooted("/usr/local/share/applications"),
                     rooted("/var/lib/snapd/desktop/applications"),
                     rooted("/var/lib/flatpak/exports/share/applications")};
    // The home folder is used as given, without the root prefix.
    if (const auto h = home()) {
        dirs << *h + "/.local/share/applications"
             << *h + "/.local/share/flatpak/exports/share/applications";
    }
    return dirs;
}

QStringList InstalledAppsDiscovery::iconSearchDirs() const {
    QStringList dirs;
    // Per-user folders come first because linuxIconIndex keeps the first file it meets for a name,
    // which lets a user's icon win over the system's.
    if (const auto h = home())
        dirs << *h + "/.local/share/icons" << *h + "/.local/share/flatpak/exports/share/icons";
    dirs << rooted("/usr/share/pixmaps") << rooted("/usr/share/icons/hicolor")
         << rooted("/usr/share/icons") << rooted("/var/lib/flatpak/exports/share/icons")
         << rooted("/var/lib/snapd/desktop/icons");
    return dirs;
}

std::map<QString, QString> InstalledAppsDiscovery::linuxIconIndex() const {
    std::map<QString, QString> index;
    for (const QString& dir : iconSearchDirs()) {
        if (!QFileInfo(dir).isDir()) continue;
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            if (name.startsWith('.') || !isImageFile(name)) continue;
            // emplace does not overwrite, so the order of iconSearchDirs decides between files
            // with the same key.
            index.emplace(name.left(name.indexOf('.')).toLower(), path);
        }
    }
    return index;
}

// Splits in one pass, with a null quote meaning "outside quotes". The text "/opt/My App/run" --new
// %U, with its quotes, gives the three words /opt/My App/run, --new and %U.
QStringList InstalledAppsDiscovery::splitExecLine(const QString& exec) {
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // A backslash takes the next character literally, inside quotes as well as outside. As the
        // last character it has nothing to escape and is kept as ordinary text.
        if (c == '\\' && i + 1 < exec.size()) {
            word += exec[++i];
            inWord = true;
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            // Quotes do not end a word, so a"b c"d becomes the single word ab cd.
            quote = c;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord && !word.isEmpty()) words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // Emits the last word, which no blank follows; text after an unclosed quote ends up here too.
    if (!word.isEmpty()) words << word;
    return words;
}

// Finds the program behind launchers and wrappers. For env A=1 /usr/bin/google-chrome-stable %U
// the field code is dropped, env and its assignment are skipped, the path is cut to
// google-chrome-stable, and the browser table turns that into chrome.
std::optional<QString> InstalledAppsDiscovery::execCommandName(const QString& exec) {
    QStringList words;
    for (const QString& w : splitExecLine(exec))
        if (!w.startsWith('%')) words << w;
    qsizetype i = 0;
    if (i < words.size() && words[i] == QLatin1String("env")) {
        ++i;
        while (i < words.size() && words[i].contains('=')) ++i;
    }
    while (i < words.size() && words[i].startsWith('-')) ++i;
    // Nothing but wrappers, options or field codes was left; parseDesktopEntry then drops the
    // entry.
    if (i >= words.size()) return std::nullopt;
    const QString command = words[i];
    const QStringList rest = words.mid(i + 1);
    QString name;
    const QString commandBase = baseName(command);
    if (commandBase == QLatin1String("flatpak") && !rest.isEmpty() && rest[0] == "run") {
        const QStringList args = rest.mid(1);
        // An explicit command names the real program, so it goes before the application id. Both
        // spellings are accepted, --command=gimp and --command gimp; the prefix with its equals
        // sign is 10 characters long.
        for (qsizetype k = 0; k < args.size() && name.isEmpty(); ++k) {
            if (args[k].startsWith(QLatin1String("--command=")))
                name = args[k].mid(10);
            else if (args[k] == QLatin1String("--command") && k + 1 < args.size())
                name = args[k + 1];
        }
        // Searches from the end for the application id: run --branch=stable org.gimp.GIMP gives
        // GIMP. Field codes had to be removed earlier, or a trailing %U would be found first.
        if (name.isEmpty()) {
            for (auto it = args.rbegin(); it != args.rend(); ++it) {
                if (!it->startsWith('-')) {
                    name = afterLastDot(*it);
                    break;
                }
            }
        }
    } else if (commandBase == QLatin1String("snap") && !rest.isEmpty() && rest[0] == "run") {
        // Here the first argument that is no option names the program, and what follows belongs to
        // that program. A dotted pkg.tool gives tool.
        for (const QString& arg : rest.mid(1)) {
            if (!arg.startsWith('-')) {
                name = afterLastDot(arg);
                break;
            }
        }
    }
    // Covers plain commands as well as a launcher call that named no program, where the launcher
    // itself is used.
    if (name.isEmpty()) name = command;
    return mappedBrowser(baseName(name));
}

std::optional<InstalledApp> InstalledAppsDiscovery::parseDesktopEntry(
    const QString& filePath, const QString& text, const std::map<QString, QString>& icons) const {
    std::map<QString, QString> values;
    bool inEntry = false;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            // Keys count only inside the main group. Action groups in the same file have their own
            // Name and Exec, which must not be mixed in.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0) continue;
        // Splits at the first equals sign, so Exec=env A=1 prog keeps the value env A=1 prog. The
        // first occurrence of a key wins.
        values.emplace(line.left(eq), line.mid(eq + 1).trimmed());
    }
    auto value = [&](const char* key) -> std::optional<QString> {
        const auto found = values.find(QString::fromLatin1(key));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
    // An entry without a Type is accepted; only a different type is refused.
    if (value("Type") && *value("Type") != QLatin1String("Application")) return std::nullopt;
    // An absent key compares unequal to "true", so entries without these keys stay visible.
    if (value("NoDisplay") == QStringLiteral("true") || value("Hidden") == QStringLiteral("true"))
        return std::nullopt;
    const auto exec = value("Exec");
    if (!exec || exec->isEmpty()) return std::nullopt;
    const auto command = execCommandName(*exec);
    if (!command) return std::nullopt;
    const QString id = baseName(*command).trimmed();
    // The id has to look like a bare program name, so a command with blanks or other unusual
    // characters drops the whole entry.
    if (!linuxProgramPattern().match(id).hasMatch()) return std::nullopt;

    InstalledApp app;
    app.id = id;
    const QString name = value("Name").value_or(QString()).trimmed();
    app.name = name.isEmpty() ? id : name;
    app.detail = id;
    const QString icon = value("Icon").value_or(QString()).trimmed();
    if (!icon.isEmpty()) {
        QString file;
        // A plain icon name is looked up lower-cased in the index, while an absolute path is used
        // directly if it is an existing image file. When neither gives a readable file the entry
        // is kept without an icon.
        if (!icon.startsWith('/')) {
            const auto found = icons.find(icon.toLower());
            if (found != icons.end()) file = found->second;
        } else if (QFileInfo(icon).isFile() && isImageFile(icon)) {
            file = icon;
        }
        if (!file.isEmpty()) app.iconBytes = readIconFile(file);
    }
    const auto h = home();
    // Only entries below the home folder count as the user's own; with no home, every entry is a
    // system one. The added slash keeps /home/ab from matching the home /home/a.
    app.systemApp = !(h && filePath.startsWith(*h + "/"));
    return app;
}

std::vector<InstalledApp> InstalledAppsDiscovery::linuxApps() const {
    // Built once for all entries, since it walks whole icon trees.
    const std::map<QString, QString> icons = linuxIconIndex();
    std::vector<InstalledApp> apps;
    for (const QString& dir : desktopEntryDirs()) {
        if (!QFileInfo(dir).isDir()) continue;
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(QLatin1String(".desktop"))) continue;
            QFile file(path);
            // An unreadable file is skipped without affecting the others. The same program may be
            // found in several folders, and duplicates are left in the result.
            if (!file.open(QIODevice::ReadOnly)) continue;
            if (auto app = parseDesktopEntry(path, QString::fromUtf8(file.readAll()), icons))
                apps.push_back(std::move(*app));
        }
    }
    return apps;
}

// --- macOS and Android -------------------------------------------------------------------------

std::vector<InstalledApp> InstalledAppsDiscovery::parseChannelList(const Json& result) {
    std::vector<InstalledApp> apps;
    if (!result.is_array()) return apps;
    for (const auto& element : result) {
        // Elements that are no objects or have no id are passed over, so one bad entry does not
        // cost the whole list.
        if (!element.is_object()) continue;
        InstalledApp app = InstalledApp::fromMap(element);
        if (!app.id.isEmpty()) apps.push_back(std::move(app));
    }
    return apps;
}

void InstalledAppsDiscovery::scanAppFolder(const QString& folder,
                                           std::vector<InstalledApp>& apps) const {
    // Leaving out symbolic links keeps the recursion from running in circles through a link to a
    // parent folder.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        // A bundle is itself a folder, but it is read and not entered, so helper applications
        // inside it are not listed. Any other folder is searched to its full depth.
        if (entry.fileName().endsWith(QLatin1String(".app"))) {
            if (auto app = readBundleInfo(entry.filePath())) apps.push_back(std::move(*app));
        } else {
            scanAppFolder(entry.filePath(), apps);
        }
    }
}

std::vector<InstalledApp> InstalledAppsDiscovery::macosAppFolders() const {
    QStringList folders{rooted("/Applications"), rooted("/System/Applications"),
                        rooted("/System/Library/CoreServices/Applications")};
    if (const auto h = home()) folders << *h + "/Applications";
    std::vector<InstalledApp> apps;
    for (const QString& folder : folders)
        if (QFileInfo(folder).isDir()) scanAppFolder(folder, apps);
    return apps;
}

std::vector<InstalledApp> InstalledAppsDiscovery::spotlightApps() const {
    std::vector<InstalledApp> apps;
    const auto output =
        runTool(rooted("/usr/bin/mdfind"),
                {QStringLiteral("kMDItemContentTypeTree == \"com.apple.application-bundle\"")},
                m_sources.scriptLimit);
    // A failed or empty search gives an empty list, not an error.
    if (!output || output->trimmed().isEmpty()) return apps;
    int taken = 0;
    for (const QString& raw : QString::fromUtf8(*output).split('\n')) {
        const QString line = raw.trimmed();
        if (!line.endsWith(QLatin1String(".app"))) continue;
        // The cap counts bundle paths, not successful reads, because each one may start a plutil
        // process and wait for it. At most 500 are tried.
        if (++taken > 500) break;
        if (auto app = readBundleInfo(line)) apps.push_back(std::move(*app));
    }
    return apps;
}

std::optional<InstalledApp> InstalledAppsDiscovery::readBundleInfo(
    const QString& bundlePath) const {
    const QString plist = bundlePath + QStringLiteral("/Contents/Info.plist");
    // Tested first so that no process is started for a folder without the file.
    if (!QFileInfo(plist).isFile()) return std::nullopt;
    // Property lists may be binary or XML, so plutil turns them into JSON. The "-o -" pair sends
    // the result to standard output; without it plutil would overwrite the application's own file.
    const auto output = runTool(rooted("/usr/bin/plutil"),
                                {QStringLiteral("-convert"), QStringLiteral("json"),
                                 QStringLiteral("-o"), QStringLiteral("-"), plist},
                                m_sources.scriptLimit);
    if (!output || output->trimmed().isEmpty()) return std::nullopt;
    const auto json = tryParseJsonText(output->toStdString());
    if (!json || !json->is_object()) return std::nullopt;
    const QString id = presentText(*json, "CFBundleIdentifier").value_or(QString());
    static const QStringList ownIds{QStringLiteral("com.zavro.vpn"),
                                    QStringLiteral("com.zavro.vpn.macos")};
    // The comparison is exact and case-sensitive. A bundle without an identifier is dropped too,
    // since the id is what entries are told apart by.
    if (id.isEmpty() || ownIds.contains(id)) return std::nullopt;
    InstalledApp app;
    app.id = id;
    // Blank names count as missing at both steps. The last resort is the folder name without its
    // final suffix: "My Tool 2.1.app" gives "My Tool 2.1".
    app.name = nonBlank(presentText(*json, "CFBundleDisplayName"))
                   .value_or(nonBlank(presentText(*json, "CFBundleName"))
                                 .value_or(QFileInfo(bundlePath).completeBaseName()));
    if (app.name.isEmpty()) app.name = id;
    app.detail = id;
    app.path = bundlePath;
    app.systemApp = bundlePath.startsWith(QLatin1String("/System/"));
    return app;
}

}  // namespace zavro
