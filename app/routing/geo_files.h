#pragma once

#include <QByteArray>
#include <QString>

namespace zavro {

// The application's bundled assets, looked up by key ("assets/xray/common/geoip.dat").
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // Throws RoutingStateError when the asset cannot be read.
    virtual QByteArray load(const QString& key) const = 0;
};

// Assets laid out under "<program folder>/data/<key>", as the build places them.
class ProgramFolderAssets : public AssetSource {
public:
    explicit ProgramFolderAssets(QString programDir);
    // The folder of the running program.
    ProgramFolderAssets();
    QByteArray load(const QString& key) const override;

private:
    QString m_dataDir;
};

// Puts geoip.dat and geosite.dat beside the configuration file in supportFolder (a native
// path). An existing non-empty file is kept. A file that fails is logged and skipped; only
// a support folder that cannot be created throws (RoutingStateError).
void copyGeoFiles(const QString& supportFolder, const AssetSource& assets);

}  // namespace zavro
