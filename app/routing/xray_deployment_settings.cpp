/*
 * Loads the deployment values from a JSON file and holds one copy of them for the whole process.
 * The first call of current finds the path, reads and parses the file, and stores the result;
 * later calls return the stored copy. setCurrent replaces that copy, and when it runs first the
 * file is not read at all. One mutex guards both the loading and the replacing.
 */
#include "app/routing/xray_deployment_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <mutex>
#include <optional>

#include "app/core/console_log.h"
#include "app/core/json_text.h"
#include "app/routing/routing_errors.h"

namespace zavro {

std::string TunDnsServers::firstIpv4() const {
    for (const auto& address : addresses) {
        if (address.find('.') != std::string::npos && address.find(':') == std::string::npos) {
            return address;
        }
    }
    return addresses.empty() ? std::string() : addresses.front();
}

namespace {

// A missing or non-text value leaves the target at its default, but an empty text overwrites it.
void readText(const Json& object, const char* key, std::string& target) {
    const Json* value = xray_json::find(object, key);
    if (value != nullptr && value->is_string()) target = value->get<std::string>();
}

void readPort(const Json& object, const char* key, int& target) {
    const Json* value = xray_json::find(object, key);
    if (value == nullptr || !value->is_number_integer()) return;
    const auto port = value->get<int64_t>();
    // Ports outside 1..65535 are ignored: 70000 leaves the default 443 in place.
    if (port > 0 && port < 65536) target = static_cast<int>(port);
}

// The texts of a list; empty when it is no list.
std::vector<std::string> readTexts(const Json* list) {
    std::vector<std::string> texts;
    if (list == nullptr || !list->is_array()) return texts;
    // Items of other kinds are skipped: ["a", 5, "b"] gives "a" and "b".
    for (const auto& item : *list)
        if (item.is_string()) texts.push_back(item.get<std::string>());
    return texts;
}

// A local static is created on first use, even when that happens during the start-up of another
// global object, and its creation is thread-safe.
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Empty until the first load or setCurrent. Use it only while holding settingsMutex.
std::optional<XrayDeploymentSettings>& settingsSlot() {
    static std::optional<XrayDeploymentSettings> slot;
    return slot;
}

}  // namespace

XrayDeploymentSettings XrayDeploymentSettings::fromJson(const Json& json) {
    XrayDeploymentSettings settings;
    const Json builtIn = xray_json::objectOrEmpty(json, "builtInXray");
    readText(builtIn, "serverAddress", settings.builtIn.serverAddress);
    readPort(builtIn, "serverPort", settings.builtIn.serverPort);
    readText(builtIn, "serverName", settings.builtIn.serverName);
    readText(builtIn, "sniffingExcludedDomain", settings.builtIn.sniffingExcludedDomain);
    readText(builtIn, "userId", settings.builtIn.userId);
    readText(builtIn, "realityPublicKey", settings.builtIn.realityPublicKey);
    readText(builtIn, "realityShortId", settings.builtIn.realityShortId);
    readText(builtIn, "socksPassword", settings.builtIn.socksPassword);
    std::vector<std::string> addresses = readTexts(xray_json::find(json, "tunDnsServers"));
    // An empty list, or one without any text, keeps the built-in resolvers, so name resolution is
    // not left without a server.
    if (!addresses.empty()) settings.tunDnsServers.addresses = std::move(addresses);
    const Json split = xray_json::objectOrEmpty(json, "splitRouting");
    settings.splitRouting.controlPlaneHosts =
        readTexts(xray_json::find(split, "controlPlaneHosts"));
    readText(split, "controlPlaneFixedPrefix", settings.splitRouting.controlPlaneFixedPrefix);
    readText(split, "ruReferenceHost", settings.splitRouting.ruReferenceHost);
    return settings;
}

XrayDeploymentSettings XrayDeploymentSettings::loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw RoutingFormatError("Cannot read deployment settings " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    QString parseError;
    // The view borrows the memory of bytes, which therefore has to live until parsing is done.
    const std::optional<Json> json = tryParseJsonText(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &parseError);
    if (!json) {
        throw RoutingFormatError("Deployment settings are not valid JSON: " + path.toStdString() +
                                 ": " + parseError.toStdString());
    }
    // Text such as [] is valid JSON but has no named settings, so it is reported as an error
    // rather than read as a file of defaults.
    if (!json->is_object()) {
        throw RoutingFormatError("Deployment settings are not a JSON object: " +
                                 path.toStdString());
    }
    return fromJson(*json);
}

QString XrayDeploymentSettings::defaultFilePath() {
    // The demo stack and tests point the program at a file of their own.
    const QString chosen = qEnvironmentVariable("ZAVRO_XRAY_DEPLOYMENT_FILE").trimmed();
    // A value of blanks counts as not set.
    if (!chosen.isEmpty()) return chosen;
    // Qt knows the program folder once the QCoreApplication object exists, so the first load
    // should come after its creation unless the variable names a file.
    return QDir(QCoreApplication::applicationDirPath()).filePath("data/xray_deployment.json");
}

const XrayDeploymentSettings& XrayDeploymentSettings::current() {
    // Held during the load too, so threads arriving together read the file once. The mutex is not
    // recursive: nothing called from here may call current or setCurrent.
    std::lock_guard lock(settingsMutex());
    auto& slot = settingsSlot();
    if (!slot) {
        try {
            slot = loadFile(defaultFilePath());
        } catch (const std::exception& error) {
            consoleLine(QStringLiteral("⚠️ Failed to load xray deployment settings: ") +
                        QString::fromUtf8(error.what()));
            // Storing the defaults fills the slot, so a failed load is logged once and not
            // repeated on later calls.
            slot = XrayDeploymentSettings{};
        }
    }
    return *slot;
}

void XrayDeploymentSettings::setCurrent(const XrayDeploymentSettings& settings) {
    std::lock_guard lock(settingsMutex());
    settingsSlot() = settings;
}

}  // namespace zavro
