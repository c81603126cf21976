/*
 * Checks how the NDJSON forwarder handles its file, through the shared fixture: where the default
 * and UTF-8 paths land, how zero settings are read, how rotation shifts the numbered copies, which
 * line sizes trigger rotation, how buffered lines reach the file about once a second, and how bad
 * paths fail construction. Each test builds events of exact line sizes so byte counts can be
 * traced against the 1 MiB limit. The fake clock is advanced only where timing matters. Tests call
 * flush before reading the live file, because lines stay buffered until then.
 */
#include "forward/ndjson_forwarder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "forward/ndjson_fixture.hpp"
#include "platform/path_text.hpp"
#include "system_expectations.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(NdjsonTest, DefaultPathIsUnderTheStorageDirectory) {
    config.path.clear();
    auto forwarder = open();
    // An empty configured path falls back to export/events.ndjson under the storage directory
    // given to the constructor, and construction itself creates the file before any event is
    // forwarded.
    EXPECT_EQ(forwarder->path(), dir.path() / "export" / "events.ndjson");
    EXPECT_TRUE(fs::is_regular_file(forwarder->path()));
    EXPECT_EQ(forwarder->name(), "ndjson");
}

// The configured path is UTF-8 text like every path setting: a folder and
// a file named with non-ASCII letters are the ones written.
TEST_F(NdjsonTest, NonAsciiPathNamesTheFileWritten) {
    // The name is built from UTF-8 through path_from_utf8, so it does not depend on the platform's
    // narrow encoding. The folder does not exist yet, so the forwarder has to create it.
    const fs::path folder = dir.path() / platform::path_from_utf8("\u00e9v\u00e9nements \u03a9");
    config.path = platform::utf8_from_path(folder / platform::path_from_utf8("journal-\u00fc.ndjson"));
    auto forwarder = open();
    const Event event = event_with_line_size(300);
    forwarder->forward(event);
    // The flush is needed because one event right after construction stays buffered, as
    // LinesReachTheFileAboutOnceASecond shows.
    forwarder->flush();
    EXPECT_EQ(read_file(folder / platform::path_from_utf8("journal-\u00fc.ndjson")), line_of(event));
}

