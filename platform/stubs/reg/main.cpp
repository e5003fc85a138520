// Stand-in reg.exe on the simulated registry, printing as reg.exe does (CRLF line ends):
//   reg query <key> [/v <name>]
//   reg add <key> /v <name> [/t <type>] [/d <data>] [/f]
//   reg delete <key> /v <name> [/f]
// Exit code 0 on success, 1 with "ERROR: ..." on standard error otherwise. Without /f, add over
// an existing value and delete ask on standard input, as reg.exe does.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/registry_state.h"
#include "platform/sim/stub_runtime.h"

namespace {

using zavro::sim::Json;
using zavro::win::DWORD;
namespace sim = zavro::sim;

// Shared by query and remove, so a missing key and a missing value read the same to the caller.
constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kDone = "The operation completed successfully.";

// Returns 1 so that callers can report and leave in one statement.
int error(const std::string& message) {
    std::fprintf(stderr, "%s\r\n", message.c_str());
    return 1;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Holds the parsed command line for all three operations. Fields left at their defaults mean that
// the flag was not given.
struct Options {
    std::string key;
    // Absent means no value was named; an empty string, as /ve sets it, means the key's default
    // value. query, add and remove act differently on the two.
    std::optional<std::string> value;
    std::string type = "REG_SZ";
    std::optional<std::string> data;
    bool force = false;
    // Two characters, a backslash and a zero, not a NUL byte.
    std::string separator = "\\0";
};

// Expects the operation in args[0] and the key in args[1]; flags start at index 2 and may come in
// any order. On false, problem holds the message to print.
bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& problem) {
    if (args.size() < 2) {
        problem = "ERROR: Invalid syntax.";
        return false;
    }
    o.key = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string flag = upper(args[i]);
        // Takes the argument after the flag and moves i past it, so a value such as /f given after
        // /d is not read as a flag. If nothing follows, it returns false, no later branch matches
        // and the flag ends as a syntax error.
        auto operand = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string text;
        if (flag == "/V" && operand(text)) {
            o.value = text;
        } else if (flag == "/VE") {
            o.value = "";
        } else if (flag == "/T" && operand(text)) {
            // Upper case here lets parseData compare type names exactly. An unknown type is not
            // refused until add calls parseData.
            o.type = upper(text);
        } else if (flag == "/D" && operand(text)) {
            o.data = text;
        } else if (flag == "/S" && operand(text)) {
            o.separator = text;
        } else if (flag == "/F") {
            o.force = true;
        } else {
            problem = "ERROR: Invalid syntax.\r\nType \"REG " + upper(args[0]) + " /?\" for usage.";
            return false;
        }
    }
    return true;
}

