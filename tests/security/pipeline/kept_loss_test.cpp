// The count of lost events kept beside the store between two runs: what
// the file says comes back as it was written, and a file that says
// something else is refused with the line at fault. The file and its
// reserve are only ever written as regular files of a single name: a link
// or a second name planted in their place is never written through, and a
// file that cannot be read becomes a loss of unknown count, set aside.
#include "security/pipeline/kept_loss.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security/pipeline/pipeline_fixture.hpp"
#include "storage/store_location.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// A symbolic link at `link` to `target`; false where the system does not
// let the test make one.
bool plant_symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_symlink(target, link, ec);
    return !ec;
}

TEST(KeptLoss, ReadsBackWhatWasKept) {
    LostEvents counted;
    counted.add(make_test_event(Category::Auth, "auth.failure", "a", kTestNow - 1h));
    counted.add(make_test_event(Category::Auth, "auth.failure", "b", kTestNow));
    counted.error = "disk I/O error\nat line two";
    LostEvents span;
    span.add_unrecorded(kTestNow - 10min, kTestNow - 5min);
    LostEvents both = counted;
    both.merge(span);
    LostEvents unknown;
    unknown.add_uncounted("reading the count of lost events in x.lost: it is a directory\nsecond line");

    for (const LostEvents& lost : {counted, span, both, unknown}) {
        SCOPED_TRACE(kept_loss_text(lost));
        const LostEvents back = parse_kept_loss(kept_loss_text(lost));
        EXPECT_EQ(back.count, lost.count);
        EXPECT_EQ(back.first, lost.first);
        EXPECT_EQ(back.last, lost.last);
        EXPECT_EQ(back.unrecorded_from, lost.unrecorded_from);
        EXPECT_EQ(back.unrecorded_until, lost.unrecorded_until);
        EXPECT_EQ(back.error, lost.error.empty() ? "" : "disk I/O error at line two");
        EXPECT_EQ(back.uncounted, lost.uncounted.empty() ? "" : "reading the count of lost events in x.lost: it is a "
                                                                  "directory second line");
    }
    EXPECT_EQ(kept_loss_text(counted), "lost_events=2\nfirst_lost=2026-03-05T09:00:00Z\nlast_lost=2026-03-05T10:00:00Z\n"
                                       "error=disk I/O error at line two\n");
}

