// Builds the geo assets that xray reads, geoip.dat and geosite.dat, from the project's lists
// under data/geo. The files are protobuf messages, written here by hand in wire format:
//
//   message CIDR      { bytes ip = 1; uint32 prefix = 2; }
//   message GeoIP     { string country_code = 1; repeated CIDR cidr = 2; }
//   message GeoIPList { repeated GeoIP entry = 1; }
//   message Domain    { Type type = 1; string value = 2; }   // Plain 0, Regex 1, Domain 2, Full 3
//   message GeoSite   { string country_code = 1; repeated Domain domain = 2; }
//   message GeoSiteList { repeated GeoSite entry = 1; }
//
// Usage: geo_gen <data/geo folder> <output folder>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Base-128 varint: seven bits a byte, lowest group first, with the high bit set while more bytes
// follow. 300 becomes AC 02: its low seven bits are 2C, plus 80, and the remaining 2 ends it. Zero
// still produces one byte, because the last push is unconditional.
void putVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// The key is the field number shifted by three plus wire type 2, so field 1 gives 0A and field 2
// gives 12. Nested messages go through here as well; they must be complete first, since their
// length precedes their bytes.
void putBytesField(std::string& out, int field, const std::string& bytes) {
    putVarint(out, (static_cast<std::uint64_t>(field) << 3) | 2);
    putVarint(out, bytes.size());
    out += bytes;
}

// Wire type 0 adds nothing to the key: field 2 gives 10 (hex). A zero value is written too, so
// leaving out a default is up to the caller.
void putVarintField(std::string& out, int field, std::uint64_t value) {
    putVarint(out, static_cast<std::uint64_t>(field) << 3);
    putVarint(out, value);
}

// For blank text the forward search stops at the end and the backward one at the start, so begin <
// end fails and the result is empty. A carriage return counts as space, so CRLF lists read the
// same as LF ones.
std::string trim(const std::string& text) {
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return begin < end ? std::string(begin, end) : std::string();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Trimming comes first, so an indented # line is still skipped. A # after a rule is not cut off;
// it stays part of that rule.
std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

std::vector<fs::path> listFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no defined order; sorting keeps the entries, and so the output
    // bytes, the same for the same lists.
    std::sort(files.begin(), files.end());
    return files;
}

std::string encodeCidr(const std::string& text, const fs::path& source) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) throw std::runtime_error("no prefix length: " + text);
    const std::string address = text.substr(0, slash);
    const int prefix = std::stoi(text.substr(slash + 1));
    unsigned char bytes[16];
    std::string ip;
    // An IPv4 address with a prefix above 32 fails here, then fails to parse as IPv6 too, and so
    // reaches the throw.
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1 && prefix >= 0 && prefix <= 32) {
        ip.assign(reinterpret_cast<char*>(bytes), 4);
    } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1 && prefix >= 0 && prefix <= 128) {
        ip.assign(reinterpret_cast<char*>(bytes), 16);
    } else {
        throw std::runtime_error(source.string() + ": invalid CIDR " + text);
    }
    std::string cidr;
    putBytesField(cidr, 1, ip);
    putVarintField(cidr, 2, static_cast<std::uint64_t>(prefix));
    return cidr;
}

// "full:example.com" becomes type 3 with value "example.com"; a rule with no known prefix keeps
// type 2 and its whole text.
std::string encodeDomain(const std::string& rule) {
    int type = 2;  // a domain and its subdomains
    std::string value = rule;
    const std::pair<const char*, int> prefixes[] = {
        {"full:", 3}, {"regexp:", 1}, {"keyword:", 0}, {"domain:", 2}};
    for (const auto& [prefix, kind] : prefixes) {
        const std::string p = prefix;
        // Searching backwards from position 0 can match only at the start, so this is a
        // starts-with test.
        if (rule.rfind(p, 0) == 0) {
            type = kind;
            value = rule.substr(p.size());
            break;
        }
    }
    std::string domain;
    // Plain is 0, the protobuf default, so an absent type field reads back as Plain.
    if (type != 0) putVarintField(domain, 1, static_cast<std::uint64_t>(type));
    putBytesField(domain, 2, value);
    return domain;
}

// Each list becomes one entry named after its file: cn.txt gives CN, followed by one field 2 per
// line. A list with no rules still yields an entry holding just its code.
std::string buildGeoIp(const fs::path& folder) {
    std::string list;
    for (const auto& file : listFiles(folder)) {
        std::string entry;
        putBytesField(entry, 1, upper(file.stem().string()));
        for (const auto& line : readLines(file)) putBytesField(entry, 2, encodeCidr(line, file));
        putBytesField(list, 1, entry);
    }
    return list;
}

std::string buildGeoSite(const fs::path& folder) {
    std::string list;
    for (const auto& file : listFiles(folder)) {
        std::string entry;
        putBytesField(entry, 1, upper(file.stem().string()));
        for (const auto& line : readLines(file)) putBytesField(entry, 2, encodeDomain(line));
        putBytesField(list, 1, entry);
    }
    return list;
}

// Writes beside the target and then renames over it, so a reader opening the target finds either
// the former file or the new one, not a half-written one.
void writeAtomically(const fs::path& target, const std::string& bytes) {
    const fs::path temporary = target.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: geo_gen <data/geo folder> <output folder>\n";
        return 2;
    }
    try {
        const fs::path data = argv[1];
        const fs::path output = argv[2];
        fs::create_directories(output);
        // The argument is built before the write begins, so a bad line in a list leaves the
        // existing geoip.dat untouched.
        writeAtomically(output / "geoip.dat", buildGeoIp(data / "geoip"));
        writeAtomically(output / "geosite.dat", buildGeoSite(data / "geosite"));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "geo_gen: " << error.what() << "\n";
        return 1;
    }
}
