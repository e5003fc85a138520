// Stand-in powershell.exe: answers the two application discovery scripts (running programs,
// Start Menu shortcuts) from the machine's "apps" state, and runs the one command the network
// code sends,
//   -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "Set-DnsClientServerAddress
//     -InterfaceAlias '<alias>' -AddressFamily IPv4|IPv6 -ServerAddresses @('<a>','<b>')"
// against the simulated machine. Strings are PowerShell single-quoted literals (a doubled quote
// is one quote; the typographic single quotes count as quotes too). Exit code 0 on success,
// 1 with an error record on standard error otherwise, as -Command does.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/apps.h"
#include "platform/sim/network.h"
#include "platform/sim/stub_runtime.h"

namespace {

namespace win = zavro::win;
using win::WString;

// The Lexer does not require a closing quote to match the opening one, so a string opened with a
// straight quote may end with a typographic one.
bool isQuote(char16_t c) {
    return c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B';
}

// Returns 1, the exit code for an error, so that callers can print the record and leave with a
// single return statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "%s\r\n", message.c_str());
    return 1;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which plain
// char can hold for the bytes of non-ASCII UTF-8 text. The text keeps its length, and
// steamGameFolder relies on that.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One token of the command: a bare word, a quoted string or an @(...) list of strings.
struct Token {
    // Tells which field holds the result: text for Word and String, items for List, where text
    // stays empty.
    enum Kind { Word, String, List } kind = Word;
    std::string text;
    std::vector<std::string> items;
};

// Cuts the script into tokens on demand. main reads the command name and then hands the same
// object to setDnsClientServerAddress, which goes on from the position reached.
class Lexer {
public:
    explicit Lexer(WString text) : s_(std::move(text)) {}

    // Returns no token both at the end of the text and on a syntax error. The two differ only in
    // error, which stays untouched at the end, so callers pass in an empty string and look at it
    // afterwards.
    std::optional<Token> next(std::string& error) {
        skipBlanks();
        if (i_ >= s_.size()) return std::nullopt;
        Token t;
        if (isQuote(s_[i_])) {
            t.kind = Token::String;
            if (!quoted(t.text, error)) return std::nullopt;
            return t;
        }
        // An @ without a parenthesis right after it is not a list and falls through to the bare
        // word below.
        if (s_[i_] == u'@' && i_ + 1 < s_.size() && s_[i_ + 1] == u'(') {
            i_ += 2;
            t.kind = Token::List;
            while (true) {
                skipBlanks();
                if (i_ >= s_.size()) {
                    error = "Missing closing ')' in expression.";
                    return std::nullopt;
                }
                if (s_[i_] == u')') {
                    ++i_;
                    return t;
                }
                // Commas are skipped once the list has an item. A comma before the first item
                // instead produces an empty item, and the same comma is then skipped on the next
                // pass: @(,'a') gives an empty string and a.
                if (s_[i_] == u',' && !t.items.empty()) {
                    ++i_;
                    continue;
                }
                std::string item;
                if (isQuote(s_[i_])) {
                    if (!quoted(item, error)) return std::nullopt;
                } else {
                    const std::size_t start = i_;
                    while (i_ < s_.size() && s_[i_] != u',' && s_[i_] != u')' && s_[i_] != u' ')
                        ++i_;
                    item = win::WideToUtf8(s_.substr(start, i_ - start));
                }
                t.items.push_back(item);
            }
        }
        // A bare word ends at a blank and nowhere else, so quotes or commas inside it stay part of
        // the word.
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != u' ' && s_[i_] != u'\t') ++i_;
        t.text = win::WideToUtf8(s_.substr(start, i_ - start));
        return t;
    }

private:
    void skipBlanks() {
        while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t')) ++i_;
    }

    // Expects i_ on the opening quote and leaves it just after the closing one. On failure the
    // whole rest of the text has been consumed and out is unchanged.
    bool quoted(std::string& out, std::string& error) {
        ++i_;
        WString value;
        while (i_ < s_.size()) {
            if (isQuote(s_[i_])) {
                // Two quotes in a row stand for the first of them: 'a''b' gives a'b. For the empty
                // string '' the opening quote is already behind i_, so the second one has no
                // partner and closes the string.
                if (i_ + 1 < s_.size() && isQuote(s_[i_ + 1])) {
                    value += s_[i_];
                    i_ += 2;
                    continue;
                }
                ++i_;
                out = win::WideToUtf8(value);
                return true;
            }
            value += s_[i_++];
        }
        error = "The string is missing the terminator: '.";
        return false;
    }

    WString s_;
    // Index of the next unread character; it only moves forward.
    std::size_t i_ = 0;
};

