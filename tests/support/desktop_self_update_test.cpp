// The self-update against a loopback HTTPS server with a CA of its own and short time limits.

#include <gtest/gtest.h>

#include "app/core/windows_path.h"
#include "app/support/desktop_self_update.h"
#include "tests/support/test_tasks.h"
#include "tools/dev_backend/loopback_https.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <limits>

namespace zavro {
namespace {

using namespace std::chrono_literals;
using dev::HttpsAnswer;
using Outcome = DesktopSelfUpdateOutcome;

// Returns 64 lower-case hex digits, because toHex writes lower case. The test of an upper-case
// digest converts this result itself.
std::string sha256Of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Records what reaches the platform; answers a chosen signer.
struct RecordingHandOff : InstallerHandOff {
    // An empty optional stands for a file with no verified signer. The default equals
    // expectedPublisher in the fixture, so a test that leaves both alone passes the signature
    // step.
    std::optional<QString> publisher = QStringLiteral("Zavro Test Publisher");
    std::vector<QString> checked;
    std::vector<InstallerCommand> launched;
    QCoro::Task<std::optional<QString>> verifiedPublisher(QString windowsPath) override {
        checked.push_back(windowsPath);
        co_return std::optional<QString>(publisher);
    }
    // Only keeps the command, so no installer runs; tests read the executable, arguments and
    // shellOpen flag back from here.
    QCoro::Task<void> launch(InstallerCommand command) override {
        launched.push_back(command);
        co_return;
    }
};

// Each test gets a fresh fixture: its own folder, certificate authority, server and recorder. A
// test adjusts settings and routes, calls run(), then inspects the result, handOff, progress and
// the download folder.
class SelfUpdate : public ::testing::Test {
protected:
    SelfUpdate() : tls(dev::makeLoopbackTls("Self-update test CA")), server(tls) {
        QFile ca(temp.filePath("ca.pem"));
        ca.open(QIODevice::WriteOnly);
        ca.write(QByteArray::fromStdString(tls.caPem));
        // Closing flushes the buffered write, so the complete certificate is on disk before a
        // service reads extraCaFile.
        ca.close();
        // Downloads get a folder of their own, so ca.pem next to it never counts as a leftover
        // file.
        QDir(temp.path()).mkdir("downloads");
        settings.handOff = &handOff;
        settings.expectedPublisher = QStringLiteral("Zavro Test Publisher");
        settings.extraCaFile = temp.filePath("ca.pem");
        settings.temporaryRoot = temp.filePath("downloads");
        // Short limits keep the failure cases quick; the stalled transfer, for example, has to end
        // after 300 ms without data.
        settings.timings.manifest = 2s;
        settings.timings.artifactIdle = 300ms;
    }

    // Serves `installer` at /files/<name> and a manifest naming it at /desktop-update.json.
    std::string serveInstaller(const std::string& name, const std::string& installer,
                               const std::string& artifactExtra = {}) {
        // Registers only the installer's route; the manifest comes back as text and still has to
        // go to serveManifest. The name is put into the address as it stands, so it must already
        // be percent-encoded, as in "Zavro%20Setup%261.msi".
        server.route("/files/" + name,
                     [installer](const std::string&) { return HttpsAnswer::ok(installer); });
        // artifactExtra lands directly behind the digest's closing quote, so it has to begin with
        // a comma, as in ,"size":10.
        return R"({"platforms":{"windows":{"url":")" + server.url("/files/" + name) +
               R"(","sha256":")" + sha256Of(installer) + "\"" + artifactExtra + "}}}";
    }
    // Loops call this once per case on the same path, so they depend on the newest manifest taking
    // the place of the previous one.
    void serveManifest(const std::string& manifest) {
        server.route("/desktop-update.json",
                     [manifest](const std::string&) { return HttpsAnswer::ok(manifest); });
    }

