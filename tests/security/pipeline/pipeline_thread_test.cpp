/*
 * Tests the security pipeline's worker side: the rule that moves held messages into the store, the
 * start event that describes the previous run, and the loop that drains the channel, writes
 * heartbeats and stops. Hold-rule cases fill the pipeline's held queue directly, call
 * release_held_messages, and read back which entries reached the events and state tables.
 * Start-event cases feed build_agent_started_event the stored last-alive and clean-stop texts.
 * Loop tests drive PipelineLoopTest's stepped clock between iterate calls; iterate returns false
 * once the loop should end, and stop does the final writes and flush.
 */
#include "security/pipeline/pipeline_thread.hpp"

#include <gtest/gtest.h>

#include "security/pipeline/agent_started_event.hpp"
#include "security/pipeline/hold_queue.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "security/pipeline/pipeline_loop_fixture.hpp"
#include "storage/agent_state.hpp"

namespace tw {
namespace {

// ---- the hold rule ----

struct HoldEntry {
    // The offset is added to kTestNow to give the event time, so a positive value is an event from
    // the future.
    std::optional<std::chrono::seconds> event_ts;  // relative to now; none: a state value
    // Subtracted from the monotonic now to give the arrival time, so a value of 10s means the
    // entry has already waited ten seconds.
    std::chrono::seconds waited;                   // since arrival
};

struct HoldCase {
    const char* name;
    std::uint64_t hold_seconds;
    bool flush_all;
    // Entries are kept in this order in held, and that order decides whether a state value may
    // leave.
    std::vector<HoldEntry> entries;  // in arrival order
    // Indices of the entries expected in the store, sorted ascending so they compare with the
    // sorted list read back.
    std::vector<std::size_t> leaving;
};

class HoldRule : public PipelineTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HoldRule, ReleasesWhatIsOldEnough) {
    const auto& c = GetParam();
    config_.security.hold_seconds = c.hold_seconds;
    auto p = make_pipeline();
    const MonoTime now = clock_->monotonic();
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const auto& entry = c.entries[i];
        // Arrival lies in the past by the entry's wait, so no clock advance is needed to test the
        // wait limit.
        const MonoTime arrival = now - entry.waited;
        if (entry.event_ts)
            p->held.push_back({arrival, make_test_event(Category::Auth, "a", std::to_string(i), kTestNow + *entry.event_ts)});
        else
            p->held.push_back({arrival, SetState{"k", std::to_string(i)}});
    }
    // With flush_all set, every entry leaves whatever its age, as the FlushAll case shows.
    release_held_messages(*p, c.flush_all);

    std::vector<std::size_t> left;
    // Each entry's index is its event message or state value, so rows from both tables merge into
    // one list of indices.
    for (const auto& m : column("SELECT message FROM events ORDER BY id")) left.push_back(std::stoul(m));
    for (const auto& v : column("SELECT value FROM state WHERE key = 'k'")) left.push_back(std::stoul(v));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.leaving);
    // What did not leave must still be held, so nothing is dropped silently.
    EXPECT_EQ(p->held.size(), c.entries.size() - c.leaving.size());
}

