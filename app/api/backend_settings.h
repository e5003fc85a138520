#pragma once

// The backend endpoint as a deployment setting: the file shipped beside the program, with
// environment overrides for the local demo stack and tests.

#include <QProcessEnvironment>
#include <QString>

#include <optional>

#include "app/api/backend_endpoint.h"

namespace zavro {

struct BackendDeploymentSettings {
    // Host empty until a deployment sets one; there is no built-in host.
    BackendEndpoint endpoint;
    // The signer whose installers the self-update may start; empty: none starts.
    QString updatePublisher;
    // The self-update's limit on a whole installer download: its size at this rate, at most this
    // long; none keeps the built-in values.
    std::optional<qint64> updateMinBytesPerSecond;
    std::optional<qint64> updateMaxDownloadSeconds;

    // Reads {"apiHost", "apiPort", "extraCaFile", "updatePublisher", "updateMinBytesPerSecond",
    // "updateMaxDownloadSeconds"}; missing keys keep their defaults. A relative "extraCaFile" is taken from the file's folder. Throws std::runtime_error
    // when the file cannot be read, is not a JSON object or holds a key of the wrong kind.
    static BackendDeploymentSettings loadFile(const QString& path);

    // The file (when it exists) with ZAVRO_API_HOST, ZAVRO_API_PORT, ZAVRO_API_CA_FILE and
    // ZAVRO_UPDATE_PUBLISHER of
    // `environment` over it. A damaged file or an unusable port override is logged and ignored.
    static BackendDeploymentSettings load(const QString& path,
                                          const QProcessEnvironment& environment);

    // "<program folder>/data/backend.json".
    static QString defaultFilePath();

    // What applyBackendDeploymentSettings loaded; defaults before it ran.
    static const BackendDeploymentSettings& applied();
};

// Loads the settings from the default file and the process environment and hands the endpoint
// to UserManagerApi. Called once at start-up, before any backend call.
void applyBackendDeploymentSettings();

}  // namespace zavro
