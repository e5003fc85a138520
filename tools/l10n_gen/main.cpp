// Builds the AppLocalizations catalogue from id-keyed JSON message files.
// Every app/**/l10n/*.json is one object: { "messageId": { "zh": "...", "ru": "...",
// "en": "...", "ar": "...", "params": ["name", ...], "note": "..." }, ... }.
// Ids are lowerCamelCase and unique across all files; each id becomes one accessor of
// AppLocalizations. Parameters are positional, written {0}, {1}, ...; every language uses the
// same set; "params" (optional) names them in the accessor. "note" is free text for translators.
//
// Usage: zv_l10n_gen <out.h> <out.cpp> <message files...>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

const char* const kLanguages[] = {"zh", "ru", "en", "ar"};

struct Message {
    std::string id;
    std::string file;
    std::string texts[4];
    std::vector<std::string> params;
    std::string note;
};

std::vector<std::string> errors;

void fail(const std::string& text) { errors.push_back(text); }

// Positional parameters of a text, or -1 on a malformed brace.
std::set<int> placeholders(const std::string& text, bool& ok) {
    std::set<int> found;
    ok = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}') {
            ok = false;
            continue;
        }
        if (text[i] != '{') continue;
        size_t end = text.find('}', i);
        if (end == std::string::npos || end == i + 1) {
            ok = false;
            break;
        }
        const std::string digits = text.substr(i + 1, end - i - 1);
        if (!std::all_of(digits.begin(), digits.end(), ::isdigit) || digits.size() > 2) {
            ok = false;
        } else {
            found.insert(std::stoi(digits));
        }
        i = end;
    }
    return found;
}

bool isIdentifier(const std::string& s) {
    static const std::regex pattern("^[a-z][A-Za-z0-9]*$");
    static const std::set<std::string> reserved = {
        "delete",        "new",       "default",  "operator", "class",      "namespace",
        "template",      "this",      "switch",   "case",     "return",     "if",
        "else",          "for",       "while",    "do",       "int",        "bool",
        "char",          "double",    "float",    "long",     "short",      "void",
        "auto",          "const",     "static",   "signals",  "slots",      "emit",
        "export",        "register",  "union",    "struct",   "enum",       "public",
        "private",       "protected", "virtual",  "friend",   "try",        "catch",
        "throw",         "true",      "false",    "break",    "continue",   "goto",
        "using",         "typedef",   "typename", "sizeof",   "volatile",   "explicit",
        "inline",        "mutable",   "extern",   "and",      "or",         "not",
        "xor",           "asm",       "concept",  "requires", "co_await",   "co_return",
        "co_yield",      "of",        "current",  "message",  "localeName", "textDirection",
        "languageIndex", "locale",    "textById", "setScope"};
    return std::regex_match(s, pattern) && !reserved.count(s);
}

std::string cString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string comment(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n') ? ' ' : c;
    return out;
}

