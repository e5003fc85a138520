// A recovery backup file chosen by the user, opened with a password.
#include <QByteArray>
#include <cstdint>

#include "app/core/json_text.h"
#include "app/core/recovery_backup_codec.h"

using namespace zavro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > std::size_t(RecoveryBackupCodec::kMaxFileSize)) return 0;  // refused on reading
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    // The key derivation's cost is bounded by the file's (capped) iteration count, not by its
    // parsing; a few thousand keep each run short.
    if (const auto parsed = tryParseJsonText(text.toStdString()); parsed && parsed->is_object()) {
        const auto count = parsed->find("iterations");
        if (count != parsed->end() && count->is_number() && count->get<double>() > 2000) return 0;
    }
    try {
        const QString phrase =
            RecoveryBackupCodec::decrypt(text, QStringLiteral("correct horse battery"));
        if (phrase.split(u' ').size() != 12) __builtin_trap();
    } catch (const std::exception&) {
        // Every refusal is an exception the import shows as a message.
    }
    return 0;
}
