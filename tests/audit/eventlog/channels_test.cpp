/*
 * Checks the per-channel event-log query filters and the wevtutil wrapper, which decodes the
 * tool's UTF-16 output, reads the newest record id and turns failed runs into WevtutilError kinds.
 * Each wevtutil run returns whatever FakeTools was given through add.
 */
#include "audit/eventlog/channels.hpp"

#include <gtest/gtest.h>

#include "audit/eventlog/wevtutil.hpp"
#include "fake_tools.hpp"

namespace tw {
namespace {

TEST(EventlogChannels, FiltersInPollOrder) {
    auto with = eventlog_channels(true);
    auto without = eventlog_channels(false);
    ASSERT_EQ(with.size(), 5u);
    EXPECT_EQ(with[0].channel, "Security");
    EXPECT_EQ(without[0].filter,
              "(EventID=4624 or EventID=4625 or EventID=4634 or EventID=4647 or EventID=4720 or "
              "EventID=4722 or EventID=4723 or EventID=4724 or EventID=4725 or EventID=4726 or "
              "EventID=4728 or EventID=4732 or EventID=4740 or EventID=4756 or EventID=4698 or EventID=1102)");
    // Passing true adds exactly one ID to the Security filter: its closing parenthesis is replaced
    // by " or EventID=4688)".
    EXPECT_EQ(with[0].filter, without[0].filter.substr(0, without[0].filter.size() - 1) + " or EventID=4688)");
    EXPECT_EQ(with[1].filter, "(EventID=7045 or EventID=104)");
    EXPECT_EQ(with[3].channel, "OpenSSH/Operational");
    // This channel gets no ID condition at all, shown as an empty string.
    EXPECT_EQ(with[3].filter, "");
    // The provider condition is joined with "and" before the parenthesised ID group.
    EXPECT_EQ(with[4].filter, "Provider[@Name='MsiInstaller'] and (EventID=1033 or EventID=1034)");
    // An empty ID list gives an empty string, not "()".
    EXPECT_EQ(event_id_filter({}), "");
}

TEST(Wevtutil, DecodesUtf16AndMapsExitCodes) {
    EXPECT_EQ(decode_utf16_output(std::string("\xFF\xFE" "A\0\xE9\0=\xD8\x00\xDE" "x", 11)),
              "A\u00e9\U0001F600");  // mark skipped, pair joined, odd byte dropped
    // A surrogate with no partner becomes U+FFFD, and decoding goes on with the next unit.
    EXPECT_EQ(decode_utf16_output(std::string("\x00\xD8" "B\0", 4)), "\uFFFDB");

    FakeTools tools;
    tools.add("wevtutil", {.out = utf16le("<Events><Event><System><EventRecordID>4711</EventRecordID></System></Event>")});
    EXPECT_EQ(newest_record_id("System"), 4711u);
    tools.add("wevtutil", {});
    // Output holding no EventRecordID yields 0 rather than an error.
    EXPECT_EQ(newest_record_id("System"), 0u);

    // Runs wevtutil with the given behaviour and returns the kind and message of the WevtutilError
    // it throws. If nothing is thrown, it returns Other with "no error", so the message check
    // below still catches a run that did not fail.
    auto kind_of = [&tools](const FakeToolBehaviour& wevtutil) {
        tools.add("wevtutil", wevtutil);
        try {
            run_wevtutil({"qe", "x", "/c:1", "/rd:true", "/f:xml", "/e:Events"});
        } catch (const WevtutilError& e) {
            return std::make_pair(e.kind(), std::string(e.what()));
        }
        return std::make_pair(WevtutilError::Kind::Other, std::string("no error"));
    };
    EXPECT_EQ(kind_of({.exit_code = 5}).first, WevtutilError::Kind::AccessDenied);
    EXPECT_EQ(kind_of({.exit_code = 15007}).first, WevtutilError::Kind::ChannelNotFound);
    // Standard error read as UTF-8 (trimmed), then again as UTF-16.
    auto other = kind_of({.err = "  bad \n", .exit_code = 2});
    EXPECT_EQ(other.first, WevtutilError::Kind::Other);
    // The expected text is built with decode_utf16_output itself, so the check does not depend on
    // how those odd-length bytes decode.
    EXPECT_EQ(other.second, "bad" + decode_utf16_output("  bad \n"));
}

}  // namespace
}  // namespace tw
