/*
 * Gathers the backend's deployment settings in layers: built-in defaults, then a JSON file, then
 * environment variables, each overriding the one before. loadFile is strict and throws on a value
 * of the wrong kind, while load catches that, logs it and goes on. applyBackendDeploymentSettings
 * runs the whole path at start-up: it stores the result for applied(), installs the TLS trust and
 * hands the endpoint to the API client.
 */
#include "app/api/backend_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <optional>
#include <stdexcept>

#include "app/api/user_manager_api.h"
#include "app/core/console_log.h"
#include "app/core/json_text.h"

namespace zavro {

namespace {

constexpr int kMaxPort = 65535;

// Only builds the exception, so that call sites write the throw themselves and each message begins
// with the file's path.
std::runtime_error damaged(const QString& path, const QString& why) {
    return std::runtime_error((path + ": " + why).toStdString());
}

// The fallback serves only a missing key. A present but blank string yields empty text, and a JSON
// null is an error like any other non-string.
QString readText(const nlohmann::ordered_json& object, const char* key, const QString& path,
                 const QString& fallback) {
    const auto value = object.find(key);
    if (value == object.end()) return fallback;
    if (!value->is_string()) throw damaged(path, QStringLiteral("\"%1\" is not text").arg(key));
    return QString::fromStdString(value->get<std::string>()).trimmed();
}

std::optional<qint64> readPositiveInteger(const nlohmann::ordered_json& object, const char* key,
                                          const QString& path) {
    const auto value = object.find(key);
    if (value == object.end()) return std::nullopt;
    // Unlike the port, a value written as 3.0 is refused here, because JSON stores it as a float.
    // The unsigned test covers numbers too large for qint64, such as 9223372036854775808, which
    // would not survive the conversion.
    if (!value->is_number_integer() || value->get<qint64>() < 1 ||
        (value->is_number_unsigned() && value->get<quint64>() > quint64(INT64_MAX)))
        throw damaged(path, QStringLiteral("\"%1\" is not a positive integer").arg(key));
    return value->get<qint64>();
}

bool validPort(qint64 port) { return port >= 1 && port <= kMaxPort; }

}  // namespace

BackendDeploymentSettings BackendDeploymentSettings::loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw damaged(path, QStringLiteral("cannot read: ") + file.errorString());
    }
    QString parseError;
    const std::optional<nlohmann::ordered_json> parsed =
        tryParseJsonText(file.readAll().toStdString(), &parseError);
    if (!parsed) throw damaged(path, parseError);
    if (!parsed->is_object()) throw damaged(path, QStringLiteral("not a JSON object"));
    const nlohmann::ordered_json& object = *parsed;

    BackendDeploymentSettings settings;
    settings.endpoint.host = readText(object, "apiHost", path, settings.endpoint.host);
    if (const auto port = object.find("apiPort"); port != object.end()) {
        // 443 and 443.0 alike; anything else is no port.
        const double number = port->is_number() ? port->get<double>() : -1;
        // A non-number has become -1 and fails the range test. The range is written as a negated
        // "inside" test so that NaN would fail as well. 443.5 is in range but differs from its
        // truncation, 443, so it is refused; after this check the cast to int is exact.
        if (!(number >= 1 && number <= kMaxPort) || number != std::trunc(number)) {
            throw damaged(path, QStringLiteral("\"apiPort\" is not a port number"));
        }
        settings.endpoint.port = static_cast<int>(number);
    }
    const QString caFile = readText(object, "extraCaFile", path, {});
    if (!caFile.isEmpty()) {
        // A relative path is resolved against the settings file's own directory: "ca.pem" named in
        // /opt/app/data/backend.json becomes /opt/app/data/ca.pem.
        settings.endpoint.extraCaFile = QFileInfo(path).dir().absoluteFilePath(caFile);
    }
    settings.updatePublisher = readText(object, "updatePublisher", path, {});
    // A missing key leaves the limit unset instead of giving it a number, so its reader can tell
    // the two apart.
    settings.updateMinBytesPerSecond = readPositiveInteger(object, "updateMinBytesPerSecond", path);
    settings.updateMaxDownloadSeconds =
        readPositiveInteger(object, "updateMaxDownloadSeconds", path);
    return settings;
}

