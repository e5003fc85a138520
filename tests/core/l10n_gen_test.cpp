// The catalogue generator refuses faulty message files at build time.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// What one run of the generator left behind; the header is empty if none was written.
struct GenRun {
    int exitCode;
    QString errors;
    QString header;
};

// Runs the real generator on the given files in a fresh folder. The two output paths come first on
// the command line, then the inputs in the order given. Everything is read into the result before
// the folder is deleted on return.
GenRun generate(const QList<std::pair<QString, QByteArray>>& files) {
    QTemporaryDir dir;
    QStringList args{dir.filePath(QStringLiteral("out.h")),
                     dir.filePath(QStringLiteral("out.cpp"))};
    // Each file object goes out of scope at the end of its turn, which flushes and closes it, so
    // the generator started below finds complete files.
    for (const auto& [name, content] : files) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        args.append(f.fileName());
    }
    QProcess gen;
    gen.start(QStringLiteral(ZV_L10N_GEN), args);
    gen.waitForFinished(30000);
    QFile header(dir.filePath(QStringLiteral("out.h")));
    // After a refused input there may be no header; the open then fails and the text read from it
    // is empty.
    header.open(QIODevice::ReadOnly);
    return {gen.exitCode(), QString::fromUtf8(gen.readAllStandardError()),
            QString::fromUtf8(header.readAll())};
}

// The params list names the placeholders by position: used stands for {0} and limit for {1}. The
// duplicate id case below also relies on this text defining plain.
const QByteArray kGood =
    R"({"devicesUsed": {"zh": "已用 {0}/{1}", "ru": "Занято {0} из {1}", "en": "{0} of {1} used",
        "ar": "{0} من {1} مستخدمة", "params": ["used", "limit"]},
       "plain": {"zh": "好", "ru": "Хорошо", "en": "Fine", "ar": "حسنًا"}})";

}  // namespace

TEST(L10nGenerator, GoodFilesBecomeOneAccessorPerMessage) {
    const GenRun run = generate({{QStringLiteral("a.json"), kGood}});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The names from params become the argument names in the same order, and a message without
    // placeholders gets an accessor without arguments.
    EXPECT_TRUE(run.header.contains(
        QStringLiteral("QString devicesUsed(const QString& used, const QString& limit) const;")));
    EXPECT_TRUE(run.header.contains(QStringLiteral("QString plain() const;")));
}

TEST(L10nGenerator, FaultyFilesFailTheBuildWithTheReason) {
    struct Case {
        const char* name;
        QList<std::pair<QString, QByteArray>> files;
        const char* reason;
    };
    // Each row breaks one rule and leaves the others intact, so that the expected reason is the
    // one reported. In the numbering row, for example, all four languages use {1} and agree with
    // each other; only the missing {0} is wrong.
    const Case cases[] = {
        {"id in two files",
         {{QStringLiteral("a.json"), kGood},
          {QStringLiteral("b.json"), R"({"plain": {"zh":"a","ru":"b","en":"c","ar":"d"}})"}},
         "already defined in"},
        {"id twice in one file",
         {{QStringLiteral("a.json"),
           R"({"x": {"zh":"a","ru":"b","en":"c","ar":"d"}, "x": {"zh":"a","ru":"b","en":"c","ar":"d"}})"}},
         "appears twice"},
        {"missing language",
         {{QStringLiteral("a.json"), R"({"x": {"zh":"a","ru":"b","en":"c"}})"}},
         "missing or empty \"ar\""},
        {"empty text",
         {{QStringLiteral("a.json"), R"({"x": {"zh":"a","ru":"","en":"c","ar":"d"}})"}},
         "missing or empty \"ru\""},
        {"other parameters",
         {{QStringLiteral("a.json"),
           R"({"x": {"zh":"{0}","ru":"{0}","en":"{0} {1}","ar":"{0}"}})"}},
         "uses other parameters"},
        {"gap in numbering",
         {{QStringLiteral("a.json"), R"({"x": {"zh":"{1}","ru":"{1}","en":"{1}","ar":"{1}"}})"}},
         "numbered {0}, {1}"},
        {"bad id",
         {{QStringLiteral("a.json"), R"({"Bad-Id": {"zh":"a","ru":"b","en":"c","ar":"d"}})"}},
         "lowerCamelCase"},
        {"not json", {{QStringLiteral("a.json"), "{"}}, "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GenRun run = generate(c.files);
        EXPECT_NE(run.exitCode, 0);
        // The reason is compared as well as the exit code, because a row could otherwise pass
        // through an unrelated failure.
        EXPECT_TRUE(run.errors.contains(QString::fromUtf8(c.reason))) << run.errors.toStdString();
    }
}
