#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class QThreadPool;

namespace zavro {

// A typed read of a key that holds a value of another type.
class PreferenceTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The preference file could not be read or written.
class PreferenceStoreException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The per-user preference store: a JSON object in "preferences.json" under the application data
// folder. One instance per process, loaded once (concurrent first requests share the load; a
// failed load is retried by the next request). Reads come from memory; each write updates memory,
// then stores a snapshot of all values atomically; a write that fails takes its change back from
// memory. Snapshots are written one at a time in the order of the writes, so an older one never
// replaces a newer one.
//
// A file that is not a JSON object is moved aside (kept as "<name>.damaged-<time>") and the
// store starts empty, so a damaged file cannot keep the application from starting.
class PreferenceStore {
public:
    static QCoro::Task<PreferenceStore*> instance();

    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;
    bool containsKey(const QString& key) const;

    QCoro::Task<void> setString(const QString& key, const QString& value);
    QCoro::Task<void> setBool(const QString& key, bool value);
    QCoro::Task<void> setStringList(const QString& key, const QStringList& value);
    QCoro::Task<void> remove(const QString& key);

    QString filePath() const;

    // Default location: QStandardPaths::AppDataLocation + "/preferences.json".
    static QString defaultFilePath();
    // Tests and tools: use another file and forget the loaded instance. Pending writes of the old
    // instance still finish.
    static void useFileForTesting(const QString& path);
    static void resetForTesting();
    // Number of file loads started so far (tests check that concurrent requests share one).
    static int loadCountForTesting();

    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    struct Impl;

private:
    explicit PreferenceStore(std::unique_ptr<Impl> impl);
    static QCoro::Task<PreferenceStore*> load();
    // Writes a snapshot after `key` changed; a failed write puts `key` back in memory as the
    // file has it.
    QCoro::Task<void> persist(std::string key);

    std::unique_ptr<Impl> d;
};

}  // namespace zavro