void readFile(const std::string& path, std::vector<Message>& messages,
              std::map<std::string, std::string>& owners) {
    std::ifstream in(path);
    if (!in) {
        fail(path + ": cannot open");
        return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::vector<std::string> topKeys;
    Json root;
    try {
        root = Json::parse(buffer.str(), [&](int depth, Json::parse_event_t event, Json& parsed) {
            if (depth == 1 && event == Json::parse_event_t::key)
                topKeys.push_back(parsed.get<std::string>());
            return true;
        });
    } catch (const std::exception& e) {
        fail(path + ": not valid JSON: " + e.what());
        return;
    }
    if (!root.is_object()) {
        fail(path + ": the file must hold one JSON object");
        return;
    }
    std::set<std::string> seen;
    for (const auto& key : topKeys)
        if (!seen.insert(key).second) fail(path + ": id \"" + key + "\" appears twice");

    for (const auto& [id, entry] : root.items()) {
        const std::string where = path + ": \"" + id + "\"";
        if (!isIdentifier(id)) {
            fail(where + ": ids are lowerCamelCase identifiers");
            continue;
        }
        if (auto it = owners.find(id); it != owners.end()) {
            fail(where + ": id already defined in " + it->second);
            continue;
        }
        if (!entry.is_object()) {
            fail(where + ": expected an object with zh, ru, en and ar texts");
            continue;
        }
        Message message;
        message.id = id;
        message.file = path;
        for (const auto& [field, value] : entry.items()) {
            if (field != "zh" && field != "ru" && field != "en" && field != "ar" &&
                field != "params" && field != "note")
                fail(where + ": unknown field \"" + field + "\"");
        }
        std::set<int> expected;
        bool first = true;
        for (int lang = 0; lang < 4; ++lang) {
            auto it = entry.find(kLanguages[lang]);
            if (it == entry.end() || !it->is_string() || it->get<std::string>().empty()) {
                fail(where + ": missing or empty \"" + kLanguages[lang] + "\" text");
                continue;
            }
            message.texts[lang] = it->get<std::string>();
            bool ok = true;
            auto found = placeholders(message.texts[lang], ok);
            if (!ok) fail(where + ": malformed placeholder in \"" + kLanguages[lang] + "\"");
            if (first) {
                expected = found;
                first = false;
            } else if (found != expected) {
                fail(where + ": \"" + kLanguages[lang] + "\" uses other parameters than \"zh\"");
            }
        }
        int index = 0;
        for (int p : expected)
            if (p != index++) fail(where + ": parameters must be numbered {0}, {1}, ... in order");
        if (auto it = entry.find("params"); it != entry.end()) {
            if (!it->is_array())
                fail(where + ": \"params\" must be a list of names");
            else
                for (const auto& name : *it) {
                    if (!name.is_string() || !isIdentifier(name.get<std::string>()))
                        fail(where + ": parameter names are lowerCamelCase identifiers");
                    else
                        message.params.push_back(name.get<std::string>());
                }
            if (message.params.size() != expected.size())
                fail(where + ": \"params\" names " + std::to_string(message.params.size()) +
                     " parameters, the texts use " + std::to_string(expected.size()));
        } else {
            for (size_t i = 0; i < expected.size(); ++i)
                message.params.push_back("p" + std::to_string(i));
        }
        if (auto it = entry.find("note"); it != entry.end() && it->is_string())
            message.note = it->get<std::string>();
        owners[id] = path;
        messages.push_back(std::move(message));
    }
}

std::string parameterList(const Message& m) {
    std::string out;
    for (size_t i = 0; i < m.params.size(); ++i) {
        if (i) out += ", ";
        out += "const QString& " + m.params[i];
    }
    return out;
}

bool writeIfChanged(const std::string& path, const std::string& content) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream old;
            old << in.rdbuf();
            if (old.str() == content) return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: zv_l10n_gen <out.h> <out.cpp> <message files...>\n";
        return 2;
    }
    std::vector<std::string> files(argv + 3, argv + argc);
    std::sort(files.begin(), files.end());
    std::vector<Message> messages;
    std::map<std::string, std::string> owners;
    for (const auto& file : files) readFile(file, messages, owners);
    if (!errors.empty()) {
        for (const auto& e : errors) std::cerr << "l10n: " << e << "\n";
        return 1;
    }

    std::ostringstream h;
    h << "// Generated by tools/l10n_gen from the app/**/l10n/*.json message files. Do not edit.\n"
         "#pragma once\n\n#include <QString>\n#include <QStringList>\n\nnamespace zavro {\n\n"
         "namespace l10n {\n"
         "constexpr int kMessageCount = "
      << messages.size()
      << ";\n"
         "// Language index: 0 zh, 1 ru, 2 en, 3 ar.\n"
         "const char* rawText(int messageIndex, int languageIndex);\n"
         "const char* messageId(int messageIndex);\n"
         "int parameterCount(int messageIndex);\n"
         "}  // namespace l10n\n\n"
         "class AppLocalizationsMessages {\npublic:\n"
         "    virtual ~AppLocalizationsMessages() = default;\n\n";
    for (const auto& m : messages) {
        h << "    // " << comment(m.texts[2]) << "\n";
        h << "    QString " << m.id << "(" << parameterList(m) << ") const;\n";
    }
    h << "\nprotected:\n"
         "    virtual QString message(int messageIndex, const QStringList& args) const = 0;\n"
         "};\n\n}  // namespace zavro\n";

    std::ostringstream c;
    c << "// Generated by tools/l10n_gen. Do not edit.\n"
         "#include \"app/core/app_localizations_messages.h\"\n\nnamespace zavro {\n"
         "namespace {\n\nstruct Entry {\n    const char* id;\n    int parameters;\n"
         "    const char* texts[4];\n};\n\nconst Entry kEntries[] = {\n";
    for (const auto& m : messages) {
        c << "    {" << cString(m.id) << ", " << m.params.size() << ", {";
        for (int lang = 0; lang < 4; ++lang) c << (lang ? ", " : "") << cString(m.texts[lang]);
        c << "}},\n";
    }
    if (messages.empty()) c << "    {\"\", 0, {\"\", \"\", \"\", \"\"}},\n";
    c << "};\n\n}  // namespace\n\nnamespace l10n {\n"
         "const char* rawText(int m, int lang) { return kEntries[m].texts[lang]; }\n"
         "const char* messageId(int m) { return kEntries[m].id; }\n"
         "int parameterCount(int m) { return kEntries[m].parameters; }\n"
         "}  // namespace l10n\n\n";
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        c << "QString AppLocalizationsMessages::" << m.id << "(" << parameterList(m)
          << ") const {\n    return message(" << i << ", {";
        for (size_t p = 0; p < m.params.size(); ++p) c << (p ? ", " : "") << m.params[p];
        c << "});\n}\n";
    }
    c << "\n}  // namespace zavro\n";

    if (!writeIfChanged(argv[1], h.str()) || !writeIfChanged(argv[2], c.str())) {
        std::cerr << "l10n: cannot write output\n";
        return 1;
    }
    return 0;
}
