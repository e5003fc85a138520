/*
 * Checks the preference store against a real file in a temporary folder: typed values, the shared
 * first load, damaged files and the order of saves. The fixture hands out the current store and
 * can reload it, so whatever is read after a reload must have come from the file. Saves are tasks
 * and have to be awaited before the file is looked at. Anything that shapes a load, such as the
 * file's content or path, must be in place before the store is first requested.
 */
#include "app/core/preference_store.h"
#include "app/core/console_log.h"
#include "tests/core/prefs_fixture.h"
#include "tests/support/test_tasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

using namespace zavro;
using zavro::testing::awaitTask;
using zavro::testing::capture;
using zavro::testing::Captured;
using zavro::testing::spinUntil;

namespace {

class PreferenceStoreTest : public zavro::testing::PrefsTest {};

}  // namespace

TEST_F(PreferenceStoreTest, MissingFileStartsEmptyAndTypedValuesRoundTrip) {
    auto* store = prefs();
    // A missing key gives an empty optional for each type, which is different from the exception
    // for a value of the wrong type.
    EXPECT_FALSE(store->containsKey(QStringLiteral("a")));
    EXPECT_EQ(store->getString(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(store->getBool(QStringLiteral("a")), std::nullopt);
    EXPECT_EQ(store->getStringList(QStringLiteral("a")), std::nullopt);

    awaitTask(store->setString(QStringLiteral("text"), QStringLiteral("Привет ✓")));
    awaitTask(store->setBool(QStringLiteral("flag"), true));
    awaitTask(
        store->setStringList(QStringLiteral("list"), {QStringLiteral("a"), QStringLiteral("b")}));

    auto* again = reload();
    // A different object shows that the values below were read from the file and not kept in
    // memory.
    EXPECT_NE(again, store);
    EXPECT_EQ(again->getString(QStringLiteral("text")), QStringLiteral("Привет ✓"));
    EXPECT_EQ(again->getBool(QStringLiteral("flag")), true);
    EXPECT_EQ(again->getStringList(QStringLiteral("list")),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));

    awaitTask(again->remove(QStringLiteral("flag")));
    EXPECT_FALSE(reload()->containsKey(QStringLiteral("flag")));
}

TEST_F(PreferenceStoreTest, TypedReadOfAnotherTypeFails) {
    writeFile(R"({"text":"x","flag":true,"list":["a",1],"num":3})");
    auto* store = prefs();
    struct Case {
        const char* key;
        const char* read;
    };
    // The list row fails because of a single element: ["a",1] holds a number, and the whole list
    // is refused rather than shortened to its texts.
    for (const Case& c : {Case{"text", "bool"}, Case{"text", "list"}, Case{"flag", "string"},
                          Case{"list", "list"}, Case{"num", "string"}, Case{"num", "bool"}}) {
        SCOPED_TRACE(std::string(c.key) + " as " + c.read);
        const QString key = QString::fromLatin1(c.key);
        if (std::string(c.read) == "bool")
            EXPECT_THROW(store->getBool(key), PreferenceTypeError);
        else if (std::string(c.read) == "list")
            EXPECT_THROW(store->getStringList(key), PreferenceTypeError);
        else
            EXPECT_THROW(store->getString(key), PreferenceTypeError);
    }
    // The number fits neither getter tried above, but its key still counts as present.
    EXPECT_TRUE(store->containsKey(QStringLiteral("num")));
}

TEST_F(PreferenceStoreTest, ConcurrentFirstRequestsShareOneLoad) {
    // The counter runs for the whole process, so only the difference from here on is meaningful.
    const int before = PreferenceStore::loadCountForTesting();
    Captured<PreferenceStore*> a, b, c;
    // All three requests are started before any is waited for, so the later ones can arrive while
    // the first load is still running and must join it.
    capture(PreferenceStore::instance(), a);
    capture(PreferenceStore::instance(), b);
    capture(PreferenceStore::instance(), c);
    ASSERT_TRUE(spinUntil([&] { return a.done && b.done && c.done; }));
    ASSERT_TRUE(a.value && b.value && c.value);
    EXPECT_EQ(*a.value, *b.value);
    EXPECT_EQ(*a.value, *c.value);
    EXPECT_EQ(PreferenceStore::loadCountForTesting() - before, 1);
    // A request made after the load has finished takes the store that is already there, so the
    // count stays at one.
    prefs();
    EXPECT_EQ(PreferenceStore::loadCountForTesting() - before, 1);
}

TEST_F(PreferenceStoreTest, FailedLoadReachesEveryWaiterAndIsRetried) {
    // A file that opens but fails on read (root reads any file, so no permission trick works).
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), path()));
    Captured<PreferenceStore*> a, b;
    capture(PreferenceStore::instance(), a);
    capture(PreferenceStore::instance(), b);
    ASSERT_TRUE(spinUntil([&] { return a.done && b.done; }));
    EXPECT_TRUE(a.error);
    EXPECT_TRUE(b.error);
    EXPECT_THROW(std::rethrow_exception(a.error), PreferenceStoreException);

    // This removes the link itself and not its target. It must go first, because writing to the
    // path would otherwise follow the link.
    ASSERT_TRUE(QFile::remove(path()));
    writeFile(R"({"k":"v"})");
    // The store was not reset in between, so this succeeds only if the failed load was not
    // remembered.
    EXPECT_EQ(prefs()->getString(QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(PreferenceStoreTest, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    // Valid JSON nested deeper than the limit counts as damage too; the last one would crash the
    // first save if it were loaded.
    const QByteArray deep = QByteArray("{\"a\":") + QByteArray(200000, '[') +
                            QByteArray(200000, ']') + QByteArray(",\"locale\":\"ru\"}");
    // The object is one level and the 64 lists bring it to 65, one more than the limit. The locale
    // key stands before the deep value, so a load that kept what it had read so far would show up
    // below.
    const QByteArray justOver =
        QByteArray("{\"locale\":\"ru\",\"a\":") + QByteArray(64, '[') + QByteArray(64, ']') + '}';
    // Besides broken syntax and bytes that are not UTF-8, valid JSON whose top level is a list or
    // a text is damage too, since the store needs an object.
    for (const QByteArray& damaged :
         {QByteArray("{\"locale\": \"ru\", "), QByteArray("[1,2]"), QByteArray("\xff\xfe garbage"),
          QByteArray("\"text\""), justOver, deep}) {
        // Only the start is shown, because the deep row is about 400,000 bytes long.
        SCOPED_TRACE(damaged.left(80).toStdString());
        // The order matters: the old store is dropped, then its files are deleted, including the
        // copy set aside for the previous row, which would break the count of one below. The new
        // content is written last, before the load.
        PreferenceStore::resetForTesting();
        for (const QString& old : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(old));
        writeFile(damaged);
        // The warning is logged during the load, so the capture has to begin before the store is
        // requested.
        LogCapture log;
        auto* store = prefs();
        EXPECT_FALSE(store->containsKey(QStringLiteral("locale")));
        EXPECT_TRUE(log.contains(QStringLiteral("damaged")));

        const QStringList aside =
            QDir(dir.path()).entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Files);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(dir.filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The copy must match byte for byte, so that nothing the user had is lost even though the
        // store starts empty.
        EXPECT_EQ(kept.readAll(), damaged);

        // The store must remain usable: the save creates a new file, and the reload reads that one
        // instead of the damaged content.
        awaitTask(store->setBool(QStringLiteral("kill_switch"), true));
        EXPECT_EQ(reload()->getBool(QStringLiteral("kill_switch")), true);
    }
}

TEST_F(PreferenceStoreTest, FolderWhereTheFileBelongsIsMovedAsideAndTheStoreStartsEmpty) {
    ASSERT_TRUE(QDir().mkpath(path()));
    // A file inside makes the folder non-empty, so it cannot simply be removed or replaced, and
    // its content can be looked for after the move.
    writeFile("", QStringLiteral("preferences.json/inside"));
    LogCapture log;
    auto* store = prefs();
    EXPECT_FALSE(store->containsKey(QStringLiteral("locale")));
    EXPECT_TRUE(log.contains(QStringLiteral("not a file")));

    const QStringList aside =
        QDir(dir.path()).entryList({QStringLiteral("preferences.json.damaged-*")}, QDir::Dirs);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(aside[0] + QStringLiteral("/inside"))));

    awaitTask(store->setBool(QStringLiteral("kill_switch"), true));
    EXPECT_EQ(reload()->getBool(QStringLiteral("kill_switch")), true);
}

