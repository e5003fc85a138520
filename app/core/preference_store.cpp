/*
 * Keeps preferences in memory and mirrors them to a JSON file through a single worker thread. A
 * first request goes through instance to load, which reads and parses the file, moves an unusable
 * one aside and installs the store in a process-wide registry. Getters look only at memory;
 * setters change memory first and then let persist queue a full snapshot. When a write fails,
 * persist compares that snapshot with memory and with the last stored one to decide whether to
 * undo the change. The registry's generation number tells a load whether a reset happened while it
 * waited.
 */
#include "app/core/preference_store.h"

#include "app/core/async_kit.h"
#include "app/core/console_log.h"
#include "app/core/preference_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace zavro {

using Json = nlohmann::ordered_json;

// Reads see `values`, which runs ahead of `stored` while writes are queued. The difference is what
// lets a failed write be undone.
struct PreferenceStore::Impl {
    QString path;
    Json values = Json::object();
    // The snapshot the file holds: the one loaded or the last one written successfully.
    Json stored = Json::object();
    // One worker thread: file jobs run in the order they were queued.
    std::unique_ptr<QThreadPool> io;
};

namespace {

// Carries the outcome of a read back from the worker. When `ok` is set, `exists` means there are
// bytes to parse, `notAFile` means something else occupies the path, and neither means a first
// start without a file.
struct LoadResult {
    bool ok = false;
    QString error;
    QByteArray bytes;  // file content (empty when there is no file)
    bool exists = false;
    bool notAFile = false;  // a folder (or another non-file) where the file belongs
};

// State shared by the whole process. `instance` points at the store held by `owned`, so the two
// are set and cleared together; `loading` is set only while a load is under way.
struct Registry {
    QString pathOverride;
    PreferenceStore* instance = nullptr;
    std::shared_ptr<SharedTask<PreferenceStore*>> loading;
    std::vector<std::unique_ptr<PreferenceStore>> retired;  // kept alive for pending writes
    int loads = 0;
    int generation = 0;  // bumped by every load and reset
    std::unique_ptr<PreferenceStore> owned;
};

Registry& registry() {
    static Registry r;
    return r;
}

QThreadPool* newIoPool() {
    auto* pool = new QThreadPool;
    // A single thread is what keeps snapshots in order: with two, an older one could finish last
    // and replace a newer one.
    pool->setMaxThreadCount(1);
    pool->setExpiryTimeout(-1);
    return pool;
}

LoadResult readFile(const QString& path) {
    LoadResult result;
    QFileInfo info(path);
    // A missing file is a normal first start, so it counts as success with no content.
    if (!info.exists()) {
        result.ok = true;
        return result;
    }
    if (!info.isFile()) {
        result.notAFile = true;
        result.ok = true;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error =
            QStringLiteral("Could not read preferences file %1: %2").arg(path, file.errorString());
        return result;
    }
    result.bytes = file.readAll();
    // readAll reports no failure by itself. Without this check, a file cut short by a read error
    // would look damaged and be moved aside.
    if (file.error() != QFileDevice::NoError) {
        result.error =
            QStringLiteral("Could not read preferences file %1: %2").arg(path, file.errorString());
        return result;
    }
    result.exists = true;
    result.ok = true;
    return result;
}

// Moves a damaged file aside so that it is kept for inspection; answers the new name or empty.
QString moveAside(const QString& path) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddThhmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    // Two damaged files within the same second would share a name, so later ones get -1, -2 and so
    // on until a name is free.
    for (int i = 1; QFileInfo::exists(target); ++i)
        target = path + QStringLiteral(".damaged-") + stamp + QStringLiteral("-%1").arg(i);
    if (QFileInfo(path).isDir()) return QDir().rename(path, target) ? target : QString();
    if (QFile::rename(path, target)) return target;
    // A copy is the last resort when renaming fails. It leaves the damaged file in place until the
    // next successful write replaces it.
    if (QFile::copy(path, target)) return target;
    return {};
}

QString writeAtomically(const QString& path, const QByteArray& bytes) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return QStringLiteral("Could not create preferences folder %1").arg(dir);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Could not write preferences file %1: %2")
            .arg(path, file.errorString());
    // QSaveFile writes to a temporary file, and only commit puts it in place of the target. A
    // short write returns before commit, so the earlier file stays as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Could not write preferences file %1: %2")
            .arg(path, file.errorString());
    return {};
}