// With a two-second hold, DefaultHold releases entry 2 (3 s old) and entry 3 (2 s old), while
// entries 0 and 1 (0 s and 1 s old) stay. Events therefore leave by their time, not by arrival. A
// future event leaves once it has waited 10 s, so a wait of 9 s keeps it. With a hold of
// UINT64_MAX no hold applies: the 0 s event leaves and the +1 s one stays.
INSTANTIATE_TEST_SUITE_P(
    Holds, HoldRule,
    ::testing::Values(
        HoldCase{"NoHold", 0, false, {{0s, 0s}, {-5s, 0s}, {20s, 0s}}, {0, 1}},
        HoldCase{"DefaultHold", 2, false, {{0s, 0s}, {-1s, 0s}, {-3s, 0s}, {-2s, 1s}}, {2, 3}},
        HoldCase{"FutureEventWaitsTenSeconds", 2, false, {{20s, 9s}, {20s, 10s}}, {1}},
        // A state value never leaves before an earlier message that stays.
        HoldCase{"StateWaitsForEarlierEvent", 2, false, {{20s, 9s}, {std::nullopt, 9s}}, {}},
        HoldCase{"StateLeavesWithIt", 2, false, {{20s, 10s}, {std::nullopt, 9s}}, {0, 1}},
        HoldCase{"LaterEventMayLeaveFirst", 2, false, {{0s, 0s}, {-10s, 0s}, {std::nullopt, 0s}}, {1}},
        // Behind an event that stays, events leave by their time or their
        // wait, and state values stay.
        HoldCase{"EventsBehindAStayingOneLeaveByTime", 2, false,
                 {{20s, 0s}, {-5s, 0s}, {std::nullopt, 0s}, {-3s, 0s}, {20s, 0s}, {-2s, 0s}}, {1, 3, 5}},
        HoldCase{"EventsBehindAStayingOneLeaveByWaiting", 2, false,
                 {{20s, 0s}, {20s, 10s}, {20s, 12s}, {std::nullopt, 12s}, {20s, 9s}}, {1, 2}},
        HoldCase{"StatesLeaveWithTheFrontThatLeaves", 2, false,
                 {{-5s, 0s}, {std::nullopt, 0s}, {-4s, 0s}, {20s, 0s}, {std::nullopt, 0s}, {-5s, 0s}},
                 {0, 1, 2, 5}},
        HoldCase{"FlushAll", 2, true, {{20s, 0s}, {std::nullopt, 0s}, {0s, 0s}}, {0, 1, 2}},
        // Too long for a signed millisecond count: counts as no hold.
        HoldCase{"HugeHoldCountsAsZero", UINT64_MAX, false, {{0s, 0s}, {1s, 0s}}, {0}},
        HoldCase{"CenturiesHoldStillEndsAfterTenSeconds", 10'000'000'000, false, {{-5s, 0s}, {-5s, 10s}}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the start event ----

struct StartCase {
    const char* name;
    std::optional<std::string> last_alive;
    std::optional<std::string> clean_stop;
    Severity severity;
    nlohmann::json details;
    std::string message;
};

class AgentStarted : public ::testing::TestWithParam<StartCase> {};

// Every start event has the same action, category, outcome and time. Only severity, details and
// message depend on the previous run's marks.
TEST_P(AgentStarted, ReportsThePreviousRun) {
    const auto& c = GetParam();
    // 2026-03-05T10:00:00Z
    const Event e = build_agent_started_event(c.last_alive, c.clean_stop, kTestNow);
    EXPECT_EQ(e.action, "agent.started");
    EXPECT_EQ(e.category, Category::Agent);
    EXPECT_EQ(e.outcome, Outcome::Success);
    EXPECT_EQ(e.ts, kTestNow);
    EXPECT_EQ(e.severity, c.severity);
    EXPECT_EQ(e.details, c.details);
    EXPECT_EQ(e.message, c.message);
}

// The message expected when no offline notice applies.
const std::string kPlain = "ServerBrennock 0.1.7 started";

// Details expected when a readable last-alive exists. The previous time comes back normalised to
// UTC with a +00:00 offset.
nlohmann::json start_details(std::string previous, std::int64_t offline, bool clean) {
    return {{"version", "0.1.7"},
            {"previous_last_alive", previous},
            {"offline_seconds", offline},
            {"clean_shutdown", clean}};
}

// Killed700sAgo has an empty clean-stop mark, so 700 s offline is over the limit and gives Medium
// with "~11 min". Exactly 600 s stays Info. A stop mark earlier than last-alive counts as unclean.
// A last-alive after now gives 0 s. An unreadable last-alive yields only the version. A span too
// long for the count is capped at 9'223'372'036 s, which is 153722867 min.
INSTANTIATE_TEST_SUITE_P(
    Runs, AgentStarted,
    ::testing::Values(
        StartCase{"FreshDatabase", std::nullopt, std::nullopt, Severity::Info, {{"version", "0.1.7"}}, kPlain},
        StartCase{"CleanStop", "2026-03-05T08:00:00+00:00", "2026-03-05T08:00:01.5+00:00", Severity::Info,
                  start_details("2026-03-05T08:00:00+00:00", 7200, true), kPlain},
        StartCase{"Killed700sAgo", "2026-03-05T09:48:20+00:00", "", Severity::Medium,
                  start_details("2026-03-05T09:48:20+00:00", 700, false),
                  "ServerBrennock started after being offline ~11 min without a clean shutdown (killed, crashed, "
                  "or host lost power) \u2014 activity in that window was only partially recorded"},
        StartCase{"KilledExactly600sAgo", "2026-03-05T09:50:00+00:00", "", Severity::Info,
                  start_details("2026-03-05T09:50:00+00:00", 600, false), kPlain},
        StartCase{"StopBeforeLastAlive", "2026-03-05T09:00:00Z", "2026-03-05T08:00:00Z", Severity::Medium,
                  start_details("2026-03-05T09:00:00+00:00", 3600, false),
                  "ServerBrennock started after being offline ~60 min without a clean shutdown (killed, crashed, "
                  "or host lost power) \u2014 activity in that window was only partially recorded"},
        StartCase{"ClockSetBack", "2026-03-05T11:00:00+00:00", "", Severity::Info,
                  start_details("2026-03-05T11:00:00+00:00", 0, false), kPlain},
        StartCase{"OtherOffsetComesBackInUtc", "2026-03-05T11:59:59.250+02:00", std::nullopt, Severity::Info,
                  start_details("2026-03-05T09:59:59.250+00:00", 0, false), kPlain},
        StartCase{"UnreadableLastAlive", "yesterday", std::nullopt, Severity::Info, {{"version", "0.1.7"}}, kPlain},
        StartCase{"CenturiesOffline", "1700-01-01T00:00:00Z", std::nullopt, Severity::Medium,
                  start_details("1700-01-01T00:00:00+00:00", 9'223'372'036, false),
                  "ServerBrennock started after being offline ~153722867 min without a clean shutdown (killed, "
                  "crashed, or host lost power) \u2014 activity in that window was only partially recorded"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the loop ----

TEST_F(PipelineLoopTest, StartsWithTheStartEventAndAnEmptyStopMark) {
    // Starting writes and forwards the start event and sets the clean-stop mark to empty. A kill
    // before stop therefore leaves it empty.
    EXPECT_EQ(column("SELECT action FROM events"), std::vector<std::string>{"agent.started"});
    EXPECT_EQ(state(kStateCleanStop), "");
    EXPECT_EQ(forwarder_->forwarded.size(), 1u);
}

TEST_F(PipelineLoopTest, HoldsEventsUntilTheyAreOldEnoughThenStoresThemInTimeOrder) {
    // "later" arrives first, so the stored order below shows that events are sorted by time and
    // not by arrival.
    send(make_test_event(Category::Auth, "a", "later", kTestNow));
    send(make_test_event(Category::Auth, "a", "earlier", kTestNow - 1s));
    ASSERT_TRUE(loop_->iterate());
    // The single row is the start event.
    EXPECT_EQ(count("events"), 1);  // both still held
    EXPECT_EQ(pipeline_->held.size(), 2u);

    clock_->advance(1500ms);  // "earlier" is now 2.5 s old, "later" 1.5 s
    ASSERT_TRUE(loop_->iterate());
    // "id > 1" skips the start event.
    EXPECT_EQ(column("SELECT message FROM events WHERE id > 1"), std::vector<std::string>{"earlier"});

    // "later" is now 2.1 s old and leaves after "earlier".
    clock_->advance(600ms);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(column("SELECT message FROM events WHERE id > 1 ORDER BY id"),
              (std::vector<std::string>{"earlier", "later"}));
    EXPECT_TRUE(chain_links_intact());
}

TEST_F(PipelineLoopTest, BurstLargerThanOneBatchTakesSeveralIterations) {
    // Each event is an hour old, so none is held back. Only the batch size limits how many are
    // stored.
    for (int i = 0; i < 25'000; ++i)
        send(make_test_event(Category::Auth, "a", std::to_string(i), kTestNow - 1h + std::chrono::milliseconds(i)));
    ASSERT_TRUE(loop_->iterate());
    // One iteration stores at most 20,000 messages; the other 5,000 wait for the next.
    EXPECT_EQ(count("events"), 1 + 20'000);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(count("events"), 1 + 25'000);
    EXPECT_EQ(column("SELECT message FROM events ORDER BY id DESC LIMIT 1"), std::vector<std::string>{"24999"});
    EXPECT_TRUE(chain_links_intact());
}

TEST_F(PipelineLoopTest, HeartbeatEveryMinute) {
    ASSERT_TRUE(loop_->iterate());  // the monotonic clock is long past 120 s: at once
    const auto first = state(kStateLastAlive);
    EXPECT_EQ(first, "2026-03-05T10:00:00+00:00");
    // 59 s after the first heartbeat no new one is written.
    clock_->advance(59s);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(state(kStateLastAlive), first);
    // A full 60 s since the last heartbeat writes the next one.
    clock_->advance(1s);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(state(kStateLastAlive), "2026-03-05T10:01:00+00:00");
}

TEST_F(PipelineLoopTest, RightAfterBootTheFirstHeartbeatWaitsAMinute) {
    // The monotonic clock reads 30 s, so no heartbeat is due at the first iteration.
    clock_->set_monotonic(MonoTime(30s));
    start();
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(state(kStateLastAlive), std::nullopt);
    clock_->advance(60s);
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(state(kStateLastAlive), "2026-03-05T10:01:00+00:00");
}

TEST_F(PipelineLoopTest, ClosedChannelStopsCleanly) {
    LogCapture log;
    send(make_test_event(Category::Auth, "a", "held", kTestNow));
    ASSERT_TRUE(loop_->iterate());
    // Dropping the sender closes the channel, so the next iterate ends the loop.
    channel_.sender.release();
    EXPECT_FALSE(loop_->iterate());
    // stop writes the event still held, sets the clean-stop mark to now, flushes the forwarder
    // once and logs the stop.
    loop_->stop();

    EXPECT_EQ(count("events"), 2);  // the held event was written at stop
    EXPECT_EQ(state(kStateCleanStop), "2026-03-05T10:00:00+00:00");
    EXPECT_EQ(forwarder_->flushes, 1);
    EXPECT_EQ(log.count("security pipeline stopped"), 1u);
    EXPECT_EQ(log.count("collectors did not stop"), 0u);
}

TEST_F(PipelineLoopTest, SendersThatDoNotStopAreLeftAfterFifteenSeconds) {
    LogCapture log;
    // Once running_ is stopped the loop drains: the event 5 s in the future is stored at once
    // instead of being held.
    running_.stop();
    send(make_test_event(Category::Auth, "a", "new", kTestNow + 5s));
    ASSERT_TRUE(loop_->iterate());
    EXPECT_EQ(count("events"), 2);  // draining writes at once
    clock_->advance(15s);
    // At exactly 15 s of draining the loop still runs. One millisecond more makes iterate return
    // false and log the warning.
    ASSERT_TRUE(loop_->iterate());
    clock_->advance(1ms);
    EXPECT_FALSE(loop_->iterate());
    EXPECT_EQ(log.count("collectors did not stop within 15s; flushing and exiting"), 1u);
    loop_->stop();
    EXPECT_EQ(forwarder_->flushes, 1);
}

// Two runs on one database: a clean stop is recognised, a run that ended
// without its stop steps is reported as offline.
TEST_F(PipelineLoopTest, OfflineNoticeAcrossRuns) {
    // The heartbeat sets last-alive to the start time, which the second run measures its offline
    // time from.
    ASSERT_TRUE(loop_->iterate());  // heartbeat at 10:00:00
    channel_.sender.release();
    EXPECT_FALSE(loop_->iterate());
    loop_->stop();

    // Second run, 20 minutes later, in its own thread; it is killed (no
    // stop steps) after its heartbeat.
    clock_->advance(20min);
    {
        auto channel = make_event_channel();
        auto p = make_pipeline();
        // The second pipeline opens the same database and reads the marks left by the first run.
        PipelineLoop second(channel.receiver, *p, running_, kSteppedTimings);
        second.start();
        // Its start event is written and its heartbeat, 20 min on, updates last-alive. No stop
        // follows, so its clean-stop mark stays empty.
        ASSERT_TRUE(second.iterate());
    }
    // Row 2 is the second start event: the first run stopped cleanly, and 1200 s separate its
    // heartbeat from this start.
    EXPECT_EQ(column("SELECT details FROM events WHERE id = 2"),
              std::vector<std::string>{R"({"clean_shutdown":true,"offline_seconds":1200,)"
                                       R"("previous_last_alive":"2026-03-05T10:00:00+00:00","version":"0.1.7"})"});

    // The third run measures from the second run's heartbeat, 900 s ago. That is over 600 s with
    // no clean stop, so a Medium notice of "~15 min" is expected.
    clock_->advance(15min);
    auto channel = make_event_channel();
    auto third = make_pipeline();
    NamedThread thread = start_pipeline_thread(std::move(channel.receiver), std::move(third), running_,
                                               kSteppedTimings);
    // Closing the channel lets the thread finish its loop and run stop, so join returns after the
    // clean-stop mark is written.
    channel.sender.release();
    thread.join();

    EXPECT_EQ(column("SELECT severity || ' ' || message FROM events WHERE id = 3"),
              std::vector<std::string>{"2 ServerBrennock started after being offline ~15 min without a clean "
                                       "shutdown (killed, crashed, or host lost power) \u2014 activity in that window "
                                       "was only partially recorded"});
    EXPECT_EQ(state(kStateCleanStop), "2026-03-05T10:35:00+00:00");
    EXPECT_TRUE(chain_links_intact());
}

}  // namespace
}  // namespace tw