TEST_F(PreferenceStoreTest, WritesLandInOrderSoTheNewestSnapshotWins) {
    auto* store = prefs();
    // The list has its full size from the start, so its elements stay in place while the tasks
    // write their outcome into them.
    QList<Captured<void>> done(50);
    for (int i = 0; i < 50; ++i)
        capture(store->setString(QStringLiteral("counter"), QString::number(i)), done[i]);
    // All 50 saves must be finished before the file is read, or an unfinished one could still
    // change it.
    ASSERT_TRUE(spinUntil([&] {
        return std::all_of(done.begin(), done.end(), [](const auto& d) { return d.done; });
    }));
    for (const auto& d : done) EXPECT_FALSE(d.error);
    // The last value set is 49. Any smaller number would mean that an older snapshot was written
    // after a newer one.
    EXPECT_EQ(fileJson()["counter"], "49");
    // No temporary file is left next to the preferences.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
              QStringList{QStringLiteral("preferences.json")});
}

TEST_F(PreferenceStoreTest, WriteFailureReachesTheCaller) {
    // A plain file stands where the path below needs a folder, so the save fails even for root,
    // whom file permissions would not stop.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PreferenceStore::useFileForTesting(dir.filePath(QStringLiteral("blocker/preferences.json")));
    auto* store = prefs();
    // The load above still succeeds, as for any missing file; it is the save that must report the
    // failure.
    EXPECT_THROW(awaitTask(store->setBool(QStringLiteral("x"), true)), PreferenceStoreException);
}