// Reads pairs of parameter name and value, then checks family, addresses, interface and rights in
// that order. The machine is changed on the last step alone, so a failed command leaves the DNS
// servers as they were. A repeated parameter replaces its earlier value.
int setDnsClientServerAddress(Lexer& lexer) {
    std::string error;
    std::optional<std::string> alias, family;
    std::optional<std::vector<std::string>> servers;
    while (auto token = lexer.next(error)) {
        const std::string name = lower(token->text);
        auto value = lexer.next(error);
        if (!value) {
            // With error still empty the text simply ended after the parameter name; otherwise the
            // value itself was malformed and the Lexer's message is the better one.
            return fail(error.empty() ? "Missing an argument for parameter '" + token->text + "'."
                                      : error);
        }
        if (name == "-interfacealias") {
            alias = value->text;
        } else if (name == "-addressfamily") {
            family = value->text;
        } else if (name == "-serveraddresses") {
            servers =
                value->kind == Token::List ? value->items : std::vector<std::string>{value->text};
        } else {
            return fail(
                "Set-DnsClientServerAddress : A parameter cannot be found that matches "
                "parameter name '" +
                token->text.substr(1) + "'.");
        }
    }
    // The loop also stops on a syntax error in a parameter name, which must not pass for a normal
    // end of the command.
    if (!error.empty()) return fail(error);
    if (!alias || !servers)
        return fail("Set-DnsClientServerAddress : Missing mandatory parameters.");
    const std::string fam = lower(family.value_or("ipv4"));
    if (fam != "ipv4" && fam != "ipv6") {
        return fail("Set-DnsClientServerAddress : Cannot bind parameter 'AddressFamily'.");
    }
    const int af = fam == "ipv6" ? win::kAfInet6 : win::kAfInet;
    // An empty list @() passes this loop and reaches setDnsServers with no addresses.
    for (const std::string& s : *servers) {
        if (zavro::sim::canonicalAddress(af, s).empty()) {
            return fail(
                "Set-DnsClientServerAddress : The parameter is incorrect. ServerAddresses: " + s);
        }
    }
    if (!zavro::sim::luidOfAlias(*alias)) {
        return fail(
            "Set-DnsClientServerAddress : No MSFT_DNSClientServerAddress objects found "
            "with property 'InterfaceAlias' equal to '" +
            *alias + "'.");
    }
    if (!zavro::sim::isElevated()) return fail("Set-DnsClientServerAddress : Access denied");
    zavro::sim::setDnsServers(*alias, af, *servers);
    return 0;
}

// --- Application discovery -------------------------------------------------------------------

const char* const kWindowsFolder = "c:\\windows";

// The length test comes first because l.size() - 4 would wrap around to a huge offset for shorter
// text.
bool endsWithExe(const std::string& path) {
    const std::string l = lower(path);
    return l.size() >= 4 && l.compare(l.size() - 4, 4, ".exe") == 0;
}

std::string fileStem(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last dot counts: C:\a\my.app.exe gives my.app. A name without a dot is returned
    // whole.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// "\steamapps\common\<game>\" of the path, compared as -match does (without case).
std::string steamGameFolder(const std::string& path) {
    const std::string marker = "\\steamapps\\common\\";
    // The position is found in the lower-case copy but used on the original path, so the folder
    // name keeps its own case.
    const std::size_t at = lower(path).find(marker);
    if (at == std::string::npos) return {};
    const std::size_t from = at + marker.size();
    const std::size_t end = path.find('\\', from);
    // A folder counts only if a backslash closes it: D:\steamapps\common\My Game\g.exe gives My
    // Game, while a program lying directly in common gives an empty string.
    return end == std::string::npos || end == from ? std::string() : path.substr(from, end - from);
}

using OrderedJson = nlohmann::ordered_json;

// ConvertTo-Json -Compress: nothing for no objects, one object alone, else an array.
int writeObjects(std::vector<OrderedJson> objects, const std::string& uniqueKey) {
    // Sorting brings keys that differ only in case together, which the duplicate test below needs
    // since it compares neighbours. Being stable, it keeps equal keys in their original order, so
    // the first one in the state survives.
    std::stable_sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) {
        return lower(a[uniqueKey].template get<std::string>()) <
               lower(b[uniqueKey].template get<std::string>());
    });
    std::vector<OrderedJson> unique;
    for (auto& o : objects) {
        if (!unique.empty() && lower(unique.back()[uniqueKey].get<std::string>()) ==
                                   lower(o[uniqueKey].get<std::string>()))
            continue;
        unique.push_back(std::move(o));
    }
    if (unique.empty()) return 0;
    const OrderedJson out = unique.size() == 1 ? unique.front() : OrderedJson(unique);
    std::printf("%s\r\n", out.dump().c_str());
    return 0;
}

