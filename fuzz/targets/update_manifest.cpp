// The update manifest fetched from the update server, and the file names taken from it.
#include <QUrl>
#include <cstdint>

#include "app/support/desktop_self_update.h"

using namespace zavro;

// Feeds arbitrary text through manifest parsing; UpdateFormatError is the one exception caught
// here, so another type ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const DesktopUpdateManifest manifest = DesktopUpdateManifest::parse(text);
        for (const DesktopUpdateArtifact& artifact : manifest.artifacts) {
            // An artifact without a file name takes one from its URL, so both sources reach the
            // sanitiser.
            const QString name = artifact.fileName.isEmpty()
                                     ? updateFileNameFromUrl(QUrl(artifact.url))
                                     : artifact.fileName;
            const QString safe = sanitizeUpdateFileName(name);
            // The sanitised name must be a single path component, neither empty nor holding a
            // separator of either kind.
            if (safe.isEmpty() || safe.contains(u'\\') || safe.contains(u'/')) __builtin_trap();
        }
        manifest.artifactFor(QStringLiteral("windows"));
    } catch (const UpdateFormatError&) {
    }
    return 0;
}