// Looks at the first letter of the answer alone. End of input and an empty line both count as no,
// so a caller without input does not overwrite or delete by accident.
bool confirm(const std::string& question) {
    std::printf("%s", question.c_str());
    // The question has no line end, so without the flush it could stay in the buffer while the
    // program waits for the answer.
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::string typeName(DWORD type) {
    switch (type) {
        case sim::kRegSz:
            return "REG_SZ";
        case sim::kRegExpandSz:
            return "REG_EXPAND_SZ";
        case sim::kRegBinary:
            return "REG_BINARY";
        case sim::kRegDword:
            return "REG_DWORD";
        case sim::kRegMultiSz:
            return "REG_MULTI_SZ";
        case sim::kRegQword:
            return "REG_QWORD";
        default:
            return "REG_NONE";
    }
}

std::string dataText(const Json& value) {
    const Json& data = value["data"];
    // Large enough for the longest number: 0x, 16 hex digits and the terminator take 19 bytes.
    char buffer[32];
    switch (value.value("type", DWORD{0})) {
        case sim::kRegDword:
            // Numbers print in hexadecimal without leading zeros: 255 becomes 0xff.
            std::snprintf(buffer, sizeof buffer, "0x%x", data.get<std::uint32_t>());
            return buffer;
        case sim::kRegQword:
            std::snprintf(buffer, sizeof buffer, "0x%llx",
                          static_cast<unsigned long long>(data.get<std::uint64_t>()));
            return buffer;
        case sim::kRegMultiSz: {
            std::string out;
            // Joins the strings with a visible backslash and zero, so a and b print as a\0b.
            for (const Json& s : data) out += (out.empty() ? "" : "\\0") + s.get<std::string>();
            return out;
        }
        default:
            // Text and binary data are both stored as strings; parseData keeps binary as
            // upper-case hex digits.
            return data.is_string() ? data.get<std::string>() : std::string();
    }
}

void printValue(const Json& value) {
    const std::string name = value.value("name", std::string());
    std::printf("    %s    %s    %s\r\n", name.empty() ? "(Default)" : name.c_str(),
                typeName(value.value("type", DWORD{0})).c_str(), dataText(value).c_str());
}

// Expects a path with the hive name written out, as in HKEY_LOCAL_MACHINE\Software. add and remove
// ask for elevation on such paths; query does not.
bool machineWide(const std::string& path) {
    return sim::regLower(path).rfind("hkey_local_machine", 0) == 0;
}

int query(const Options& o, const std::string& path) {
    // One snapshot serves the whole query, so the existence test and the values printed come from
    // the same state.
    const Json state = sim::snapshot();
    if (!sim::regKeyExists(state, path)) return error(kNotFound);
    if (o.value) {
        const Json* value = sim::regFindValue(state, path, *o.value);
        if (value == nullptr) return error(kNotFound);
        std::printf("\r\n%s\r\n", path.c_str());
        printValue(*value);
        std::printf("\r\n");
        return 0;
    }
    std::printf("\r\n%s\r\n", path.c_str());
    const Json& reg = sim::member(state, "registry");
    // A key can pass the existence test and still have no entry here; then its path is printed
    // without values.
    if (auto key = reg.find(sim::regLower(path)); key != reg.end()) {
        for (const auto& [lowerName, value] : (*key)["values"].items()) printValue(value);
    }
    std::printf("\r\n");
    return 0;
}

// Turns the /d text into the stored form and sets type to match. An empty result means an unknown
// type or data that does not fit it. A missing /d counts as empty text.
std::optional<Json> parseData(const Options& o, DWORD& type) {
    const std::string data = o.data.value_or("");
    if (o.type == "REG_SZ") {
        type = sim::kRegSz;
        return Json(data);
    }
    if (o.type == "REG_EXPAND_SZ") {
        type = sim::kRegExpandSz;
        return Json(data);
    }
    if (o.type == "REG_DWORD" || o.type == "REG_QWORD") {
        type = o.type == "REG_DWORD" ? sim::kRegDword : sim::kRegQword;
        try {
            std::size_t used = 0;
            // Base 0 lets the prefix choose the number system: 16 and 0x10 both give 16. Empty
            // data is read as 0.
            const unsigned long long v = std::stoull(data.empty() ? "0" : data, &used, 0);
            // Refuses trailing characters: for 12ab the conversion stops after 2 of 4 characters.
            if (used != (data.empty() ? 1 : data.size())) return std::nullopt;
            if (type == sim::kRegDword && v > 0xFFFFFFFFull) return std::nullopt;
            return Json(v);
        } catch (...) {
            // std::stoull throws when there are no digits or when the number exceeds 64 bits.
            return std::nullopt;
        }
    }
    if (o.type == "REG_BINARY") {
        type = sim::kRegBinary;
        // Two digits make one byte, so 0AF is refused while 0A0F is accepted.
        if (data.size() % 2 != 0) return std::nullopt;
        for (char c : data) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        }
        return Json(upper(data));
    }
    if (o.type == "REG_MULTI_SZ") {
        type = sim::kRegMultiSz;
        Json list = Json::array();
        std::size_t start = 0;
        // With the default separator, a\0b gives a at position 0, moves start to 3 and then gives
        // b. A trailing separator adds an empty string at the end; empty data gives an empty list.
        while (start <= data.size() && !data.empty()) {
            std::size_t end = data.find(o.separator, start);
            if (end == std::string::npos) end = data.size();
            list.push_back(data.substr(start, end - start));
            start = end + o.separator.size();
        }
        return list;
    }
    return std::nullopt;
}