    // An empty url means the manifest address on the loopback server. The service is built anew
    // for each call, so changes a test makes to settings between two runs take effect in the
    // second.
    DesktopSelfUpdateResult run(const QString& url = {}) {
        DesktopSelfUpdateService service(settings);
        const QString target =
            url.isEmpty() ? QString::fromStdString(server.url("/desktop-update.json")) : url;
        auto result = testing::start(service.downloadAndLaunch(
            target, [this](const DesktopSelfUpdateProgress& p) { progress.push_back(p); }));
        EXPECT_TRUE(testing::spinUntil([&] { return result->done; }, 20000));
        // If the task did not finish in time, the expectation above has already failed the test,
        // and a default result spares the caller from reading a missing value.
        return result->done && result->value ? *result->value : DesktopSelfUpdateResult{};
    }

    // Files left under the download root ("name" or "name.part"), relative to it.
    QStringList downloadedFiles() const {
        QStringList files;
        // Subfolders are searched and the text after the last slash is kept, so callers need not
        // know which folder the service chose. Only files are listed; an empty folder left behind
        // does not show up here.
        QDirIterator it(temp.filePath("downloads"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next().section('/', -1);
        return files;
    }

    // The order of these members matters: server is built from tls, so tls must come first, and
    // settings points at handOff, which outlives it because members are destroyed in reverse
    // order.
    QTemporaryDir temp;
    dev::LoopbackTls tls;
    dev::LoopbackHttpsServer server;
    RecordingHandOff handOff;
    DesktopSelfUpdateSettings settings;
    // Grows across all runs of one test; a test that looks at a single run's reports clears it
    // first.
    std::vector<DesktopSelfUpdateProgress> progress;
};

TEST_F(SelfUpdate, verifiedMsiStartsThroughMsiexecWithThePathAsOneArgument) {
    // The file name in the manifest differs from the one in the address, and the manifest's must
    // win. Its space and ampersand would split or end a command passed through a shell as text,
    // and the size is a string with blanks that still has to read as 5000.
    const std::string installer(5000, 'm');
    serveManifest(serveInstaller("Zavro%20Setup%261.msi", installer,
                                 R"(,"fileName":"Zavro Setup&calc.msi","size":" 5000 ")"));
    const auto result = run();
    EXPECT_EQ(result.outcome, Outcome::started);
    ASSERT_EQ(handOff.launched.size(), 1u);
    const InstallerCommand& command = handOff.launched[0];
    EXPECT_EQ(command.executable, QStringLiteral("msiexec.exe"));
    EXPECT_FALSE(command.shellOpen);
    ASSERT_EQ(command.arguments.size(), 2);
    EXPECT_EQ(command.arguments[0], QStringLiteral("/i"));
    EXPECT_TRUE(command.arguments[1].endsWith(QStringLiteral("\\Zavro Setup&calc.msi")))
        << command.arguments[1].toStdString();
    // The signature is checked once, on exactly the path that is then launched.
    EXPECT_EQ(handOff.checked, std::vector<QString>{command.arguments[1]});
    QFile saved(fromWindowsPath(command.arguments[1]));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), installer);
    // Just the final name remains: the .part file used during the download is gone.
    EXPECT_EQ(downloadedFiles(), QStringList{"Zavro Setup&calc.msi"});
    // Phases in order, the download's total from the manifest, ending ready to install.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front().phase, DesktopSelfUpdateProgressPhase::fetchingManifest);
    EXPECT_EQ(progress[1].phase, DesktopSelfUpdateProgressPhase::downloadingArtifact);
    EXPECT_EQ(progress[1].totalBytes, 5000);
    EXPECT_EQ(progress.back().phase, DesktopSelfUpdateProgressPhase::readyToInstall);
}

// The artifact sits at the manifest's top level here, without a platforms object. Its address ends
// in "x", so the kind can come only from the upper-case extension in fileName. An exe is opened
// itself, with no arguments, where an msi is handed to msiexec.
TEST_F(SelfUpdate, upperCaseDigestAndExeNameStartThroughTheShellAssociation) {
    const std::string installer = "exe bytes";
    const std::string manifest =
        R"({"url":")" + server.url("/files/x") + R"(","sha256":")" +
        QString::fromStdString(sha256Of(installer)).toUpper().toStdString() +
        R"(","fileName":"SETUP.EXE"})";
    server.route("/files/x",
                 [installer](const std::string&) { return HttpsAnswer::ok(installer); });
    serveManifest(manifest);
    EXPECT_EQ(run().outcome, Outcome::started);
    ASSERT_EQ(handOff.launched.size(), 1u);
    EXPECT_TRUE(handOff.launched[0].shellOpen);
    EXPECT_TRUE(handOff.launched[0].arguments.isEmpty());
    EXPECT_TRUE(handOff.launched[0].executable.endsWith(QStringLiteral("\\SETUP.EXE")));
}