[[noreturn]] void throwTypeError(const QString& key, const Json& value, const char* wanted) {
    throw PreferenceTypeError(QStringLiteral("Preference \"%1\" holds %2, not %3")
                                  .arg(key, QString::fromLatin1(preferenceValueTypeName(value)),
                                       QString::fromLatin1(wanted))
                                  .toStdString());
}

// Lets remove, which is not a coroutine itself, answer with a task that has nothing to do.
QCoro::Task<void> doneTask() { co_return; }

}  // namespace

PreferenceStore::PreferenceStore(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
PreferenceStore::~PreferenceStore() {
    // Blocks until the queued file jobs have run, so snapshots already handed to the worker still
    // reach the disk.
    if (d && d->io) d->io->waitForDone();
}

QString PreferenceStore::defaultFilePath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // No data folder: refuse rather than write next to the file system root.
    if (folder.isEmpty()) return {};
    return folder + QStringLiteral("/preferences.json");
}

void PreferenceStore::useFileForTesting(const QString& path) {
    registry().pathOverride = path;
    resetForTesting();
}

// The old store is retired, not destroyed, because its persist coroutines still use it once their
// writes finish. Raising the generation keeps a load that is still running from installing its
// result.
void PreferenceStore::resetForTesting() {
    auto& r = registry();
    if (r.owned) r.retired.push_back(std::move(r.owned));
    r.instance = nullptr;
    r.loading.reset();
    ++r.generation;
}

int PreferenceStore::loadCountForTesting() { return registry().loads; }

QCoro::Task<PreferenceStore*> PreferenceStore::instance() {
    auto& r = registry();
    if (r.instance) co_return r.instance;
    // This copy keeps the shared load alive while the caller waits, since load clears the
    // registry's pointer before it ends.
    auto loading = r.loading;
    if (!loading) {
        loading = std::make_shared<SharedTask<PreferenceStore*>>(load());
        // A load that already finished has installed its instance or failed; either way the
        // next request must not find it.
        if (!loading->isDone()) r.loading = loading;
    }
    co_return co_await loading->wait();
}

QCoro::Task<PreferenceStore*> PreferenceStore::load() {
    auto& r = registry();
    ++r.loads;
    const QString path = r.pathOverride.isEmpty() ? defaultFilePath() : r.pathOverride;
    if (path.isEmpty()) throw PreferenceStoreException("No application data folder is available");
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->io.reset(newIoPool());
    // Taken before the first wait and compared after it: a different number then means that a
    // reset, or another load, came in between.
    const int generation = ++r.generation;

    QFuture<LoadResult> reading = QtConcurrent::run(impl->io.get(), readFile, path);
    LoadResult loaded = co_await reading;
    if (!loaded.ok) {
        // After a reset, `loading` may already belong to a newer load, so an outdated one leaves
        // it alone.
        if (r.generation == generation) r.loading.reset();  // the next request tries again
        throw PreferenceStoreException(loaded.error.toStdString());
    }

    Json values = Json::object();
    if (loaded.exists) {
        std::optional<Json> parsed = parsePreferenceFile(
            std::string_view(loaded.bytes.constData(), static_cast<size_t>(loaded.bytes.size())));
        if (parsed) {
            values = std::move(*parsed);
        } else {
            // Moving the file aside also runs on the worker and is awaited before the store is
            // handed out, so no write can reach the path before the move has ended.
            QFuture<QString> moving = QtConcurrent::run(impl->io.get(), moveAside, path);
            const QString aside = co_await moving;
            consoleLine(
                aside.isEmpty()
                    ? QStringLiteral("⚠️ Preferences file %1 is damaged and could not be "
                                     "moved aside; starting with empty preferences")
                          .arg(path)
                    : QStringLiteral("⚠️ Preferences file was damaged; kept it as %1 and "
                                     "started with empty preferences")
                          .arg(aside));
        }
    } else if (loaded.notAFile) {
        QFuture<QString> moving = QtConcurrent::run(impl->io.get(), moveAside, path);
        const QString aside = co_await moving;
        consoleLine(
            aside.isEmpty()
                ? QStringLiteral("⚠️ Preferences file %1 is not a file and could not be "
                                 "moved aside; starting with empty preferences")
                      .arg(path)
                : QStringLiteral("⚠️ Preferences file was not a file; moved it to %1 and "
                                 "started with empty preferences")
                      .arg(aside));
    }
    // Copied before the move below empties `values`. Both start without the wrong-typed entries
    // dropped by the parser, so undoing a write cannot bring one of those back.
    impl->stored = values;
    impl->values = std::move(values);

    auto store = std::unique_ptr<PreferenceStore>(new PreferenceStore(std::move(impl)));
    PreferenceStore* raw = store.get();
    if (r.generation == generation) {
        r.owned = std::move(store);
        r.instance = raw;
        r.loading.reset();
    } else {
        // Reset while loading (tests): hand out this instance but do not install it.
        r.retired.push_back(std::move(store));
    }
    co_return raw;
}

