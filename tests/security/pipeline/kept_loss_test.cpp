// The count of lost events kept beside the store between two runs: what
// the file says comes back as it was written, and a file that says
// something else is refused with the line at fault.
#include "security/pipeline/kept_loss.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security/pipeline/pipeline_fixture.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(KeptLoss, ReadsBackWhatWasKept) {
    LostEvents counted;
    counted.add(make_test_event(Category::Auth, "auth.failure", "a", kTestNow - 1h));
    counted.add(make_test_event(Category::Auth, "auth.failure", "b", kTestNow));
    counted.error = "disk I/O error\nat line two";
    LostEvents span;
    span.add_unrecorded(kTestNow - 10min, kTestNow - 5min);
    LostEvents both = counted;
    both.merge(span);

    for (const LostEvents& lost : {counted, span, both}) {
        SCOPED_TRACE(kept_loss_text(lost));
        const LostEvents back = parse_kept_loss(kept_loss_text(lost));
        EXPECT_EQ(back.count, lost.count);
        EXPECT_EQ(back.first, lost.first);
        EXPECT_EQ(back.last, lost.last);
        EXPECT_EQ(back.unrecorded_from, lost.unrecorded_from);
        EXPECT_EQ(back.unrecorded_until, lost.unrecorded_until);
        EXPECT_EQ(back.error, lost.error.empty() ? "" : "disk I/O error at line two");
    }
    EXPECT_EQ(kept_loss_text(counted), "lost_events=2\nfirst_lost=2026-03-05T09:00:00Z\nlast_lost=2026-03-05T10:00:00Z\n"
                                       "error=disk I/O error at line two\n");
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

}  // namespace
}  // namespace tw