// Address and digest are valid in each round, so the signer alone decides the outcome. The
// download does take place, which is why the file has to be deleted afterwards.
TEST_F(SelfUpdate, unsignedOrForeignInstallersNeverStartAndAreDeleted) {
    for (const std::optional<QString>& signer :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("Someone Else"))}) {
        handOff.publisher = signer;
        handOff.launched.clear();
        serveManifest(serveInstaller("setup.msi", "payload"));
        EXPECT_EQ(run().outcome, Outcome::failed);
        EXPECT_TRUE(handOff.launched.empty());
        EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(",").toStdString();
    }
    // No publisher configured: nothing starts even for a valid signature.
    handOff.publisher = settings.expectedPublisher;
    // The signer is back to a valid one, leaving the empty expected name as the only reason to
    // refuse.
    settings.expectedPublisher.clear();
    serveManifest(serveInstaller("setup.msi", "payload"));
    EXPECT_EQ(run().outcome, Outcome::failed);
    EXPECT_TRUE(handOff.launched.empty());
}

TEST_F(SelfUpdate, unusableManifestsFallBackToThePageWithoutDownloading) {
    // A well-formed digest for the cases that test something else, so that they are not turned
    // down for their digest. The first case drops one of its 64 digits.
    const std::string good = sha256Of("x");
    struct Case {
        const char* what;
        std::string manifest;
    };
    // No route answers this path; the check of the recorded requests below shows that it was never
    // asked for.
    const std::string fileUrl = server.url("/files/never");
    // The mac entry is complete but for another platform. The oversized manifest is valid JSON
    // with 2 MiB of padding, so its length is the only thing wrong with it.
    const std::vector<Case> cases = {
        {"63-digit digest", R"({"url":")" + fileUrl + R"(","sha256":")" + good.substr(1) + "\"}"},
        {"http artifact", R"({"url":"http://127.0.0.1:1/a.msi","sha256":")" + good + "\"}"},
        {"mac only",
         R"({"platforms":{"osx":{"url":")" + fileUrl + R"(","sha256":")" + good + "\"}}}"},
        {"no artifact", R"({"version":"2.0.0"})"},
        {"not an object", R"(["x"])"},
        {"broken JSON", R"({"url": )"},
        {"too large", R"({"pad":")" + std::string(2 * 1024 * 1024, 'a') + "\"}"},
    };
    for (const Case& c : cases) {
        serveManifest(c.manifest);
        EXPECT_EQ(run().outcome, Outcome::fallbackToExternal) << c.what;
    }
    for (const dev::HttpsRequest& request : server.requests())
        EXPECT_NE(request.path, "/files/never");
    EXPECT_TRUE(downloadedFiles().isEmpty());

    // A kind without a Windows command: downloaded, then the page.
    serveManifest(serveInstaller("update.zip", "zip bytes"));
    EXPECT_EQ(run().outcome, Outcome::fallbackToExternal);
    EXPECT_TRUE(handOff.launched.empty());
}

// The three addresses fail for different reasons: plain http, an https path that does not look
// like a manifest, and text that is no address. Progress stays empty because the run ends before
// even the fetchingManifest report.
TEST_F(SelfUpdate, nonManifestAddressesOpenThePageWithoutAnyRequest) {
    for (const QString& url :
         {QStringLiteral("http://127.0.0.1:1/desktop-update.json"),
          QStringLiteral("https://127.0.0.1:1/download"), QStringLiteral("not a url at all")}) {
        EXPECT_EQ(run(url).outcome, Outcome::fallbackToExternal) << url.toStdString();
    }
    EXPECT_TRUE(progress.empty());
}

