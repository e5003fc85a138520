// The self-update through the runner's hand-off on a simulated machine: a signed MSI runs as
// msiexec "/i" with its path, a signed EXE through the shell's "open", nothing unsigned runs,
// and no command interpreter ever starts.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <sstream>

#include "app/core/windows_path.h"
#include "app/support/desktop_self_update.h"
#include "platform/sim/machine.h"
#include "platform/sim/temp_machine.h"
#include "platform/win/process.h"
#include "runner/installer_hand_off.h"
#include "runner/path_seam.h"
#include "tests/support/test_tasks.h"
#include "tools/dev_backend/loopback_https.h"

namespace zavro::runner {
namespace {

// The fixture sets this as the expected publisher, and the tests that should succeed sign with the
// same name, so a signer of any other name counts as foreign.
constexpr const char* kPublisher = "Zavro Test Publisher";

// The digest in lowercase hex. serve() puts it in the manifest and also files the signer note
// under it, so both refer to exactly the bytes being served.
std::string sha256Of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Binary mode keeps executable bytes unchanged. A file that cannot be opened comes back as an
// empty string rather than an error, so a caller that needs content must check for that.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class InstallerHandOffTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the certificates exist before the server that
    // uses them, and the machine exists before the path mapping is installed.
    InstallerHandOffTest() : tls(dev::makeLoopbackTls()), server(tls) {
        InstallMachinePathMapping();
        // The settings take the extra CA as a file path, so the certificate made for this server
        // is written out and closed before a download can need it.
        QFile ca(temp.filePath("ca.pem"));
        ca.open(QIODevice::WriteOnly);
        ca.write(QByteArray::fromStdString(tls.caPem));
        ca.close();
        settings.handOff = &handOff;
        settings.expectedPublisher = QString::fromLatin1(kPublisher);
        settings.extraCaFile = temp.filePath("ca.pem");
        // Downloads land inside the fixture's own folder, which lets a test list what was left
        // behind.
        settings.temporaryRoot = temp.path();
    }
    // The mapping lives outside the fixture, so it has to be cleared here or it would carry over
    // into the next test. The destructor body runs while the machine member is still alive.
    ~InstallerHandOffTest() override { installWindowsPathMapping({}, {}); }

    // Serves `bytes` under `name` with a manifest naming it; signs it when `signer` is set.
    QString serve(const std::string& name, const std::string& bytes,
                  std::optional<std::string> signer, bool validSignature = true) {
        // The handlers answer requests made after serve() has returned, so they capture the bytes
        // and the manifest by value.
        server.route("/files/installer",
                     [bytes](const std::string&) { return dev::HttpsAnswer::ok(bytes); });
        // The JSON is joined from plain text without escaping, so a name passed in must contain no
        // quotes or backslashes.
        const std::string manifest = R"({"platforms":{"windows":{"url":")" +
                                     server.url("/files/installer") + R"(","sha256":")" +
                                     sha256Of(bytes) + R"(","fileName":")" + name + "\"}}}";
        server.route("/desktop-update.json",
                     [manifest](const std::string&) { return dev::HttpsAnswer::ok(manifest); });
        // Without a signer no note is written, which is the unsigned case. With validSignature
        // false the publisher is still named but the signature does not match.
        if (signer) sim::setPublisherNote(sha256Of(bytes), *signer, validSignature);
        return QString::fromStdString(server.url("/desktop-update.json"));
    }

    // Runs one whole update and waits for it while the service is still in scope. A run that ends
    // without a value is reported as unavailable, so it cannot be mistaken for the started or
    // failed outcome a test expects.
    DesktopSelfUpdateOutcome run(const QString& url) {
        DesktopSelfUpdateService service(settings);
        auto result = testing::start(service.downloadAndLaunch(url, {}));
        EXPECT_TRUE(testing::spinUntil([&] { return result->done; }));
        return result->value ? result->value->outcome : DesktopSelfUpdateOutcome::unavailable;
    }

