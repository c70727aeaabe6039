/*
 * Checks which address, if one is found, refusedAddressInLine takes from a log line. In the rows
 * with two addresses the first wins, unless it is 127.0.0.1. A port or full stop after it is
 * dropped, while five numbers in a row, a leading zero or a part above 255 give none.
 */
#include <gtest/gtest.h>

#include "core/ip_address.h"
#include "ui/allow_choice.h"

namespace {

TEST(AllowChoice, TheAddressALineIsAbout) {
    struct Case {
        const char* line;
        const char* address; // nullptr: none
    };
    const Case cases[] = {
        {"Connection Rejected: 10.20.30.40 Bad hosting 12:01:02", "10.20.30.40"},
        {"Rejected: 10.20.30.40:443 Bad hosting", "10.20.30.40"},
        {"Blocked in the kernel: udp 172.16.5.9:53 (resolver 1.2.3.4)", "172.16.5.9"},
        {"Allowed 10.0.0.1.", "10.0.0.1"},
        {"Connection Rejected: 127.0.0.1 then 10.9.8.7", "10.9.8.7"},
        {"Version 1.2.3.4.5 is out", nullptr},
        {"Padded 010.1.1.1 is not an address", nullptr},
        {"300.1.1.1 is out of range", nullptr},
        {"Loaded 1,024 ranges at 12:00:00 on 16.12.2026", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = tq::refusedAddressInLine(c.line);
        if (!c.address) {
            EXPECT_FALSE(got.has_value()) << c.line;
        } else {
            // ASSERT, because reading *got from an empty optional is undefined.
            ASSERT_TRUE(got.has_value()) << c.line;
            EXPECT_EQ(tq::addressText(*got), c.address) << c.line;
        }
    }
}

} // namespace
