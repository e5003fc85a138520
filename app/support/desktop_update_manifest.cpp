/*
 * Turns manifest text into a map from normalised platform name to artifact, and makes file names
 * from what a manifest or an address supplies. Two layouts are accepted, even together: a
 * "platforms" object and a single artifact at the root. Lookup normalises its key just as parsing
 * does, so "win64" finds an entry stored under "windows". Addresses and digests are passed on
 * unchecked, and the caller has to judge them.
 */
#include "app/support/desktop_self_update.h"

#include "app/core/json_text.h"

#include <QRegularExpression>

#include <cmath>

// Reading the update manifest and the names it gives, apart from the download and the launch.

namespace zavro {
namespace {

using Json = nlohmann::ordered_json;

// The first of `keys` present and not null.
const Json* firstPresent(const Json& object, std::initializer_list<const char*> keys) {
    // An empty string counts as present: with "format" set to "" and "type" to "msi", the result
    // is the empty one. The returned pointer refers into `object` and is valid only as long as
    // that is.
    for (const char* key : keys) {
        const auto it = object.find(key);
        if (it != object.end() && !it->is_null()) return &*it;
    }
    return nullptr;
}

QString textValue(const Json& object, std::initializer_list<const char*> keys) {
    const Json* value = firstPresent(object, keys);
    if (!value) return {};
    if (value->is_string()) return QString::fromStdString(value->get<std::string>()).trimmed();
    // A value of another type becomes its JSON text, so the number 12 reads as "12" and no
    // exception is thrown.
    return QString::fromStdString(value->dump()).trimmed();
}

std::optional<qint64> integerValue(const Json& object, std::initializer_list<const char*> keys) {
    const Json* value = firstPresent(object, keys);
    if (!value) return std::nullopt;
    if (value->is_number_integer()) return value->get<qint64>();
    if (value->is_number_float()) {
        const double number = std::trunc(value->get<double>());
        // The bound lies below the qint64 maximum of about 9.22e18, so the cast is defined.
        // Fractions are already cut off: 10.9 gives 10.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18) return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value->is_string()) {
        bool ok = false;
        // The whole string has to be a number, so "12 MB" yields no size.
        const qint64 parsed =
            QString::fromStdString(value->get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok) return parsed;
    }
    return std::nullopt;
}

DesktopUpdateArtifact artifactOf(const Json& object) {
    DesktopUpdateArtifact artifact;
    artifact.url = textValue(object, {"url", "downloadUrl", "download_url"});
    artifact.sha256 = textValue(object, {"sha256", "sha256Digest"});
    artifact.format = textValue(object, {"format", "type"});
    artifact.sizeBytes = integerValue(object, {"sizeBytes", "size"});
    artifact.fileName = textValue(object, {"fileName", "filename"});
    return artifact;
}
}  // namespace

QString normalizeUpdatePlatform(const QString& name) {
    const QString key = name.trimmed().toLower();
    if (key == QLatin1String("mac") || key == QLatin1String("darwin") ||
        key == QLatin1String("osx"))
        return QStringLiteral("macos");
    if (key == QLatin1String("win") || key == QLatin1String("win32") ||
        key == QLatin1String("win64"))
        return QStringLiteral("windows");
    if (key == QLatin1String("appimage")) return QStringLiteral("linux");
    return key;
}

DesktopUpdateManifest DesktopUpdateManifest::parse(const QString& text) {
    QString error;
    const auto parsed = tryParseJsonText(text.toStdString(), &error);
    if (!parsed) throw UpdateFormatError("Desktop update manifest is not valid JSON.");
    if (!parsed->is_object()) throw UpdateFormatError("Desktop update manifest must be an object.");
    const Json& root = *parsed;
    DesktopUpdateManifest manifest;
    if (const auto platforms = root.find("platforms");
        platforms != root.end() && platforms->is_object()) {
        for (const auto& [name, value] : platforms->items()) {
            // Different names can meet in one key: "win" and "win64" both become "windows", and
            // the later entry replaces the earlier one.
            const QString key = normalizeUpdatePlatform(QString::fromStdString(name));
            if (key.isEmpty() || !value.is_object()) continue;
            manifest.artifacts.insert(key, artifactOf(value));
        }
    }
    // The root counts as an artifact only with a non-blank "url". It is inserted last and so
    // replaces a "platforms" entry with the same key.
    if (!textValue(root, {"url"}).isEmpty()) {
        QString key = normalizeUpdatePlatform(textValue(root, {"platform", "os"}));
        if (key.isEmpty()) key = QStringLiteral("current");
        manifest.artifacts.insert(key, artifactOf(root));
    }
    if (manifest.artifacts.isEmpty())
        throw UpdateFormatError("Desktop update manifest has no artifacts.");
    return manifest;
}

std::optional<DesktopUpdateArtifact> DesktopUpdateManifest::artifactFor(
    const QString& platform) const {
    const auto it = artifacts.find(normalizeUpdatePlatform(platform));
    if (it == artifacts.end()) return std::nullopt;
    return *it;
}

QString updateFileNameFromUrl(const QUrl& uri) {
    // The path excludes the query. "/a/b.exe" gives "b.exe", while "/a/" has an empty last segment
    // and gets the default name.
    const QString segment = uri.path().section(QLatin1Char('/'), -1).trimmed();
    return segment.isEmpty() ? QStringLiteral("zavro-update") : segment;
}

namespace {

// Windows opens the device, not a file, for these names whatever follows the first dot.
bool isReservedDeviceName(const QString& name) {
    // Windows also takes the superscript digits one to three as port numbers in device names.
    static const QRegularExpression reserved(
        QStringLiteral("^(con|prn|aux|nul|com[1-9\u00b9\u00b2\u00b3]|lpt[1-9\u00b9\u00b2\u00b3])$"),
        QRegularExpression::CaseInsensitiveOption);
    // "nul .txt" is cut to "nul" and matches; "console.txt" does not, because the pattern covers
    // the whole stem.
    QString stem = name.section(QLatin1Char('.'), 0, 0);
    while (stem.endsWith(QLatin1Char(' '))) stem.chop(1);
    return reserved.match(stem).hasMatch();
}

}  // namespace

QString sanitizeUpdateFileName(const QString& name) {
    QString result = name.trimmed();
    // "a/b:c.exe" becomes "a_b_c.exe". With the separators gone, the name cannot lead out of the
    // download folder.
    for (QChar& c : result) {
        if (c.category() == QChar::Other_Control)
            throw UpdateFormatError("Update file name holds a control character.");
        if (QStringLiteral("\\/:*?\"<>|").contains(c)) c = QLatin1Char('_');
    }
    if (result.isEmpty() || result == QLatin1String(".") || result == QLatin1String(".."))
        return QStringLiteral("zavro-update");
    // Checked after the replacement, so the test sees the name that would be used on disk.
    if (isReservedDeviceName(result))
        throw UpdateFormatError("Update file name is reserved for a device.");
    return result;
}
}  // namespace zavro
