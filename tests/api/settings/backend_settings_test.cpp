/*
 * Checks how backend deployment settings are put together from a JSON file, environment variables
 * and built-in defaults, and how the result reaches the API client. Most tests write a small file
 * into a temporary directory, load it with an explicit environment, and compare the endpoint and
 * the captured log. The expected precedence is a usable environment value first, then the file,
 * then the defaults of empty host and port 443. A damaged file counts as absent but is logged,
 * while a missing one passes without that message. The last test goes through the real process
 * environment and the shared client instance.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/api/backend_settings.h"
#include "app/api/user_manager_api.h"
#include "app/core/console_log.h"

namespace zavro {
namespace {

// Must match the start of the loader's message. The missing-file test only asserts that this text
// is absent, so after a wording change it would pass without checking anything; the damaged-file
// test is the one that would fail.
constexpr const char* kDamagedLine = "⚠️ Failed to load backend deployment settings: ";

class BackendSettingsTest : public ::testing::Test {
protected:
    // Truncation lets a test call this twice, the second text fully replacing the first. The file
    // is flushed and closed when the local QFile goes out of scope, so a load after the call sees
    // all of it. EXPECT is used because ASSERT macros need a function returning void.
    QString write(const QByteArray& text) {
        QFile file(path());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path();
    }
    QString path() const { return dir.filePath("backend.json"); }

    QTemporaryDir dir;
    // Default-constructed, so it is empty rather than a copy of the process environment; ZAVRO_*
    // variables set on the machine can't leak into the tests that pass it.
    QProcessEnvironment noOverrides;
    LogCapture log;
};

TEST_F(BackendSettingsTest, ShippedFileNamesNoHostAndTheStandardPort) {
    const QString shipped =
        QDir(qEnvironmentVariable("ZV_PROGRAM_DIR")).filePath("data/backend.json");
    // Stops here if the file is missing, because absence yields the same empty host and port 443
    // and the checks below would pass for the wrong reason.
    ASSERT_TRUE(QFile::exists(shipped)) << shipped.toStdString();
    const auto endpoint = BackendDeploymentSettings::loadFile(shipped).endpoint;
    EXPECT_TRUE(endpoint.host.isEmpty());
    EXPECT_EQ(endpoint.port, 443);
    EXPECT_TRUE(endpoint.extraCaFile.isEmpty());
}

TEST_F(BackendSettingsTest, FileSetsEndpointAndMissingKeysKeepDefaults) {
    // The spaces around the host are deliberate: the loader is expected to trim them.
    write(R"({"apiHost": " api.example.test ", "apiPort": 8443, "extraCaFile": "ca/extra.pem"})");
    auto endpoint = BackendDeploymentSettings::load(path(), noOverrides).endpoint;
    EXPECT_EQ(endpoint.host, "api.example.test");
    EXPECT_EQ(endpoint.port, 8443);
    // A relative CA file lives beside the settings file, wherever the program was started.
    EXPECT_EQ(endpoint.extraCaFile, QDir(dir.path()).absoluteFilePath("ca/extra.pem"));

    write(R"({"apiHost": "api.example.test"})");
    endpoint = BackendDeploymentSettings::load(path(), noOverrides).endpoint;
    EXPECT_EQ(endpoint.host, "api.example.test");
    EXPECT_EQ(endpoint.port, 443);
    EXPECT_TRUE(endpoint.extraCaFile.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(BackendSettingsTest, FileSetsTheSelfUpdateDownloadLimit) {
    write(R"({"updateMinBytesPerSecond": 8192, "updateMaxDownloadSeconds": 7200})");
    auto settings = BackendDeploymentSettings::load(path(), noOverrides);
    EXPECT_EQ(settings.updateMinBytesPerSecond, 8192);
    EXPECT_EQ(settings.updateMaxDownloadSeconds, 7200);
    write(R"({"updatePublisher": "Zavro"})");
    settings = BackendDeploymentSettings::load(path(), noOverrides);
    // A missing limit stays unset instead of taking a default number, so callers can tell that the
    // file gave none.
    EXPECT_FALSE(settings.updateMinBytesPerSecond);
    EXPECT_FALSE(settings.updateMaxDownloadSeconds);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(BackendSettingsTest, EnvironmentOverridesTheFile) {
    write(R"({"apiHost": "api.example.test", "apiPort": 8443, "extraCaFile": "/etc/a.pem"})");
    QProcessEnvironment env;
    env.insert("ZAVRO_API_HOST", "127.0.0.1");
    env.insert("ZAVRO_API_PORT", "50123");
    env.insert("ZAVRO_API_CA_FILE", "/tmp/demo/ca.pem");
    auto endpoint = BackendDeploymentSettings::load(path(), env).endpoint;
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_EQ(endpoint.port, 50123);
    EXPECT_EQ(endpoint.extraCaFile, "/tmp/demo/ca.pem");

    // Empty variables are unset ones; only the port is overridden here.
    QProcessEnvironment portOnly;
    portOnly.insert("ZAVRO_API_HOST", "");
    portOnly.insert("ZAVRO_API_PORT", "9443");
    endpoint = BackendDeploymentSettings::load(path(), portOnly).endpoint;
    EXPECT_EQ(endpoint.host, "api.example.test");
    EXPECT_EQ(endpoint.port, 9443);
    EXPECT_EQ(endpoint.extraCaFile, "/etc/a.pem");

    // Overrides work without any file too (the local demo stack, tests).
    endpoint = BackendDeploymentSettings::load(dir.filePath("absent.json"), env).endpoint;
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_EQ(endpoint.port, 50123);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(BackendSettingsTest, UnusablePortOverrideIsLoggedAndIgnored) {
    write(R"({"apiHost": "api.example.test", "apiPort": 8443})");
    // 0 and 65536 sit just outside the valid range 1 to 65535, and 443x shows that leading digits
    // alone are not enough. The fallback is the file's 8443, not the default 443.
    for (const char* bad : {"0", "65536", "-1", "443x", "port"}) {
        QProcessEnvironment env;
        env.insert("ZAVRO_API_PORT", bad);
        // Without this, a message from the previous value would satisfy the check for the next
        // one.
        log.clear();
        EXPECT_EQ(BackendDeploymentSettings::load(path(), env).endpoint.port, 8443) << bad;
        EXPECT_TRUE(log.contains("⚠️ Ignoring ZAVRO_API_PORT, not a port number: ")) << bad;
    }
}

TEST_F(BackendSettingsTest, DamagedFileIsLoggedAndTreatedAsAbsent) {
    const char* damaged[] = {
        R"({"apiHost": "api.example.test", )",    // truncated
        R"(["api.example.test"])",                // not an object
        R"({"apiHost": 17})",                     // host not text
        R"({"apiHost": "h", "apiPort": "443"})",  // port as text
        R"({"apiHost": "h", "apiPort": 0})",
        R"({"apiHost": "h", "apiPort": 65536})",
        R"({"apiHost": "h", "apiPort": 443.5})",
        R"({"apiHost": "h", "extraCaFile": true})",
        R"({"apiHost": "h", "updateMinBytesPerSecond": 0})",
        R"({"apiHost": "h", "updateMinBytesPerSecond": 1.5})",
        R"({"apiHost": "h", "updateMaxDownloadSeconds": "3600"})",
        R"({"apiHost": "h", "updateMaxDownloadSeconds": -60})",
        R"({"apiHost": "h", "updateMaxDownloadSeconds": 18446744073709551615})",
    };
    // Well-formed JSON under an otherwise unused key, refused for its 64 nested arrays alone.
    const std::string deep =
        R"({"apiHost": "h", "x": )" + std::string(64, '[') + std::string(64, ']') + "}";
    QProcessEnvironment env;
    env.insert("ZAVRO_API_CA_FILE", "/tmp/demo/ca.pem");
    std::vector<std::string> texts(std::begin(damaged), std::end(damaged));
    texts.push_back(deep);
    for (const std::string& text : texts) {
        write(QByteArray::fromStdString(text));
        log.clear();
        const auto endpoint = BackendDeploymentSettings::load(path(), env).endpoint;
        // Many of these texts hold a valid host "h", yet it must not survive: one bad value
        // discards the whole file, not just its own key.
        EXPECT_TRUE(endpoint.host.isEmpty()) << text;
        EXPECT_EQ(endpoint.port, 443) << text;
        // Overrides still apply over the defaults.
        EXPECT_EQ(endpoint.extraCaFile, "/tmp/demo/ca.pem") << text;
        EXPECT_TRUE(log.contains(kDamagedLine)) << text;
        EXPECT_TRUE(log.contains(path())) << text;
    }
}

TEST_F(BackendSettingsTest, MissingFileIsQuietAbsence) {
    const auto endpoint = BackendDeploymentSettings::load(dir.filePath("absent.json"), noOverrides);
    EXPECT_TRUE(endpoint.endpoint.host.isEmpty());
    EXPECT_EQ(endpoint.endpoint.port, 443);
    EXPECT_FALSE(log.contains(kDamagedLine));
}

TEST_F(BackendSettingsTest, StartUpHandsTheEndpointToTheApiClient) {
    // The test program ships no settings file, so the process environment decides.
    qputenv("ZAVRO_API_HOST", "127.0.0.1");
    qputenv("ZAVRO_API_PORT", "50321");
    qputenv("ZAVRO_API_CA_FILE", dir.filePath("ca.pem").toUtf8());
    applyBackendDeploymentSettings();
    // Cleared once applied, so later tests in this process don't inherit them. The checks below
    // then read what the client stored, not the environment.
    qunsetenv("ZAVRO_API_HOST");
    qunsetenv("ZAVRO_API_PORT");
    qunsetenv("ZAVRO_API_CA_FILE");
    const BackendEndpoint& endpoint = UserManagerApi::instance().endpoint();
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_EQ(endpoint.port, 50321);
    EXPECT_EQ(endpoint.extraCaFile, dir.filePath("ca.pem"));
    EXPECT_TRUE(log.contains("🌐 Backend API: 127.0.0.1:50321"));
}

}  // namespace
}  // namespace zavro
