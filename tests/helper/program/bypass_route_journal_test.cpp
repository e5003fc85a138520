// The journal of bypass routes in the helper's private program-data folder.

#include <gtest/gtest.h>

#include "helper/bypass_route_journal.h"
#include "helper_program_fixture.h"
#include "platform/win/files.h"

namespace zavro::helper::testing {
namespace {

using Rows = std::vector<BypassRouteRow>;

// Builds 10.second.0.0/16 through gateway 192.168.1.gateway, so tests can vary one part of a row
// at a time.
BypassRouteRow Row(uint8_t second, uint64_t luid, uint8_t gateway) {
    return {{10, second, 0, 0}, 16, luid, {192, 168, 1, gateway}};
}

using BypassRouteJournalTest = HelperProgramTest;

TEST_F(BypassRouteJournalTest, RowsLiveInAPrivateFolderUntilTheLastIsRemoved) {
    BypassRouteJournal journal;
    EXPECT_EQ(WideToUtf8(journal.FilePath()),
              "C:\\ProgramData\\Zavro VPN\\routes\\bypass_routes.txt");
    EXPECT_TRUE(journal.Rows().empty());
    journal.Add({Row(1, 7, 1), Row(2, 7, 1)});
    // The first row is already in the journal and is not written twice. The other two differ from
    // it in LUID or gateway alone, which is enough to make them separate rows.
    journal.Add({Row(2, 7, 1), Row(2, 8, 1), Row(2, 7, 254)});
    EXPECT_EQ(journal.Rows(), (Rows{Row(1, 7, 1), Row(2, 7, 1), Row(2, 8, 1), Row(2, 7, 254)}));
    // The first line takes 26 characters with its line break, and the next 4 show that the second
    // row starts right after it.
    EXPECT_EQ(ReadFile(journal.FilePath()).substr(0, 30), "10.1.0.0/16 7 192.168.1.1\n10.2");

    ExpectPrivateFolder(BypassRouteJournal::DefaultFolder());

    // The second row was never added; removing it has no effect.
    journal.Remove({Row(2, 7, 1), Row(9, 7, 1)});
    EXPECT_EQ(journal.Rows(), (Rows{Row(1, 7, 1), Row(2, 8, 1), Row(2, 7, 254)}));
    journal.Remove({Row(1, 7, 1), Row(2, 8, 1), Row(2, 7, 254)});
    // Removing the last row deletes the file instead of leaving it empty.
    EXPECT_EQ(win::GetFileAttributesW(journal.FilePath().c_str()), win::INVALID_FILE_ATTRIBUTES);
}

TEST(BypassRouteJournalText, OnlyWholeLinesOfTheWrittenFormRead) {
    // The largest 64-bit LUID and 0 must both survive writing and reading. One more than the
    // largest appears in the table below and is rejected, not wrapped to 0.
    const Rows two = {Row(1, 18446744073709551615u, 1), Row(2, 0, 254)};
    EXPECT_EQ(BypassRouteJournal::Parse(BypassRouteJournal::Format(two)), two);
    const struct {
        const char* text;
        size_t rows;
    } cases[] = {
        {"10.1.0.0/16 7 192.168.1.1\n", 1},
        {"10.1.0.0/16 7 192.168.1.1", 0},  // cut short before its line break
        {"10.1.0.0/16 7 192.168.1.1\n10.2.0.0/16 7 192.", 1},
        {"10.1.0.0/016 7 192.168.1.1\n", 0},
        {"10.1.0.0/16 -7 192.168.1.1\n", 0},
        {"10.1.0.0/16 +7 192.168.1.1\n", 0},
        {"10.1.0.0/16 7x 192.168.1.1\n", 0},
        {"10.1.0.0/16 18446744073709551616 192.168.1.1\n", 0},
        {"10.1.0.0/16  7 192.168.1.1\n", 0},
        {"10.1.0.0/16 7 192.168.1\n", 0},
        {"10.1.0.0/16 7 192.168.1.1 x\n", 0},
        {"\n\ngarbage\n10.1.0.0/16 7 192.168.1.1\n", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BypassRouteJournal::Parse(c.text).size(), c.rows) << c.text;
    }
}

}  // namespace
}  // namespace zavro::helper::testing
