#include "app/api/backend_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <stdexcept>

#include "app/api/user_manager_api.h"
#include "app/core/console_log.h"

namespace zavro {

namespace {

constexpr int kMaxPort = 65535;

std::runtime_error damaged(const QString& path, const QString& why) {
    return std::runtime_error((path + ": " + why).toStdString());
}

QString readText(const QJsonObject& object, const char* key, const QString& path,
                 const QString& fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return fallback;
    if (!value.isString()) throw damaged(path, QStringLiteral("\"%1\" is not text").arg(key));
    return value.toString().trimmed();
}

bool validPort(qint64 port) { return port >= 1 && port <= kMaxPort; }

}  // namespace

BackendDeploymentSettings BackendDeploymentSettings::loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw damaged(path, QStringLiteral("cannot read: ") + file.errorString());
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw damaged(path, QStringLiteral("not a JSON object"));
    }
    const QJsonObject object = document.object();

    BackendDeploymentSettings settings;
    settings.endpoint.host = readText(object, "apiHost", path, settings.endpoint.host);
    const QJsonValue port = object.value(QLatin1String("apiPort"));
    if (!port.isUndefined()) {
        const double number = port.toDouble(-1);
        if (!port.isDouble() || number != static_cast<double>(static_cast<qint64>(number)) ||
            !validPort(static_cast<qint64>(number))) {
            throw damaged(path, QStringLiteral("\"apiPort\" is not a port number"));
        }
        settings.endpoint.port = static_cast<int>(number);
    }
    const QString caFile = readText(object, "extraCaFile", path, {});
    if (!caFile.isEmpty()) {
        settings.endpoint.extraCaFile = QFileInfo(path).dir().absoluteFilePath(caFile);
    }
    return settings;
}

BackendDeploymentSettings BackendDeploymentSettings::load(const QString& path,
                                                          const QProcessEnvironment& environment) {
    BackendDeploymentSettings settings;
    if (QFileInfo::exists(path)) {
        try {
            settings = loadFile(path);
        } catch (const std::exception& error) {
            consoleLine(QStringLiteral("⚠️ Failed to load backend deployment settings: ") +
                        QString::fromUtf8(error.what()));
        }
    }

    const QString host = environment.value(QStringLiteral("ZAVRO_API_HOST")).trimmed();
    if (!host.isEmpty()) settings.endpoint.host = host;
    const QString portText = environment.value(QStringLiteral("ZAVRO_API_PORT")).trimmed();
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (ok && validPort(port)) {
            settings.endpoint.port = port;
        } else {
            consoleLine(QStringLiteral("⚠️ Ignoring ZAVRO_API_PORT, not a port number: ") +
                        portText);
        }
    }
    const QString caFile = environment.value(QStringLiteral("ZAVRO_API_CA_FILE")).trimmed();
    if (!caFile.isEmpty()) settings.endpoint.extraCaFile = QFileInfo(caFile).absoluteFilePath();
    return settings;
}

QString BackendDeploymentSettings::defaultFilePath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("data/backend.json");
}

void applyBackendDeploymentSettings() {
    const BackendDeploymentSettings settings = BackendDeploymentSettings::load(
        BackendDeploymentSettings::defaultFilePath(), QProcessEnvironment::systemEnvironment());
    if (settings.endpoint.host.isEmpty()) {
        consoleLine(QStringLiteral(
            "⚠️ No backend API host configured (\"apiHost\" in data/backend.json or "
            "ZAVRO_API_HOST)"));
    } else {
        consoleLine(QStringLiteral("🌐 Backend API: ") +
                    QString::fromStdString(backendTarget(settings.endpoint)));
    }
    UserManagerApi::instance().setEndpoint(settings.endpoint);
}

}  // namespace zavro
