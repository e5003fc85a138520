#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace zavro {

// Build-time distribution channel; empty means "direct". Set by ZAVRO_DISTRIBUTION_CHANNEL.
#ifndef ZAVRO_DISTRIBUTION_CHANNEL
#define ZAVRO_DISTRIBUTION_CHANNEL ""
#endif

// What the backend learns about the calling build. Built afresh for every use.
struct ClientInfo {
    QString appName;
    QString platform;
    QString distributionChannel;
    QString version;
    int buildNumber = 0;
    int protocolVersion = 0;
    int xrayConfigSchemaVersion = 0;
    QString installRolloutHash;
    QStringList capabilities;
};

// One metadata header: lower-case name and its text value.
using MetadataHeader = QPair<QString, QString>;
using MetadataList = QList<MetadataHeader>;

// "windows".
QString clientPlatformName();

// Normalised distribution channel of `configured` (defaults to the build constant).
QString distributionChannelName(
    const QString& configured = QStringLiteral(ZAVRO_DISTRIBUTION_CHANNEL));

// The 18 capabilities, in the order they are sent.
const QStringList& clientCapabilities();

// 32 lower-case hex digits from 16 bytes of the secure random source.
QString newInstallRolloutHash();
QString newDeviceClientId();

// Builds ClientInfo; reads (and on first use makes and stores, once for callers at once) the
// install rollout hash.
// Failures of the secure store reach the caller.
class ClientInfoProvider {
public:
    QCoro::Task<ClientInfo> load() const;
};

// The record with its constant fields and the given rollout hash.
ClientInfo makeClientInfo(const QString& installRolloutHash);

// The nine x-zavro-* headers of `info`, in the order they are put on a call.
MetadataList clientMetadataHeaders(const ClientInfo& info);

}  // namespace zavro
