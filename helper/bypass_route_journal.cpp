/*
 * Keeps a list of bypass routes in a text file, one route per line, so that they can be read back
 * later. Add and Remove load the whole list through Rows, change it in memory and hand it to
 * Write, which writes the full list again or deletes the file once the list is empty. Format and
 * ParseLine must change together, since a line in another form is skipped on reading.
 */
#include "helper/bypass_route_journal.h"

#include <algorithm>
#include <set>

#include "helper/cidr.h"
#include "helper/protected_folder.h"
#include "platform/win/file_io.h"
#include "platform/win/files.h"

namespace zavro::helper {

namespace {

// Thousands of country prefixes fit many times over.
constexpr win::ULONGLONG kMaxJournalBytes = 16 * 1024 * 1024;

// Exactly the form Format writes; anything else is not a journal line.
bool ParseLine(const std::string& line, BypassRouteRow& row) {
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
        return false;
    }
    const std::string destination = line.substr(0, first);
    const std::string luid = line.substr(first + 1, second - first - 1);
    Ipv4Cidr cidr;
    if (!ParseIpv4Cidr(destination, cidr) ||
        destination != Ipv4ToText(cidr.address) + "/" + std::to_string(cidr.prefixLength)) {
        return false;
    }
    LeadingDecimal number;
    // The first character must be a digit, which refuses a sign, and number.end must reach the
    // end, which refuses 42x.
    const bool digitsOnly = !luid.empty() && luid.front() >= '0' && luid.front() <= '9';
    if (!digitsOnly || !ParseLeadingDecimal(luid, UINT64_MAX, number) ||
        number.end != luid.size()) {
        return false;
    }
    if (!ParseIpv4Address(line.substr(second + 1), row.nextHop)) return false;
    row.destination = cidr.address;
    row.prefixLength = cidr.prefixLength;
    row.interfaceLuid = number.magnitude;
    return true;
}

}  // namespace

// The folder must come without a trailing backslash: FilePath adds one, and Write takes everything
// before the last one as the parent.
BypassRouteJournal::BypassRouteJournal(WString folder) : m_folder(std::move(folder)) {}

WString BypassRouteJournal::DefaultFolder() { return ProgramDataFolder() + u"\\Zavro VPN\\routes"; }

WString BypassRouteJournal::FilePath() const { return m_folder + u"\\bypass_routes.txt"; }

std::string BypassRouteJournal::Format(const std::vector<BypassRouteRow>& rows) {
    std::string text;
    for (const BypassRouteRow& row : rows) {
        text += Ipv4ToText(row.destination) + "/" + std::to_string(row.prefixLength) + " " +
                std::to_string(row.interfaceLuid) + " " + Ipv4ToText(row.nextHop) + "\n";
    }
    return text;
}

std::vector<BypassRouteRow> BypassRouteJournal::Parse(const std::string& text) {
    std::vector<BypassRouteRow> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without its line break was cut short.
        if (end == std::string::npos) break;
        BypassRouteRow row;
        if (ParseLine(text.substr(start, end - start), row)) rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

std::vector<BypassRouteRow> BypassRouteJournal::Rows() {
    std::string bytes;
    if (win::ReadWholeFileW(FilePath().c_str(), kMaxJournalBytes, bytes) != 0) return {};
    return Parse(bytes);
}

void BypassRouteJournal::Add(const std::vector<BypassRouteRow>& rows) {
    std::vector<BypassRouteRow> all = Rows();
    std::set<BypassRouteRow> known(all.begin(), all.end());
    // The set grows with each new row, so repeats within rows are dropped too. Existing rows keep
    // their order and new ones follow.
    for (const BypassRouteRow& row : rows) {
        if (known.insert(row).second) all.push_back(row);
    }
    Write(all);
}

void BypassRouteJournal::Remove(const std::vector<BypassRouteRow>& rows) {
    if (rows.empty()) return;
    const std::set<BypassRouteRow> removed(rows.begin(), rows.end());
    std::vector<BypassRouteRow> all = Rows();
    std::erase_if(all, [&](const BypassRouteRow& row) { return removed.contains(row); });
    Write(all);
}

void BypassRouteJournal::Write(const std::vector<BypassRouteRow>& rows) {
    if (rows.empty()) {
        win::DeleteFileW(FilePath().c_str());
        return;
    }
    const std::size_t cut = m_folder.find_last_of(u'\\');
    // The parent is set up before the folder inside it, each with its own access rules. If either
    // step fails, the journal file stays as it was.
    if (cut != WString::npos &&
        EnsureProtectedFolder(m_folder.substr(0, cut), kInstallFolderSddl, false) != 0) {
        return;
    }
    if (EnsureProtectedFolder(m_folder, kPrivateFolderSddl, false) != 0) return;
    win::WriteWholeFileW(FilePath().c_str(), Format(rows));
}

}  // namespace zavro::helper