TEST_F(SelfUpdate, sizeAndDigestFailuresLeaveNoPartFile) {
    struct Case {
        const char* what;
        HttpsAnswer answer;
        std::string extra;
        // The manifest carries the digest of this text, which lets a case announce a digest that
        // differs from the body's.
        std::string digestOf;
        qint64 maxBytes = 1'073'741'824;
    };
    const std::string body(1000, 'b');
    HttpsAnswer declaredTen = HttpsAnswer::ok("0123456789");
    HttpsAnswer noLength = HttpsAnswer::ok(body);
    noLength.sendLength = false;
    // The repeated 1000-byte body passes the case's limit of 2500. Without a declared length, that
    // can be noticed only by counting bytes as they arrive.
    noLength.repeat = 3;
    HttpsAnswer stalled = HttpsAnswer::ok(body);
    // Data stops after 100 of the 1000 bytes, so the 300 ms idle limit has to end the transfer.
    stalled.stallAfter = 100;
    HttpsAnswer missing = HttpsAnswer::notFound();
    const std::vector<Case> cases = {
        {"declared 10, manifest 11", declaredTen, R"(,"size":11)", "0123456789"},
        {"over the limit without a length", noLength, "", body, 2500},
        {"digest differs", HttpsAnswer::ok(body), "", "other"},
        {"stalled mid-body", stalled, "", body},
        {"status 404", missing, "", body},
    };
    for (const Case& c : cases) {
        settings.maxArtifactBytes = c.maxBytes;
        const HttpsAnswer answer = c.answer;
        server.route("/files/f.msi", [answer](const std::string&) { return answer; });
        // The platform key "WIN64" must be taken as Windows; otherwise these cases would open the
        // page instead of failing.
        serveManifest(R"({"platforms":{"WIN64":{"url":")" + server.url("/files/f.msi") +
                      R"(","sha256":")" + sha256Of(c.digestOf) + "\"" + c.extra + "}}}");
        // Drops the previous case's reports, so the phase check below sees only this run.
        progress.clear();
        const auto result = run();
        EXPECT_EQ(result.outcome, Outcome::failed) << c.what;
        EXPECT_TRUE(downloadedFiles().isEmpty())
            << c.what << ": " << downloadedFiles().join(",").toStdString();
        if (std::string(c.what) == "declared 10, manifest 11") {
            EXPECT_EQ(result.message,
                      QStringLiteral("Update file size does not match the manifest."));
            // The declared length of 10 already contradicts the manifest's 11, so the run fails
            // before it reports any download.
            for (const auto& p : progress)
                EXPECT_NE(p.phase, DesktopSelfUpdateProgressPhase::downloadingArtifact);
        }
    }
    EXPECT_TRUE(handOff.launched.empty());
}

// A server that keeps sending a byte before each idle limit runs out is stopped by the limit on
// the whole download: the artifact's size at the minimum rate, or the largest allowed size's.
TEST_F(SelfUpdate, drippingServerIsStoppedByTheWholeDownloadLimit) {
    const std::string installer(400, 'd');
    HttpsAnswer drip = HttpsAnswer::ok(installer);
    drip.chunkBytes = 1;
    drip.chunkDelayMs = 10;  // 4 s in all, never 300 ms without a byte
    server.route("/files/slow.msi", [drip](const std::string&) { return drip; });
    settings.timings.artifactMinBytesPerSecond = 1000;  // 400 bytes may take 400 ms
    // With the default floor of 10 minutes the 400 ms limit would be raised, and the 4 s transfer
    // could run to its end.
    settings.timings.artifactTotalFloor = 0ms;
    // Longer than the 4 s transfer, so it is not the cap that stops the download.
    settings.timings.artifactTotalCap = 10s;
    struct Case {
        const char* what;
        std::string extra;
        qint64 maxBytes;
    };
    // Both cases arrive at 400 bytes / 1000 per second = 400 ms, the first from the manifest's
    // size, the second from maxArtifactBytes. With the 1 GiB limit the second would get the 10 s
    // cap and the slow transfer would fit.
    for (const Case& c : {Case{"size in the manifest", R"(,"size":400)", 1'073'741'824},
                          Case{"no size, the limit's", "", 400}}) {
        SCOPED_TRACE(c.what);
        settings.maxArtifactBytes = c.maxBytes;
        serveManifest(R"({"url":")" + server.url("/files/slow.msi") + R"(","sha256":")" +
                      sha256Of(installer) + "\"" + c.extra + "}");
        progress.clear();
        EXPECT_EQ(run().outcome, Outcome::failed);
        ASSERT_FALSE(progress.empty());
        // Some bytes but not all 400 arrived, so the transfer was cut off midway and did not fail
        // at the start.
        EXPECT_GT(progress.back().receivedBytes, 0);
        EXPECT_LT(progress.back().receivedBytes, 400);
        EXPECT_TRUE(downloadedFiles().isEmpty()) << downloadedFiles().join(",").toStdString();
    }
    EXPECT_TRUE(handOff.launched.empty());
}