TEST_F(NdjsonTest, ZeroSettingsMeanOneMebibyteAndOneCopy) {
    config.max_file_mb = 0;
    config.keep_files = 0;
    auto forwarder = open();
    // Zero is read as the smallest setting, not as unlimited or none.
    EXPECT_EQ(forwarder->max_bytes(), kMiB);
    EXPECT_EQ(forwarder->keep_files(), 1u);

    // Each line is just over half a MiB and one byte longer than the last, so each is
    // distinguishable. a (600,000) fits. a+b = 1,200,001 would pass 1,048,576, so b rotates a into
    // .1. Then c rotates b into .1, and with one copy kept, a is gone.
    const Event a = event_with_line_size(600'000), b = event_with_line_size(600'001),
                c = event_with_line_size(600'002);
    forwarder->forward(a);
    forwarder->forward(b);
    forwarder->forward(c);
    forwarder->flush();
    EXPECT_EQ(read_file(live), line_of(c));
    EXPECT_EQ(read_file(copy(1)), line_of(b));
    EXPECT_FALSE(fs::exists(copy(2)));
}

TEST_F(NdjsonTest, RotationShiftsTheNumberedCopies) {
    // The file is 1,048,477 bytes, so the 400-byte line would make 1,048,877 and pass 1,048,576,
    // which forces a rotation.
    const std::string old_live = std::string(kMiB - 100, 'o') + "\n";
    write_file(live, old_live);
    write_file(copy(1), "one\n");
    write_file(copy(2), "two\n");
    write_file(copy(3), "three\n");
    auto forwarder = open();
    // Opening an existing file starts the count at its size, not at zero.
    EXPECT_EQ(forwarder->current_size(), old_live.size());

    const Event event = event_with_line_size(400);
    forwarder->forward(event);
    forwarder->flush();
    EXPECT_EQ(read_file(live), line_of(event));
    EXPECT_EQ(read_file(copy(1)), old_live);
    EXPECT_EQ(read_file(copy(2)), "one\n");
    EXPECT_EQ(read_file(copy(3)), "two\n");
    // With keep_files 3, the old .3 ("three") is dropped: .2 moves onto it, .1 onto .2, and the
    // live file onto .1.
    EXPECT_FALSE(fs::exists(copy(4)));
}

TEST_F(NdjsonTest, RotationMovesOnlyTheCopiesThatExist) {
    // A huge keep count costs nothing: only existing copies are renamed,
    // with the same result as shifting every number.
    config.keep_files = 4'000'000'000u;
    // kMiB - 9 bytes are already present, so the 300-byte line forces a rotation.
    write_file(live, std::string(kMiB - 10, 'o') + "\n");
    write_file(copy(1), "one\n");
    write_file(copy(3), "three\n");
    // A suffix of 0 and a zero-padded 01 are not copy numbers, so rotation leaves both files
    // untouched.
    write_file(copy(0), "not a copy\n");
    write_file(fs::path(live.string() + ".01"), "not a copy either\n");
    auto forwarder = open();
    forwarder->forward(event_with_line_size(300));
    // .1 and .3 each move up by one, and .3 is gone afterwards. The gap at .2 is not filled by
    // shifting .3 down.
    EXPECT_EQ(read_file(copy(2)), "one\n");
    EXPECT_EQ(read_file(copy(4)), "three\n");
    EXPECT_FALSE(fs::exists(copy(3)));
    EXPECT_EQ(read_file(copy(0)), "not a copy\n");
    EXPECT_EQ(read_file(fs::path(live.string() + ".01")), "not a copy either\n");
}

TEST_F(NdjsonTest, ExistingFileCountsTowardsTheLimit) {
    // Exactly 512,000 bytes ending in a newline, so no repair of a torn line adds to the count.
    const std::string existing = std::string(512'000 - 1, 'e') + "\n";
    write_file(live, existing);
    auto forwarder = open();
    EXPECT_EQ(forwarder->current_size(), 512'000u);

    // This line fills the file to exactly 1,048,576 bytes. Reaching the limit is allowed; only
    // passing it rotates.
    const Event fills = event_with_line_size(kMiB - 512'000);
    forwarder->forward(fills);  // exactly at the limit: no rotation
    EXPECT_EQ(forwarder->current_size(), kMiB);
    EXPECT_FALSE(fs::exists(copy(1)));

    // Any further byte now passes the limit, so this 300-byte line rotates the full file (the
    // existing content plus fills) into .1.
    const Event next = event_with_line_size(300);
    forwarder->forward(next);
    forwarder->flush();
    EXPECT_EQ(read_file(copy(1)), existing + line_of(fills));
    EXPECT_EQ(read_file(live), line_of(next));
}

TEST_F(NdjsonTest, OversizedLineGetsAFreshFileOfItsOwn) {
    auto forwarder = open();
    // A 1.5 MiB line can never fit under the limit. Even the empty live file is rotated so that
    // the line starts a file of its own. The next small line rotates again, since any addition
    // passes the limit.
    const Event big = event_with_line_size(kMiB + kMiB / 2);
    forwarder->forward(big);
    EXPECT_EQ(read_file(copy(1)), "");  // the empty live file was rotated
    EXPECT_EQ(read_file(live), line_of(big));

    const Event small = event_with_line_size(300);
    forwarder->forward(small);
    forwarder->flush();
    EXPECT_EQ(read_file(live), line_of(small));
    EXPECT_EQ(read_file(copy(1)), line_of(big));
    // The empty file from the first rotation has been pushed on to .2.
    EXPECT_EQ(read_file(copy(2)), "");
}

TEST_F(NdjsonTest, LinesReachTheFileAboutOnceASecond) {
    auto forwarder = open();
    const Event a = event_with_line_size(300), b = event_with_line_size(301),
                c = event_with_line_size(302), d = event_with_line_size(303);
    // Timing counts from construction, which acts as the last flush. a at 0.2 s and b at 0.7 s
    // both stay buffered.
    clock->advance(200ms);
    forwarder->forward(a);
    clock->advance(500ms);
    forwarder->forward(b);
    EXPECT_EQ(read_file(live), "");
    // current_size counts buffered bytes too: 300 + 301.
    EXPECT_EQ(forwarder->current_size(), 601u);

    clock->advance(500ms);  // 1.2 s after the last flush (construction)
    // c arrives at 1.2 s, more than one second since the last flush, so a, b and c are written
    // together.
    forwarder->forward(c);
    EXPECT_EQ(read_file(live), line_of(a) + line_of(b) + line_of(c));

    clock->advance(300ms);
    // d arrives only 0.3 s after the flush that carried c, so it waits for the explicit flush.
    forwarder->forward(d);
    EXPECT_EQ(read_file(live), line_of(a) + line_of(b) + line_of(c));
    forwarder->flush();
    EXPECT_EQ(read_file(live), line_of(a) + line_of(b) + line_of(c) + line_of(d));
}

TEST_F(NdjsonTest, FileLeftMidLineIsEndedFirst) {
    // Eight bytes with no newline, leaving the file ending mid-line.
    write_file(live, "{\"torn\":");
    auto forwarder = open();
    const Event event = event_with_line_size(300);
    forwarder->forward(event);
    forwarder->flush();
    EXPECT_EQ(read_file(live), "{\"torn\":\n" + line_of(event));
    // The size is the 8 torn bytes, plus the 1 newline added to end them, plus the 300-byte line.
    EXPECT_EQ(forwarder->current_size(), 8u + 1u + 300u);
}

TEST_F(NdjsonTest, UnopenablePathsFailConstruction) {
    // A regular file stands where a directory is needed, so creating plain/sub fails.
    write_file(dir.path() / "plain", "a file, not a directory\n");
    config.path = (dir.path() / "plain" / "sub" / "events.ndjson").string();
    try {
        open();
        ADD_FAILURE() << "opened under a file";
    } catch (const std::exception& e) {
        // The message a log line shows names the system's reason, once.
        EXPECT_THAT(std::string(e.what()), testing::StartsWith("creating " + (dir.path() / "plain" / "sub").string() + ": "));
        // error_chain must add nothing to what(), so the system's reason appears only once.
        EXPECT_EQ(error_chain(e), e.what());
    }

    fs::create_directories(dir.path() / "taken");
    // An existing directory is given as the file path. Its parent already exists, so only opening
    // it as a file fails.
    config.path = (dir.path() / "taken").string();
    try {
        open();
        ADD_FAILURE() << "opened a directory";
    } catch (const std::exception& e) {
        // system_text gives the expected system wording for this platform, from either the
        // is_a_directory error or kWinAccessDenied.
        EXPECT_EQ(error_chain(e),
                  "opening " + config.path + ": " + system_text(std::errc::is_a_directory, kWinAccessDenied));
    }
}

}  // namespace
}  // namespace tw
