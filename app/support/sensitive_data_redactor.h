#pragma once

// Everything a diagnostic or bug report carries passes through here before it leaves the
// machine: values under sensitive keys are dropped whole, and every text is rewritten by a
// fixed, ordered list of expressions into fixed markers. The same expressions scan the
// serialised report once more; any hit refuses the upload.

#include <QString>

#include <nlohmann/json.hpp>

namespace zavro {

class SensitiveDataRedactor {
public:
    using Json = nlohmann::ordered_json;

    // True when the lower-cased key contains any sensitive key word.
    static bool isSensitiveKey(const QString& key);
    // Every pattern in order, each replacing all its matches in the previous one's output.
    static QString redactText(const QString& text);
    // Recursive: a sensitive key drops the whole value as "<redacted>"; texts are redacted,
    // numbers, booleans and null kept; lists keep their key, maps pass each entry's own key.
    static Json redactValue(const Json& value, const QString& key = {});
    // The redacted report; a value that is not a map becomes {"schema": "zavro-debug-report/v1"}.
    static Json redactReport(const Json& report);
    // True when any pattern matches anywhere in the text.
    static bool containsSensitiveData(const QString& text);
};

}  // namespace zavro