// Searching backwards from position 0 can match at the start alone, which makes this a prefix
// test.
bool isSystemPath(const std::string& path) { return lower(path).rfind(kWindowsFolder, 0) == 0; }

// Lists running .exe programs, one per path. The shown name is the description, else the product,
// else the Steam game folder, else the file name without extension.
int runningPrograms() {
    const auto apps = zavro::sim::appsState();
    std::vector<OrderedJson> objects;
    for (const auto& program : apps["programs"]) {
        const std::string target = program.value("path", "");
        if (!program.value("running", false) || !endsWithExe(target)) continue;
        const std::string bare = fileStem(target);
        std::string name = bare;
        if (!program.value("description", "").empty())
            name = program.value("description", "");
        else if (!program.value("product", "").empty())
            name = program.value("product", "");
        // Also applies when the description or product merely repeats the file name, since the
        // folder then says more.
        if (name == bare && !steamGameFolder(target).empty()) name = steamGameFolder(target);
        OrderedJson o;
        o["id"] = target;
        o["name"] = name;
        o["detail"] = target;
        o["path"] = target;
        o["systemApp"] = isSystemPath(target);
        objects.push_back(std::move(o));
    }
    return writeObjects(std::move(objects), "id");
}

// Keeps one entry per shortcut name, not per target, so two differently named shortcuts to the
// same program both appear.
int startMenuShortcuts() {
    const auto apps = zavro::sim::appsState();
    std::vector<OrderedJson> objects;
    for (const auto& shortcut : apps["shortcuts"]) {
        const std::string target = shortcut.value("target", "");
        if (!endsWithExe(target)) continue;
        // Stays null in the output when no program with this path has an icon. If several have
        // one, the last wins, as the loop does not stop at a match.
        OrderedJson icon = nullptr;
        for (const auto& program : apps["programs"]) {
            if (lower(program.value("path", "")) == lower(target) &&
                !program.value("iconBase64", "").empty())
                icon = program.value("iconBase64", "");
        }
        OrderedJson o;
        o["id"] = target;
        o["name"] = shortcut.value("name", "");
        o["detail"] = target;
        o["path"] = target;
        o["iconBase64"] = icon;
        o["systemApp"] = isSystemPath(target);
        objects.push_back(std::move(o));
    }
    return writeObjects(std::move(objects), "name");
}

}  // namespace

int main(int argc, char** argv) {
    zavro::sim::StubRun run;
    // A code returned here ends the run before the script is looked at.
    if (const std::optional<int> code = zavro::sim::startStub("powershell", argc, argv, run)) {
        return *code;
    }
    // Options up to -Command; everything after it is the script.
    WString script;
    bool command = false;
    for (const WString& arg : run.args) {
        if (command) {
            // The remaining arguments are joined with single spaces, so the Lexer sees one command
            // line however the caller split it.
            script += (script.empty() ? u"" : u" ") + arg;
            continue;
        }
        // Other options before -Command, and their values such as Bypass, are passed over without
        // a check.
        const std::string option = lower(win::WideToUtf8(arg));
        if (option == "-command" || option == "-c") command = true;
    }
    if (!command) return fail("The stand-in PowerShell runs -Command scripts only.");
    const std::string text = win::WideToUtf8(script);
    // The discovery scripts are recognised by a word they contain, because the Lexer understands
    // just the simple cmdlet form.
    const bool discovery = text.find("Win32_Process") != std::string::npos ||
                           text.find("WScript.Shell") != std::string::npos;
    // Prints JSON cut off in the middle of a string but still exits with 0, so the caller meets
    // the problem while parsing and not through the exit code.
    if (discovery && run.mode == "badjson") {
        std::printf("[{\"id\": \"C:\\\\broken\r\n");
        return 0;
    }
    // Tested first, so a script that contains both words is answered with the running programs.
    if (text.find("Win32_Process") != std::string::npos) return runningPrograms();
    if (text.find("WScript.Shell") != std::string::npos) return startMenuShortcuts();
    Lexer lexer(script);
    std::string error;
    const std::optional<Token> cmdlet = lexer.next(error);
    if (!cmdlet) return fail(error.empty() ? "Empty command." : error);
    if (lower(cmdlet->text) == "set-dnsclientserveraddress")
        return setDnsClientServerAddress(lexer);
    return fail(cmdlet->text + " : The term '" + cmdlet->text +
                "' is not recognized as the name of a cmdlet, function, script file, or operable "
                "program.");
}