QString PreferenceStore::filePath() const { return d->path; }

std::optional<QString> PreferenceStore::getString(const QString& key) const {
    auto it = d->values.find(key.toStdString());
    if (it == d->values.end()) return std::nullopt;
    // Wrong-typed known keys are dropped at load, so this catches unknown keys from the file and
    // keys set in this session with another type.
    if (!it->is_string()) throwTypeError(key, *it, "a text");
    return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const {
    auto it = d->values.find(key.toStdString());
    if (it == d->values.end()) return std::nullopt;
    if (!it->is_boolean()) throwTypeError(key, *it, "a boolean");
    return it->get<bool>();
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const {
    auto it = d->values.find(key.toStdString());
    if (it == d->values.end()) return std::nullopt;
    if (!it->is_array()) throwTypeError(key, *it, "a list of texts");
    QStringList out;
    for (const auto& item : *it) {
        // One item of another type fails the whole read; the caller gets no partial list.
        if (!item.is_string()) throwTypeError(key, *it, "a list of texts");
        out.append(QString::fromStdString(item.get<std::string>()));
    }
    return out;
}

bool PreferenceStore::containsKey(const QString& key) const {
    return d->values.contains(key.toStdString());
}

// Memory changes before the write is queued, so a getter sees the new value without awaiting the
// task. The setter is not a coroutine: it is done with its reference parameters when it returns,
// and persist owns its copy of the key across the wait.
QCoro::Task<void> PreferenceStore::setString(const QString& key, const QString& value) {
    d->values[key.toStdString()] = value.toStdString();
    return persist(key.toStdString());
}

QCoro::Task<void> PreferenceStore::setBool(const QString& key, bool value) {
    d->values[key.toStdString()] = value;
    return persist(key.toStdString());
}

QCoro::Task<void> PreferenceStore::setStringList(const QString& key, const QStringList& value) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(item.toStdString());
    d->values[key.toStdString()] = std::move(list);
    return persist(key.toStdString());
}

QCoro::Task<void> PreferenceStore::remove(const QString& key) {
    // Nothing to store when the key is absent: every later snapshot lacks it already.
    if (d->values.erase(key.toStdString()) == 0) return doneTask();
    return persist(key.toStdString());
}

QCoro::Task<void> PreferenceStore::persist(std::string key) {
    // The snapshot is taken now, on the main thread; the worker writes snapshots in order.
    Json snapshot = d->values;
    const QByteArray bytes = QByteArray::fromStdString(snapshot.dump(2)) + '\n';
    QFuture<QString> writing = QtConcurrent::run(d->io.get(), writeAtomically, d->path, bytes);
    const QString error = co_await writing;
    if (error.isEmpty()) {
        // Moves forward only after a successful write, so it stays usable as the state to return
        // to.
        d->stored = std::move(snapshot);
        co_return;
    }
    // The file keeps its last snapshot: memory takes this key back from it, so readers and the
    // file agree, unless a later write has changed the key since.
    const auto written = snapshot.find(key);
    const auto now = d->values.find(key);
    // True when memory still has this key as the snapshot had it: absent in both, or equal in
    // both. Say the file holds "dark" and writing "light" fails: memory still says "light", so it
    // goes back to "dark". Had a later call set "system" meanwhile, that value would stay. After a
    // failed remove, the key is absent in both and its stored value returns.
    const bool unchanged = written == snapshot.end() ? now == d->values.end()
                                                     : now != d->values.end() && *now == *written;
    if (unchanged) {
        const auto kept = d->stored.find(key);
        // A key that was never stored is erased, so getters report it as absent again.
        if (kept == d->stored.end())
            d->values.erase(key);
        else
            d->values[key] = *kept;
    }
    throw PreferenceStoreException(error.toStdString());
}

}  // namespace zavro
