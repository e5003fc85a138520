// Stand-in powershell.exe: runs the one command the network code sends,
//   -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "Set-DnsClientServerAddress
//     -InterfaceAlias '<alias>' -AddressFamily IPv4|IPv6 -ServerAddresses @('<a>','<b>')"
// against the simulated machine. Strings are PowerShell single-quoted literals (a doubled quote
// is one quote; the typographic single quotes count as quotes too). Exit code 0 on success,
// 1 with an error record on standard error otherwise, as -Command does.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/network.h"
#include "platform/sim/stub_runtime.h"

namespace {

namespace win = zavro::win;
using win::WString;

bool isQuote(char16_t c) {
    return c == u'\'' || c == u'\u2018' || c == u'\u2019' || c == u'\u201A' || c == u'\u201B';
}

int fail(const std::string& message) {
    std::fprintf(stderr, "%s\r\n", message.c_str());
    return 1;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One token of the command: a bare word, a quoted string or an @(...) list of strings.
struct Token {
    enum Kind { Word, String, List } kind = Word;
    std::string text;
    std::vector<std::string> items;
};

class Lexer {
public:
    explicit Lexer(WString text) : s_(std::move(text)) {}

    std::optional<Token> next(std::string& error) {
        skipBlanks();
        if (i_ >= s_.size()) return std::nullopt;
        Token t;
        if (isQuote(s_[i_])) {
            t.kind = Token::String;
            if (!quoted(t.text, error)) return std::nullopt;
            return t;
        }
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
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] != u' ' && s_[i_] != u'\t') ++i_;
        t.text = win::WideToUtf8(s_.substr(start, i_ - start));
        return t;
    }

private:
    void skipBlanks() {
        while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t')) ++i_;
    }

    bool quoted(std::string& out, std::string& error) {
        ++i_;
        WString value;
        while (i_ < s_.size()) {
            if (isQuote(s_[i_])) {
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
    std::size_t i_ = 0;
};

int setDnsClientServerAddress(Lexer& lexer) {
    std::string error;
    std::optional<std::string> alias, family;
    std::optional<std::vector<std::string>> servers;
    while (auto token = lexer.next(error)) {
        const std::string name = lower(token->text);
        auto value = lexer.next(error);
        if (!value) {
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
    if (!error.empty()) return fail(error);
    if (!alias || !servers)
        return fail("Set-DnsClientServerAddress : Missing mandatory parameters.");
    const std::string fam = lower(family.value_or("ipv4"));
    if (fam != "ipv4" && fam != "ipv6") {
        return fail("Set-DnsClientServerAddress : Cannot bind parameter 'AddressFamily'.");
    }
    const int af = fam == "ipv6" ? win::kAfInet6 : win::kAfInet;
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

}  // namespace

int main(int argc, char** argv) {
    zavro::sim::StubRun run;
    if (const std::optional<int> code = zavro::sim::startStub("powershell", argc, argv, run)) {
        return *code;
    }
    // Options up to -Command; everything after it is the script.
    WString script;
    bool command = false;
    for (const WString& arg : run.args) {
        if (command) {
            script += (script.empty() ? u"" : u" ") + arg;
            continue;
        }
        const std::string option = lower(win::WideToUtf8(arg));
        if (option == "-command" || option == "-c") command = true;
    }
    if (!command) return fail("The stand-in PowerShell runs -Command scripts only.");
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