TEST(SelfUpdateLimits, wholeDownloadLimitFollowsTheSizeWithinFloorAndCap) {
    using std::chrono::hours;
    using std::chrono::minutes;
    const SelfUpdateTimings timings;  // 32 KiB/s, at least 10 min, at most 4 h
    struct Case {
        qint64 bytes;
        Millis limit;
    };
    // 100 MiB at 32 KiB/s is 3200 s, inside the range. 1000 bytes need about 30 ms and are raised
    // to 10 minutes, as are zero and negative sizes. 1 GiB would take 32768 s, about 9 hours, and
    // is cut to 4. The largest qint64 must reach the cap without overflowing on the way.
    for (const Case& c : {Case{100 * 1024 * 1024, Millis(3'200'000)}, Case{1000, minutes(10)},
                          Case{0, minutes(10)}, Case{-5, minutes(10)},
                          Case{1'073'741'824, hours(4)},
                          Case{std::numeric_limits<qint64>::max(), hours(4)}}) {
        EXPECT_EQ(artifactDownloadLimit(timings, c.bytes), c.limit) << c.bytes;
    }
    SelfUpdateTimings noRate;
    // A rate of zero cannot be divided by; the result is then the cap.
    noRate.artifactMinBytesPerSecond = 0;
    EXPECT_EQ(artifactDownloadLimit(noRate, 1000), hours(4));
    SelfUpdateTimings huge;
    // 400 days are 34,560,000,000 ms, while an int ends at 2,147,483,647, about 24.8 days. The
    // result is clamped to that.
    huge.artifactTotalCap = hours(24 * 400);  // past what a timer holds
    EXPECT_EQ(artifactDownloadLimit(huge, std::numeric_limits<qint64>::max()),
              Millis(std::numeric_limits<int>::max()));
}

// A name with a control character or a device name is refused before anything is written: the
// page opens instead, no request for the file is made and no folder or part file is left.
TEST_F(SelfUpdate, controlCharactersAndDeviceNamesAreRefusedBeforeAnyFile) {
    const std::string installer = "payload";
    // The file is really available, so a missing request means the name was refused and not that
    // the download failed.
    server.route("/files/setup.msi",
                 [installer](const std::string&) { return HttpsAnswer::ok(installer); });
    // In these raw strings the backslash sequences stay as text, and the JSON parser turns them
    // into control characters. "lpt1.tar.gz" and "AUX .msi" show that a device name counts up to
    // the first dot, with blanks before it ignored.
    for (const char* name : {R"(setup\u0000.msi)", R"(setup\n.msi)", R"(\u001b[31msetup.msi)",
                             R"(setup\u007f.msi)", "CON", "nul.msi", "Com7.exe", "lpt1.tar.gz",
                             "AUX .msi", "prn"}) {
        SCOPED_TRACE(name);
        serveManifest(R"({"url":")" + server.url("/files/setup.msi") + R"(","sha256":")" +
                      sha256Of(installer) + R"(","fileName":")" + name + "\"}");
        EXPECT_EQ(run().outcome, Outcome::fallbackToExternal);
        // Unlike downloadedFiles(), this also notices an empty folder.
        EXPECT_TRUE(QDir(temp.filePath("downloads")).isEmpty());
    }
    for (const auto& request : server.requests())
        EXPECT_NE(request.path, "/files/setup.msi");
    EXPECT_TRUE(handOff.launched.empty());
}