    // Child runs logged so far, as program name and argument list.
    std::vector<std::pair<std::string, std::vector<std::u16string>>> children() const {
        // Each logged command line is split back into arguments, so the tests check what the child
        // receives and not how the line was quoted.
        std::vector<std::pair<std::string, std::vector<std::u16string>>> runs;
        for (const auto& child : sim::childLog())
            runs.push_back({child.value("program", ""), win::CommandLineToArgv(win::Utf8ToWide(
                                                            child.value("command_line", "")))});
        return runs;
    }

    sim::TempMachine machine;
    QTemporaryDir temp;
    dev::LoopbackTls tls;
    dev::LoopbackHttpsServer server;
    WindowsInstallerHandOff handOff;
    DesktopSelfUpdateSettings settings;
};

TEST_F(InstallerHandOffTest, signedMsiRunsAsMsiexecWithThePathAsOneArgument) {
    // The space would split an unquoted path in two, and a command interpreter would read the
    // ampersand as a separator. Exactly three arguments show that neither happened.
    const QString url = serve("Zavro Setup&calc.msi", "msi package bytes", kPublisher);
    ASSERT_EQ(run(url), DesktopSelfUpdateOutcome::started);
    ASSERT_TRUE(testing::spinUntil([&] { return !children().empty(); }, 10000));
    const auto runs = children();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, "msiexec");
    const auto& args = runs[0].second;
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], u"C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(args[1], u"/i");
    EXPECT_TRUE(args[2].ends_with(u"\\Zavro Setup&calc.msi"));
    // Mapping the argument back to a host path and reading it shows that the installer is still on
    // disk after the launch and holds the served bytes.
    EXPECT_EQ(readFile(sim::toHostPath(std::u16string_view(args[2]))), "msi package bytes");
}

TEST_F(InstallerHandOffTest, signedExeStartsThroughTheShellOpenAssociation) {
    // The download has to be a program that can start, so it borrows the bytes of the machine's
    // own msiexec.exe instead of the plain text used for the MSI.
    const std::string stub = readFile(machine.programDir() / "system32" / "msiexec.exe");
    ASSERT_FALSE(stub.empty());
    // The upper-case extension checks that the file type is recognised whatever its case.
    const QString url = serve("ZavroSetup.EXE", stub, kPublisher);
    ASSERT_EQ(run(url), DesktopSelfUpdateOutcome::started);
    ASSERT_TRUE(testing::spinUntil([&] { return !children().empty(); }, 10000));
    const auto runs = children();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, "ZavroSetup");
    // The only argument is the program's own path, so nothing extra is passed to the installer.
    ASSERT_EQ(runs[0].second.size(), 1u);
    EXPECT_TRUE(runs[0].second[0].ends_with(u"\\ZavroSetup.EXE"));
}

TEST_F(InstallerHandOffTest, unsignedTamperedOrForeignInstallersNeverRun) {
    struct Case {
        const char* what;
        std::optional<std::string> signer;
        bool valid;
    };
    // The case text is part of each package, so every case has its own digest and a signer note
    // from an earlier case cannot apply to a later one.
    for (const Case& c :
         {Case{"unsigned", std::nullopt, true}, Case{"signature does not match", kPublisher, false},
          Case{"another publisher", "Someone Else Ltd", true}}) {
        const QString url =
            serve("setup.msi", std::string("package of ") + c.what, c.signer, c.valid);
        EXPECT_EQ(run(url), DesktopSelfUpdateOutcome::failed) << c.what;
    }
    // Nothing downloaded stays behind, and nothing ran.
    QDir downloads(temp.path());
    for (const QString& folder : downloads.entryList({"zavro-release-*"}, QDir::Dirs))
        EXPECT_TRUE(QDir(downloads.filePath(folder)).entryList(QDir::Files).isEmpty())
            << folder.toStdString();
    // A child that should not exist cannot be waited for, so a pause gives a wrongly started one
    // time to reach the log.
    QTest::qWait(200);
    EXPECT_TRUE(children().empty());
}

}  // namespace
}  // namespace zavro::runner