BackendDeploymentSettings BackendDeploymentSettings::load(const QString& path,
                                                          const QProcessEnvironment& environment) {
    BackendDeploymentSettings settings;
    if (QFileInfo::exists(path)) {
        try {
            // The assignment happens only when the whole file was accepted. One bad value
            // therefore discards all of the file's settings, and the defaults stand before the
            // environment is applied.
            settings = loadFile(path);
        } catch (const std::exception& error) {
            consoleLine(QStringLiteral("⚠️ Failed to load backend deployment settings: ") +
                        QString::fromUtf8(error.what()));
        }
    }

    const QString host = environment.value(QStringLiteral("ZAVRO_API_HOST")).trimmed();
    // An unset and a blank variable look the same here, so the environment can replace a value
    // from the file but cannot clear it.
    if (!host.isEmpty()) settings.endpoint.host = host;
    const QString portText = environment.value(QStringLiteral("ZAVRO_API_PORT")).trimmed();
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        // "abc" fails the conversion and "70000" converts but exceeds 65535; either way the port
        // from the file or the default of 443 stays.
        if (ok && validPort(port)) {
            settings.endpoint.port = port;
        } else {
            consoleLine(QStringLiteral("⚠️ Ignoring ZAVRO_API_PORT, not a port number: ") +
                        portText);
        }
    }
    const QString caFile = environment.value(QStringLiteral("ZAVRO_API_CA_FILE")).trimmed();
    // Here a relative path is resolved against the current working directory, not against the
    // settings file's.
    if (!caFile.isEmpty()) settings.endpoint.extraCaFile = QFileInfo(caFile).absoluteFilePath();
    const QString publisher = environment.value(QStringLiteral("ZAVRO_UPDATE_PUBLISHER")).trimmed();
    if (!publisher.isEmpty()) settings.updatePublisher = publisher;
    return settings;
}

QString BackendDeploymentSettings::defaultFilePath() {
    // Based on the executable's directory, so the result does not depend on where the process was
    // started from.
    return QDir(QCoreApplication::applicationDirPath()).filePath("data/backend.json");
}

namespace {
// The one stored copy behind applied(), holding defaults until settings are applied. References
// from applied() point at this object and so see a later assignment.
BackendDeploymentSettings& appliedSettings() {
    static BackendDeploymentSettings settings;
    return settings;
}
}  // namespace

const BackendDeploymentSettings& BackendDeploymentSettings::applied() { return appliedSettings(); }

void applyBackendDeploymentSettings() {
    const BackendDeploymentSettings settings = BackendDeploymentSettings::load(
        BackendDeploymentSettings::defaultFilePath(), QProcessEnvironment::systemEnvironment());
    appliedSettings() = settings;
    if (settings.endpoint.host.isEmpty()) {
        consoleLine(QStringLiteral(
            "⚠️ No backend API host configured (\"apiHost\" in data/backend.json or "
            "ZAVRO_API_HOST)"));
    } else {
        consoleLine(QStringLiteral("🌐 Backend API: ") +
                    QString::fromStdString(backendTarget(settings.endpoint)));
    }
    QString trustError;
    // Comes before the endpoint is handed over, because the root set has to be in place before the
    // first channel is made. A failure is logged and start-up continues with the endpoint still
    // set.
    if (!installBackendTrust(settings.endpoint.extraCaFile, &trustError))
        consoleLine(QStringLiteral("⚠️ Backend trust: ") + trustError);
    UserManagerApi::instance().setEndpoint(settings.endpoint);
}

}  // namespace zavro