// Whatever the loss, its text reads back as the same loss and writes back
// to the same text: times at either end of the representable range, and
// texts cut to fit the reserve between two characters, never inside one.
TEST(KeptLoss, WhatIsWrittenReadsBackAsItWas) {
    using std::chrono::nanoseconds;
    const UtcTime earliest = UtcTime::min(), latest = UtcTime::max();
    const UtcTime before_1970 = UtcTime(nanoseconds(-1));
    // Texts a little longer than what is kept of a field (1,024 bytes),
    // with a character of two, three or four bytes across the cut.
    auto across_the_cut = [](std::string_view character) {
        return std::string(1023, 'x') + std::string(character) + " and more";
    };
    struct Case {
        const char* name;
        UtcTime first, last;
        std::string text;
    };
    const Case cases[] = {
        {"earliest time", earliest, earliest + 1h, "disk I/O error"},
        {"latest time", latest - 1h, latest, "disk I/O error"},
        {"the whole range", earliest, latest, "x"},
        {"just before 1970", before_1970, before_1970, "x"},
        {"two-byte character across the cut", kTestNow, kTestNow, across_the_cut("\u00e9")},
        {"three-byte character across the cut", kTestNow, kTestNow, across_the_cut("\u20ac")},
        {"four-byte character across the cut", kTestNow, kTestNow, across_the_cut("\U0001F600")},
        {"bytes that are no UTF-8", kTestNow, kTestNow, std::string(2000, '\x80')},
        {"line breaks", kTestNow, kTestNow, "one\ntwo\r\nthree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LostEvents lost;
        lost.count = 3;
        lost.first = c.first;
        lost.last = c.last;
        lost.add_unrecorded(c.first, c.last);
        lost.add_uncounted(c.text);
        lost.error = c.text;
        const std::string text = kept_loss_text(lost);
        LostEvents back;
        ASSERT_NO_THROW(back = parse_kept_loss(text)) << text;
        EXPECT_EQ(kept_loss_text(back), text);
        EXPECT_EQ(back.count, 3u);
        EXPECT_EQ(back.first, c.first);
        EXPECT_EQ(back.last, c.last);
        EXPECT_EQ(back.unrecorded_from, c.first);
        EXPECT_EQ(back.unrecorded_until, c.last);
        EXPECT_FALSE(back.error.empty());
        EXPECT_LE(back.error.size(), 1024u);
        EXPECT_EQ(back.error, back.uncounted);
        if (is_valid_utf8(c.text)) EXPECT_TRUE(is_valid_utf8(back.error)) << back.error.substr(1020);
        if (c.text.find_first_of("\r\n") == std::string::npos) EXPECT_TRUE(c.text.starts_with(back.error));
    }
}

TEST(KeptLoss, RefusesWhatIsNotAKeptLoss) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"lost_events=3\n", "lost_events without first_lost and last_lost"},
        {"lost_events=-3\nfirst_lost=2026-03-05T09:00:00Z\nlast_lost=2026-03-05T09:00:00Z\n",
         "lost_events is not a count: -3"},
        {"lost_events=99999999999999999999\n", "lost_events is not a count: 99999999999999999999"},
        {"first_lost=yesterday\n", "first_lost is not a time: yesterday"},
        {"not_recorded_from=2026-03-05T09:00:00Z\n", "not_recorded_from and not_recorded_until must come together"},
        {"error=x\nsomething\n", "line 2 is not name=value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_kept_loss(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(error_chain(e), c.error);
        }
    }
    // Names it does not know are skipped; an empty file is no loss.
    EXPECT_TRUE(parse_kept_loss("written_by=a later version\n\n").empty());
    EXPECT_THROW(parse_kept_loss(std::string(20'000, 'x')), Error);
}

// The file beside a store, its reserve and another file an intruder would
// have the agent write.
class KeptLossFiles : public testing::Test {
protected:
    KeptLossFiles() {
        lost_.add(make_test_event(Category::Auth, "auth.failure", "a", kTestNow));
        lost_.error = "database or disk is full";
        write_file(other_, precious_);
    }

    TempDir dir_;
    std::filesystem::path file_ = kept_loss_path(dir_.path() / "brennock.db");
    std::filesystem::path reserve_ = kept_loss_reserve_path(file_);
    std::filesystem::path other_ = dir_.path() / "other";
    // Larger than a kept text, as a reserve is.
    const std::string precious_ = std::string(kKeptLossRoom, 'p');
    LostEvents lost_;
};

// The reserve is held from the start: what is put at its name later (a
// link, a second name of some file) is never written through, and the
// loss goes to a file of its own; the other file keeps its content. A
// second name given to the held reserve itself keeps it from being
// written too. (Windows lets no other program rename or replace the held
// reserve at all: that is shown where the system allows it.)
TEST_F(KeptLossFiles, WhatIsPutAtTheHeldReservesNameIsNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<bool()> plant;
    };
    const std::filesystem::path second = dir_.path() / "second name";
    const Case cases[] = {
        {"hard link put in its place",
         [&] {
             std::error_code ec;
             std::filesystem::remove(reserve_, ec);
             if (ec) return false;
             std::filesystem::create_hard_link(other_, reserve_);
             return true;
         }},
        {"symbolic link put in its place",
         [&] {
             std::error_code ec;
             std::filesystem::remove(reserve_, ec);
             return !ec && plant_symlink(other_, reserve_);
         }},
        {"a second name of the reserve",
         [&] {
             std::error_code ec;
             std::filesystem::create_hard_link(reserve_, second, ec);
             return !ec;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(reserve_);
        std::filesystem::remove(file_);
        std::filesystem::remove(second);
        const std::shared_ptr<LossReserve> held = reserve_room_for_loss(file_);
        ASSERT_TRUE(held);
        if (!c.plant()) continue;
        LogCapture log;
        keep_loss(file_, lost_, held.get());
        EXPECT_TRUE(read_file(other_) == precious_) << "the other file was written";
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(reserve_)));
        const std::optional<LostEvents> kept = read_kept_loss(file_);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->count, 1u);
        EXPECT_EQ(log.count("WARN the room set aside for the count of lost events is not used"), 1u);
    }

    // A reserve left as it was is what becomes the file.
    std::filesystem::remove(reserve_);
    const std::shared_ptr<LossReserve> held = reserve_room_for_loss(file_);
    keep_loss(file_, lost_, held.get());
    EXPECT_FALSE(std::filesystem::exists(reserve_));
    EXPECT_EQ(read_kept_loss(file_)->count, 1u);
}