TEST_F(SelfUpdate, redirectsAreFollowedOnlyToHttps) {
    const std::string installer = "redirected";
    server.route("/files/real.msi",
                 [installer](const std::string&) { return HttpsAnswer::ok(installer); });
    server.route("/files/moved.msi", [this](const std::string&) {
        return HttpsAnswer::redirect(server.url("/files/real.msi"));
    });
    const std::string manifest = R"({"url":")" + server.url("/files/moved.msi") +
                                 R"(","sha256":")" + sha256Of(installer) + "\"}";
    // Serves both runs; only the redirect behind /files/moved.msi changes between them.
    serveManifest(manifest);
    EXPECT_EQ(run().outcome, Outcome::started);

    server.route("/files/moved.msi", [](const std::string&) {
        return HttpsAnswer::redirect("http://127.0.0.1:9/files/real.msi");
    });
    handOff.launched.clear();
    // The manifest was accepted, so a redirect to plain http counts as a failed download and does
    // not lead to the page.
    EXPECT_EQ(run().outcome, Outcome::failed);
    EXPECT_TRUE(handOff.launched.empty());
}

TEST(SelfUpdateManifest, artifactsByPlatformNamesAndKeys) {
    // "Win64" and " WINDOWS " both come down to the platform that "win32" asks for, and the
    // top-level artifact wins over the one in platforms. sizeBytes goes before size, with 12.9 cut
    // to 12. sha256Digest, type and filename are accepted as other spellings of their keys.
    const auto manifest = DesktopUpdateManifest::parse(QStringLiteral(R"({
        "platforms": {"Win64": {"url": "https://a/platforms.msi", "sha256": "x"},
                      "Darwin": {"url": "https://a/mac.dmg"}, "linux": "not an object", "": {}},
        "url": "https://a/top.msi", "os": " WINDOWS ", "sizeBytes": 12.9, "size": 99,
        "sha256Digest": "y", "type": "MSI", "filename": "top.msi"})"));
    const auto windows = manifest.artifactFor(QStringLiteral("win32"));
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->url, QStringLiteral("https://a/top.msi"));
    EXPECT_EQ(windows->sizeBytes, 12);
    EXPECT_EQ(windows->sha256, QStringLiteral("y"));
    EXPECT_EQ(windows->format, QStringLiteral("MSI"));
    EXPECT_EQ(windows->fileName, QStringLiteral("top.msi"));
    // Found under "Darwin" although that entry has no digest: parsing keeps incomplete artifacts,
    // while an entry that is not an object is dropped.
    EXPECT_TRUE(manifest.artifactFor(QStringLiteral("mac")));
    EXPECT_FALSE(manifest.artifactFor(QStringLiteral("linux")));

    // A top-level artifact that names no platform is filed under "current".
    const auto current = DesktopUpdateManifest::parse(
        QStringLiteral(R"({"url": "https://a/b.exe", "sha256": "z", "size": " 42 "})"));
    ASSERT_TRUE(current.artifactFor(QStringLiteral("current")));
    EXPECT_EQ(current.artifactFor(QStringLiteral("current"))->sizeBytes, 42);
    const auto badSize = DesktopUpdateManifest::parse(
        QStringLiteral(R"({"url": "https://a/b.exe", "size": "4x2", "sizeBytes": null})"));
    // Neither "4x2" nor null gives a size, yet the artifact itself is kept.
    EXPECT_FALSE(badSize.artifactFor(QStringLiteral("current"))->sizeBytes);
}

TEST(SelfUpdateManifest, fileNamesAndInstallerKinds) {
    EXPECT_EQ(sanitizeUpdateFileName(QStringLiteral(" .. ")), QStringLiteral("zavro-update"));
    EXPECT_EQ(sanitizeUpdateFileName(QStringLiteral(".")), QStringLiteral("zavro-update"));
    // Separators become underscores, so the name cannot lead out of its folder; the dots may stay.
    EXPECT_EQ(sanitizeUpdateFileName(QStringLiteral("..\\..\\evil.msi")),
              QStringLiteral(".._.._evil.msi"));
    EXPECT_EQ(sanitizeUpdateFileName(QStringLiteral("a/b:c*d?e\"f<g>h|i")),
              QStringLiteral("a_b_c_d_e_f_g_h_i"));
    // Names only near a device name are ordinary names.
    for (const char* name : {"CONSOLE.msi", "com10.exe", "lpt0.msi", "nul-setup.msi", "setup.con",
                             "xaux.msi", "Zavro Setup.msi"})
        EXPECT_EQ(sanitizeUpdateFileName(QString::fromLatin1(name)), QString::fromLatin1(name));
    // Device names match in any letter case, up to the first dot and without surrounding blanks,
    // and a superscript one counts as a digit. Control characters include tab and U+0085. These
    // names throw instead of being repaired.
    for (const QString& name :
         {QStringLiteral("Con"), QStringLiteral("con.msi"), QStringLiteral("COM1.tar.gz"),
          QStringLiteral("LPT9"), QStringLiteral("lpt\u00b9.exe"), QStringLiteral("aux  .exe"),
          QStringLiteral(" prn.msi "), QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a\tb"),
          QStringLiteral("a") + QChar(0x85) + QStringLiteral("b")})
        EXPECT_THROW(sanitizeUpdateFileName(name), UpdateFormatError) << name.toStdString();
    // A path ending in a slash has no last segment, so the default name is used; a query is not
    // part of the name.
    EXPECT_EQ(updateFileNameFromUrl(QUrl(QStringLiteral("https://h/dir/"))),
              QStringLiteral("zavro-update"));
    EXPECT_EQ(updateFileNameFromUrl(QUrl(QStringLiteral("https://h/dir/Setup.msi?x=1"))),
              QStringLiteral("Setup.msi"));

    const QString path = QStringLiteral("C:\\T\\Setup.EXE");
    EXPECT_EQ(DesktopSelfUpdateService::installerCommand(path, {}),
              (InstallerCommand{path, {}, true}));
    // The path has no extension, so the given format decides, trimmed and in any letter case.
    EXPECT_EQ(DesktopSelfUpdateService::installerCommand(QStringLiteral("C:\\T\\a"), " MSI "),
              (InstallerCommand{"msiexec.exe", {"/i", "C:\\T\\a"}, false}));
    for (const char* shellKind : {"msix", "appinstaller"})
        EXPECT_TRUE(DesktopSelfUpdateService::installerCommand(path, shellKind).shellOpen);
    // A missing or empty extension throws just like an archive; in a full run an unsupported kind
    // such as zip ends in fallbackToExternal.
    for (const char* name :
         {"C:\\T\\a.zip", "C:\\T\\a.tar.gz", "C:\\T\\a.AppImage", "C:\\T\\a.", "C:\\T\\noext"})
        EXPECT_THROW(DesktopSelfUpdateService::installerCommand(QString::fromLatin1(name), {}),
                     UpdateUnsupportedError)
            << name;

    // Blanks and letter case do not matter. The path has to contain a manifest-like part or end in
    // .json, and the scheme has to be https: m.json over http is refused.
    EXPECT_TRUE(DesktopSelfUpdateService::isManifestUrl(" https://h/x/Desktop-Update "));
    EXPECT_TRUE(DesktopSelfUpdateService::isManifestUrl("https://h/appcast/win"));
    EXPECT_TRUE(DesktopSelfUpdateService::isManifestUrl("HTTPS://h/m.JSON"));
    EXPECT_FALSE(DesktopSelfUpdateService::isManifestUrl("https://h/download"));
    EXPECT_FALSE(DesktopSelfUpdateService::isManifestUrl("http://h/m.json"));
}

TEST(SelfUpdateProgress, fractionAndPercent) {
    struct Case {
        qint64 received;
        std::optional<qint64> total;
        std::optional<int> percent;
    };
    // Halves round up: 5 of 1000 is 0.5 and gives 1, 4 of 1000 gives 0, and 1 of 8 is 12.5 and
    // gives 13. 5000 of 4000 stays at 100, and a missing or zero total gives no percentage.
    for (const Case c :
         {Case{1000, 4000, 25}, Case{5, 1000, 1}, Case{4, 1000, 0}, Case{5000, 4000, 100},
          Case{10, std::nullopt, std::nullopt}, Case{10, 0, std::nullopt}, Case{1, 8, 13}}) {
        DesktopSelfUpdateProgress p{
            DesktopSelfUpdateProgressPhase::downloadingArtifact, c.received, c.total, {}};
        EXPECT_EQ(p.percent(), c.percent) << c.received;
    }
}

}  // namespace
}  // namespace zavro
