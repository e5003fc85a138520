/*
 * Turns the text of a preference file into a JSON object whose known keys hold values of their
 * expected types. parsePreferenceFile parses the text, refuses whatever is no object, and then
 * checks each entry against the table in knownPreferenceType. One bad value costs only its own
 * key, while text that cannot be parsed costs the whole result.
 */
#include "app/core/preference_file.h"

#include "app/core/console_log.h"
#include "app/core/json_text.h"
#include "app/core/secure_store.h"
#include "app/core/settings_store.h"

#include <QHash>

namespace zavro {

using Json = nlohmann::ordered_json;

namespace {

const char* typeName(PreferenceType type) {
    switch (type) {
        case PreferenceType::text:
            return "a text";
        case PreferenceType::boolean:
            return "a boolean";
        case PreferenceType::textList:
            return "a list of texts";
    }
    return "";
}

// A known key holding another type counts as absent. It leaves memory at once, so the next
// snapshot (of any write) no longer carries it; the file's other values stay.
void dropWrongTypedValues(Json& values) {
    // The iterator advances by hand because erase already answers the entry after the removed one;
    // a further increment would skip that entry unchecked.
    for (auto it = values.begin(); it != values.end();) {
        const QString key = QString::fromStdString(it.key());
        const std::optional<PreferenceType> wanted = knownPreferenceType(key);
        // Keys missing from the table pass whatever they hold, so they stay among the loaded
        // values. For example, a text under the autoStart key is logged and erased, but the same
        // text under an unknown key is kept.
        if (!wanted || preferenceValueHasType(*it, *wanted)) {
            ++it;
            continue;
        }
        consoleLine(QStringLiteral("⚠️ Preference \"%1\" holds %2, not %3; using its default")
                        .arg(key, QString::fromLatin1(preferenceValueTypeName(*it)),
                             QString::fromLatin1(typeName(*wanted))));
        it = values.erase(it);
    }
}

}  // namespace

std::optional<PreferenceType> knownPreferenceType(const QString& key) {
    using T = PreferenceType;
    namespace K = PreferenceKeys;
    // Built once, at the first call. A new preference needs an entry here, or its type goes
    // unchecked when a file is loaded.
    static const QHash<QString, T> types = {
        {K::themeMode, T::text},
        {K::locale, T::text},
        {K::autoStart, T::boolean},
        {K::killSwitch, T::boolean},
        {K::autoReconnect, T::boolean},
        {K::lastSuccessfulDiagnosticServer, T::text},
        {K::appBypassMode, T::text},
        {K::excludedApps, T::textList},
        {K::bypassIpRules, T::textList},
        {K::bypassDomains, T::textList},
        {K::bypassServiceIds, T::textList},
        {K::bypassCountries, T::text},
        {K::authMethod, T::text},
        {K::authIdentity, T::text},
        // Written by older versions; the secure store moves them out as texts.
        {SecureKeys::grpcAccessToken, T::text},
        {SecureKeys::grpcRefreshToken, T::text},
        {SecureKeys::grpcUserId, T::text},
    };
    const auto it = types.constFind(key);
    if (it == types.constEnd()) return std::nullopt;
    return *it;
}

bool preferenceValueHasType(const Json& value, PreferenceType type) {
    switch (type) {
        case PreferenceType::text:
            return value.is_string();
        case PreferenceType::boolean:
            return value.is_boolean();
        case PreferenceType::textList:
            if (!value.is_array()) return false;
            // An empty array passes as a list of texts; a single item of another type, as in ["a",
            // 1], fails the whole list.
            for (const auto& item : value)
                if (!item.is_string()) return false;
            return true;
    }
    return false;
}

const char* preferenceValueTypeName(const Json& value) {
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "a boolean";
    if (value.is_array()) return "a list";
    if (value.is_number()) return "a number";
    if (value.is_object()) return "an object";
    return "null";
}

std::optional<Json> parsePreferenceFile(std::string_view text) {
    // Too deep a nesting counts as damage like any other text that is no JSON object.
    std::optional<Json> parsed = tryParseJsonText(text);
    // Valid JSON is not enough: [] and 3 give none, while {} gives an empty set of preferences.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    dropWrongTypedValues(*parsed);
    return parsed;
}

}  // namespace zavro