// At every start the reserve is made sure of: whatever stands in its
// place and cannot serve (a link, a second name of another file, a folder,
// a file of another size, or one whose blocks are not allocated) is set
// aside under a name of its own, untouched, and a usable reserve is made.
// What was set aside earlier is never replaced.
TEST_F(KeptLossFiles, WhatCannotServeAsTheReserveIsSetAsideAtEveryStart) {
    struct Case {
        const char* name;
        std::function<bool()> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"hard link", [&] { std::filesystem::create_hard_link(other_, reserve_); return true; }, "links"},
        {"symbolic link", [&] { return plant_symlink(other_, reserve_); }, "link"},
        {"folder", [&] { return std::filesystem::create_directory(reserve_); }, "not a regular file"},
        {"a file of another size", [&] { write_file(reserve_, std::string(100, '\0')); return true; }, "holds 100 bytes"},
        {"a file far larger, its blocks not allocated",
         [&] {
             write_file(reserve_, "");
             std::filesystem::resize_file(reserve_, std::uintmax_t(20) << 30);
             return true;
         },
         "bytes"},
    };
    const std::filesystem::path aside = reserve_.string() + ".unusable";
    int set_aside = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.plant()) continue;
        LogCapture log;
        reserve_room_for_loss(file_);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(reserve_)));
        EXPECT_EQ(std::filesystem::hard_link_count(reserve_), 1u);
        EXPECT_EQ(std::filesystem::file_size(reserve_), kKeptLossRoom);
        std::filesystem::path moved = aside;
        if (set_aside > 0) moved += "." + std::to_string(set_aside);
        ++set_aside;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(moved))) << moved;
        EXPECT_TRUE(read_file(other_) == precious_) << "the other file was written";
        EXPECT_EQ(log.count("WARN what stood as the room for the count of lost events cannot serve; it is set aside"),
                  1u);
        EXPECT_GE(log.count(c.reason), 1u);

        // Once usable it stays as it is.
        reserve_room_for_loss(file_);
        EXPECT_EQ(log.count("set aside"), 1u);
        std::filesystem::remove(reserve_);
    }
}

// A kept count that is not a regular file of a single name, or does not
// read as one, is a loss of unknown count with the reason. Set aside once
// reported, it is read no more; a link is moved, never followed.
TEST_F(KeptLossFiles, AFileThatCannotBeReadIsAnUnknownLossAndSetAside) {
    struct Case {
        const char* name;
        std::function<bool()> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"not a count", [&] { write_file(file_, "lost_events=many\n"); return true; }, "lost_events is not a count"},
        {"hard link", [&] { std::filesystem::create_hard_link(other_, file_); return true; }, "links"},
        {"symbolic link", [&] { return plant_symlink(other_, file_); }, "link"},
        {"folder", [&] { return std::filesystem::create_directory(file_); }, "not a regular file"},
    };
    const auto aside = unreadable_loss_path(file_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(file_);
        std::filesystem::remove_all(aside);
        if (!c.plant()) continue;
        LogCapture log;
        LostEvents lost;
        const KeptLossFile found = take_kept_loss(file_, lost);
        EXPECT_EQ(found, KeptLossFile::Unreadable);
        EXPECT_THAT(lost.uncounted, HasSubstr("reading the count of lost events in " + file_.string() + ": "));
        EXPECT_THAT(lost.uncounted, HasSubstr(c.reason));
        EXPECT_EQ(log.count("ERROR events were lost at the last stop, but how many cannot be read"), 1u);

        forget_kept_loss(file_, found);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file_)));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(aside)));
        EXPECT_TRUE(read_file(other_) == precious_) << "the other file was written";
        LostEvents again;
        EXPECT_EQ(take_kept_loss(file_, again), KeptLossFile::None);
        EXPECT_TRUE(again.empty());
    }
}

// A stop that cannot record keeps its loss in place of an unreadable file,
// which is set aside first; the unknown count travels in the new file.
TEST_F(KeptLossFiles, AStopKeepsTheUnknownCountInPlaceOfAnUnreadableFile) {
    write_file(file_, "garbage");
    LostEvents lost = lost_;
    const KeptLossFile found = take_kept_loss(file_, lost);
    ASSERT_EQ(found, KeptLossFile::Unreadable);
    LogCapture log;
    keep_loss_for_next_start(file_, lost, found);
    EXPECT_EQ(read_file(unreadable_loss_path(file_)), "garbage");
    const std::optional<LostEvents> kept = read_kept_loss(file_);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->count, 1u);
    EXPECT_THAT(kept->uncounted, HasSubstr("line 1 is not name=value"));
    EXPECT_EQ(log.count("INFO the count of lost events is kept for the next start"), 1u);

    // Read back, the known count and the unknown one are one loss.
    LostEvents next;
    EXPECT_EQ(take_kept_loss(file_, next), KeptLossFile::Readable);
    EXPECT_THAT(events_lost_event(next, kTestNow).message,
                testing::StartsWith("1 event could not be stored and was lost (event times 2026-03-05 10:00:00 to "
                                    "2026-03-05 10:00:00 UTC); an unknown number of events were lost (reading the "
                                    "count of lost events in "));
}

}  // namespace
}  // namespace tw