// Data and rights are checked before the question is asked, so the user is not asked about a
// change that would then be refused.
int add(const Options& o, const std::string& path) {
    DWORD type = 0;
    const std::optional<Json> data = parseData(o, type);
    if (!data) return error("ERROR: Invalid syntax.\r\nType \"REG ADD /?\" for usage.");
    if (machineWide(path) && !sim::isElevated()) return error("ERROR: Access is denied.");
    const std::string name = o.value.value_or("");
    if (!o.force && sim::regFindValue(sim::snapshot(), path, name) != nullptr &&
        !confirm("Value " + (name.empty() ? std::string("(Default)") : name) +
                 " exists, overwrite(Yes/No)? ")) {
        std::printf("The operation was canceled by the user.\r\n");
        // Declining is not an error and exits with 0.
        return 0;
    }
    sim::update([&](Json& state) {
        // Without /v or /ve the command creates the key and stores no value.
        if (o.value) {
            sim::regSetValue(state, path, name, type, *data);
        } else {
            sim::regCreateKey(state, path);
        }
    });
    std::printf("%s\r\n", kDone);
    return 0;
}

// Deletes a single value, so a command that names no value is refused as a syntax error.
int remove(const Options& o, const std::string& path) {
    if (!o.value) return error("ERROR: Invalid syntax.\r\nType \"REG DELETE /?\" for usage.");
    if (machineWide(path) && !sim::isElevated()) return error("ERROR: Access is denied.");
    if (sim::regFindValue(sim::snapshot(), path, *o.value) == nullptr) return error(kNotFound);
    if (!o.force && !confirm("Delete the registry value " + *o.value + " (Yes/No)? ")) {
        std::printf("The operation was canceled by the user.\r\n");
        return 0;
    }
    // The value is looked up again inside the update because the earlier snapshot was taken before
    // the question; it may have gone while the user was answering, and then the not-found message
    // follows.
    const bool removed = sim::update([&](Json& state) {
        Json& reg = sim::section(state, "registry", false);
        auto key = reg.find(sim::regLower(path));
        if (key == reg.end()) return false;
        // Values are filed under their lower-case names, so the case typed by the user does not
        // matter. erase returns how many entries it removed.
        return (*key)["values"].erase(sim::regLower(*o.value)) > 0;
    });
    if (!removed) return error(kNotFound);
    std::printf("%s\r\n", kDone);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sim::StubRun run;
    if (const std::optional<int> code = sim::startStub("reg", argc, argv, run)) {
        // startStub supplies just a code, so the message for a failed start is printed here.
        if (*code != 0) std::fprintf(stderr, "ERROR: Access is denied.\r\n");
        return *code;
    }
    std::vector<std::string> args;
    for (const auto& a : run.args) args.push_back(zavro::win::WideToUtf8(a));
    if (args.empty()) return error("ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.");
    const std::string operation = upper(args[0]);
    Options o;
    std::string problem;
    if (!parseOptions(args, o, problem)) return error(problem);
    const std::string path = sim::regCanonicalPath(o.key);
    // An empty canonical path marks a key name that could not be resolved. This is tested before
    // the operation, so a bad key is reported first even when the operation is unknown.
    if (path.empty())
        return error("ERROR: Invalid key name.\r\nType \"REG " + operation + " /?\" for usage.");
    if (operation == "QUERY") return query(o, path);
    if (operation == "ADD") return add(o, path);
    if (operation == "DELETE") return remove(o, path);
    return error("ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.");
}
