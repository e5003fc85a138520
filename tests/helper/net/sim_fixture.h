/*
 * Gives each test its own simulated machine and turns the routing table into text that is easy to
 * compare. SetUp saves the process-wide timings, changes them and lays out the machine under
 * m_root; TearDown restores the timings and deletes the folder. A derived fixture that overrides
 * these must call them, its SetUp before using m_root. HasRoute and CountRoutes read the table
 * anew through Routes on each call.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/cidr.h"
#include "helper/helper_timings.h"
#include "helper/net_tables.h"
#include "helper/text_helpers.h"
#include "platform/sim/machine.h"
#include "platform/sim/network.h"
#include "tests/helper/net/sim_machine.h"

namespace zavro::helper::testing {

class SimMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything can fail: googletest runs TearDown even after a failed ASSERT in
        // SetUp, and it writes this copy back.
        m_savedTimings = Timings();
        Timings().dnsVerifyPause = std::chrono::milliseconds(1);
        Timings().childProcessLimit = std::chrono::milliseconds(10000);
        ASSERT_TRUE(prepareSimMachine(&m_root));
    }

    void TearDown() override {
        Timings() = m_savedTimings;
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be deleted does
        // not fail the test.
        std::filesystem::remove_all(m_root, ignored);
    }

    static std::filesystem::path ProgramDir() { return simProgramDir(); }

    static uint64_t AddInterface(const std::string& alias, const std::string& description,
                                 win::NET_IFTYPE type = win::IF_TYPE_ETHERNET_CSMACD) {
        return addSimInterface(alias, description, type);
    }

    // Route rows of the machine as "prefix/len alias nexthop metric protocol".
    static std::vector<std::string> Routes() {
        std::vector<std::string> rows;
        ForwardTable table;
        // Reads both families at once. A failed read yields no rows, so CountRoutes then gives 0
        // and HasRoute false.
        if (table.Read(win::kAfUnspec) != 0) return rows;
        for (const auto& row : table.Rows()) {
            const auto& prefix = row.DestinationPrefix;
            // The family tells which member of the address union is valid; the next hop is checked
            // by its own family below.
            const bool v4 = prefix.Prefix.si_family == win::kAfInet;
            std::string text = v4 ? Ipv4ToText(Bytes4(prefix.Prefix.Ipv4.sin_addr.s_b))
                                  : Ipv6ToText(Bytes16(prefix.Prefix.Ipv6.sin6_addr.u_b));
            text += "/" + std::to_string(prefix.PrefixLength) + " " +
                    WideToUtf8(InterfaceLuidToAlias(row.InterfaceLuid)) + " ";
            text += row.NextHop.si_family == win::kAfInet
                        ? Ipv4ToText(Bytes4(row.NextHop.Ipv4.sin_addr.s_b))
                        : Ipv6ToText(Bytes16(row.NextHop.Ipv6.sin6_addr.u_b));
            text += " " + std::to_string(row.Metric) + " " + std::to_string(row.Protocol);
            rows.push_back(text);
        }
        return rows;
    }

    static bool HasRoute(const std::string& text) {
        for (const auto& row : Routes()) {
            if (row == text) return true;
        }
        return false;
    }

    // Routes whose text contains `fragment`.
    static int CountRoutes(const std::string& fragment) {
        int count = 0;
        // Adds one per matching row, however often the fragment occurs in it. A fragment may span
        // fields: "/1 Zavro VPN" finds the /1 routes of that tunnel.
        for (const auto& row : Routes()) count += row.find(fragment) != std::string::npos;
        return count;
    }

    // The pointer must have 4 readable bytes, or 16 for the IPv6 form below; their order is kept.
    static std::array<uint8_t, 4> Bytes4(const uint8_t* b) { return {b[0], b[1], b[2], b[3]}; }
    static std::array<uint8_t, 16> Bytes16(const uint8_t* b) {
        std::array<uint8_t, 16> out{};
        std::copy(b, b + 16, out.begin());
        return out;
    }

    std::filesystem::path m_root;
    HelperTimings m_savedTimings;
};

}  // namespace zavro::helper::testing
