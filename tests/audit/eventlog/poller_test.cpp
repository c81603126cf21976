#include "audit/eventlog/poller.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audit/eventlog/channels.hpp"
#include "audit/eventlog/event_records.hpp"
#include "fake_tools.hpp"
#include "log_capture.hpp"
#include "platform/tools/windows_tools.hpp"
#include "security/pipeline/pipeline_fixture.hpp"
#include "system_expectations.hpp"

namespace tw {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr std::uint32_t kAgentPid = 4242;
const std::string kSessionManager = "Microsoft-Windows-TerminalServices-LocalSessionManager/Operational";

// A service installation whose event's target is "svc{record_id}" (or,
// with another event id, a record no mapping uses).
std::string numbered_service_record(std::uint64_t record_id, std::uint32_t event_id = 7045) {
    return event_record({.provider = "Service Control Manager", .event_id = event_id, .record_id = record_id,
                         .channel = "System"},
                        event_data({{"ServiceName", "svc" + std::to_string(record_id)}}));
}

// The same record with "{record_id}" in place of its number, for generated
// backlogs.
std::string service_template(std::uint32_t event_id = 7045) {
    std::string r = numbered_service_record(987654321, event_id);
    for (std::size_t at; (at = r.find("987654321")) != std::string::npos;) r.replace(at, 9, "{record_id}");
    return r;
}

ChannelSubscription subscription(const std::string& channel, std::uint64_t position) {
    for (ChannelFilter& c : eventlog_channels(false))
        if (c.channel == channel) return {c.filter, std::nullopt, c.channel, position, false};
    throw std::logic_error("no such channel");
}

class PollerTest : public testing::Test {
protected:
    // The messages sent so far: an event as its target (or action), a
    // position as "key=value".
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        PipelineMessage m;
        while (channel_.receiver.try_recv(m) == RecvStatus::Value) {
            if (const Event* e = std::get_if<Event>(&m)) out.push_back(e->target.value_or(e->action));
            else out.push_back(std::get<SetState>(m).key + "=" + std::get<SetState>(m).value);
        }
        return out;
    }

    bool poll(ChannelSubscription& s) { return poll_channel(s, kAgentPid, channel_.sender, *clock_); }

    FakeTools tools_;
    FakeEventLog log_{tools_};
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kTestNow, MonoTime(24h));
    Channel<PipelineMessage> channel_ = make_event_channel();
};

TEST_F(PollerTest, PagesOfAQueryAndTheirPositionsInOrder) {
    log_.generate("System", 600, service_template());
    log_.with_byte_order_mark(true);
    ChannelSubscription s = subscription("System", 0);
    EXPECT_TRUE(poll(s));
    EXPECT_EQ(s.last_record_id, 600u);

    const auto runs = log_.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_THAT(runs[0], ElementsAre("qe", "System", "/q:*[System[(EventID=7045 or EventID=104) and EventRecordID > 0]]",
                                     "/f:xml", "/c:250", "/e:Events", "/uni:true"));
    EXPECT_EQ(runs[1][2], "/q:*[System[(EventID=7045 or EventID=104) and EventRecordID > 250]]");
    EXPECT_EQ(runs[2][2], "/q:*[System[(EventID=7045 or EventID=104) and EventRecordID > 500]]");

    // Each page's events, then its position.
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 603u);
    EXPECT_EQ(messages[0], "svc1");
    EXPECT_EQ(messages[249], "svc250");
    EXPECT_EQ(messages[250], "winlog:System=250");
    EXPECT_EQ(messages[251], "svc251");
    EXPECT_EQ(messages[501], "winlog:System=500");
    EXPECT_EQ(messages[601], "svc600");
    EXPECT_EQ(messages[602], "winlog:System=600");

    // Nothing new: one query, nothing sent.
    log_.forget_runs();
    EXPECT_TRUE(poll(s));
    EXPECT_EQ(log_.runs().size(), 1u);
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(PollerTest, ShortPageEndsThePollAndTheEmptyFilterAsksForEveryRecord) {
    log_.generate("OpenSSH/Operational", 249, service_template(7036));
    ChannelSubscription s = subscription("OpenSSH/Operational", 0);
    EXPECT_TRUE(poll(s));
    const auto runs = log_.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0][2], "/q:*[System[EventRecordID > 0]]");
    EXPECT_EQ(s.last_record_id, 249u);
    // Records of no interest to any mapping still move the position.
    EXPECT_THAT(sent(), ElementsAre("winlog:OpenSSH/Operational=249"));
}

TEST_F(PollerTest, ABacklogIsCaughtUpTenThousandRecordsAPoll) {
    log_.generate("System", 25'000, service_template());
    ChannelSubscription s = subscription("System", 0);
    const std::pair<std::uint64_t, std::size_t> polls[] = {{10'000, 40}, {20'000, 40}, {25'000, 21}};
    for (const auto& [position, queries] : polls) {
        log_.forget_runs();
        EXPECT_TRUE(poll(s));
        EXPECT_EQ(s.last_record_id, position);
        EXPECT_EQ(log_.runs().size(), queries);
        const auto messages = sent();
        EXPECT_EQ(messages.back(), "winlog:System=" + std::to_string(position));
    }
}

TEST_F(PollerTest, PositionsOnlyMoveForward) {
    // A full page whose records are all at or below the position: one query,
    // each record mapped once, no position.
    std::string stale;
    for (int i = 0; i < 250; ++i) stale += numbered_service_record(i % 2 ? 3 : 0);
    log_.set_raw_output("System", events_output(stale));
    ChannelSubscription s = subscription("System", 10);
    EXPECT_TRUE(poll(s));
    EXPECT_EQ(log_.runs().size(), 1u);
    EXPECT_EQ(s.last_record_id, 10u);
    const auto messages = sent();
    EXPECT_EQ(messages.size(), 250u);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.starts_with("winlog"); }),
              0);
}

// A cleared (or replaced) log numbers its records from 1 again: a position
// above the channel's newest record is dropped, and the new log is read
// from its first record at once, "log cleared" record included.
TEST_F(PollerTest, ALogNumberedBelowThePositionIsReadFromItsFirstRecord) {
    struct Case {
        const char* name;
        std::uint64_t records;   // in the channel now, numbered from 1
        std::uint64_t position;  // the subscription's
        std::vector<std::string> sent;
        bool warned;
    };
    const Case cases[] = {
        {"cleared", 3, 5120, {"svc1", "svc2", "svc3", "winlog:System=3"}, true},
        {"cleared and still empty", 0, 5120, {}, true},
        {"caught up", 3, 3, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.remove("System");
        if (c.records > 0)
            log_.generate("System", c.records, service_template());
        else
            log_.set_records("System", "");
        ChannelSubscription s = subscription("System", c.position);
        LogCapture log;
        EXPECT_TRUE(poll(s));
        EXPECT_EQ(s.last_record_id, c.records);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(log.count(" WARN event log channel was cleared or replaced; reading it again from its first "
                            "record channel=System position=" + std::to_string(c.position) +
                            " newest_record_id=" + std::to_string(c.records)),
                  c.warned ? 1u : 0u)
            << testing::PrintToString(log.lines());
        // Once read, the next poll goes on from the new position, asking
        // for the newest record again only after a minute.
        log_.forget_runs();
        EXPECT_TRUE(poll(s));
        EXPECT_THAT(sent(), IsEmpty());
        EXPECT_EQ(log_.runs().size(), 1u);
        clock_->advance(kNumberingCheckInterval);
        log_.forget_runs();
        EXPECT_TRUE(poll(s));
        EXPECT_EQ(log_.runs().size(), s.last_record_id > 0 ? 2u : 1u);
        EXPECT_EQ(log.count(" WARN event log channel was cleared"), c.warned ? 1u : 0u);
    }
}

TEST_F(PollerTest, MalformedOutputKeepsWhatWasReadAndNeverStallsTheChannel) {
    const std::string good = numbered_service_record(7) + numbered_service_record(8);
    ChannelSubscription s = subscription("System", 5);
    {
        SCOPED_TRACE("cut off inside the third record: read again by the next query");
        const std::string third = numbered_service_record(9);
        log_.set_raw_output("System", "<Events>" + good + third.substr(0, third.size() / 2));
        LogCapture log;
        EXPECT_TRUE(poll(s));
        EXPECT_THAT(sent(), ElementsAre("svc7", "svc8", "winlog:System=8"));
        EXPECT_EQ(log.count("malformed"), 0u);
        EXPECT_EQ(log.count(" WARN "), 0u);
    }
    {
        SCOPED_TRACE("a broken third record: stepped over");
        std::string broken = numbered_service_record(9);
        broken.replace(broken.find("</EventData>"), 12, "</Oops>");
        log_.set_raw_output("System", "<Events>" + good + broken + numbered_service_record(10) + "</Events>");
        s.last_record_id = 5;
        LogCapture log;
        EXPECT_TRUE(poll(s));
        EXPECT_THAT(sent(), ElementsAre("svc7", "svc8", "winlog:System=9"));
        EXPECT_EQ(log.count(" DEBUG malformed event XML; keeping events parsed so far error=closing tag </Oops>"), 1u);
        EXPECT_EQ(log.count(" WARN skipping an unreadable event log record channel=System record_id=9 error="), 1u);
    }
    {
        SCOPED_TRACE("a lone surrogate in the tool's output is read as U+FFFD");
        std::string odd = numbered_service_record(11);
        odd.replace(odd.find("svc11"), 5, "svc\xFF" "11");  // the stand-in writes this byte as a lone surrogate
        log_.set_raw_output("System", "<Events>" + odd + "</Events>");
        s.last_record_id = 10;
        EXPECT_TRUE(poll(s));
        EXPECT_THAT(sent(), ElementsAre("svc\uFFFD" "11", "winlog:System=11"));
    }
}

TEST_F(PollerTest, UnreadableChannelsWaitAndAreReportedOnce) {
    const std::string denied = "event log channel unavailable: access denied \u2014 run the agent as LocalSystem / an administrator";
    struct Case {
        std::string channel;
        std::function<void()> arrange;
        std::chrono::seconds wait;
        std::string line;  // the one report
    };
    const Case cases[] = {
        {"Security", [&] { log_.fail("Security", 5); }, 300s, " WARN " + denied + " channel=Security"},
        {"OpenSSH/Operational", [] {}, 600s, " DEBUG channel not present on this host channel=OpenSSH/Operational"},
        {"System", [] {}, 600s, " WARN event log channel unavailable: channel not present on this host channel=System"},
        {"Application", [&] { log_.fail("Application", 2, "  Failed to read.\n"); }, 60s,
         " WARN event log channel unavailable: Failed to read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        c.arrange();
        ChannelSubscription s = subscription(c.channel, 42);
        LogCapture log;
        EXPECT_TRUE(poll(s));
        EXPECT_EQ(s.retry_at, clock_->monotonic() + c.wait);
        EXPECT_TRUE(s.unavailable_warned);
        // Later failures are silent but wait again.
        clock_->advance(c.wait);
        EXPECT_TRUE(poll(s));
        EXPECT_EQ(s.retry_at, clock_->monotonic() + c.wait);
        EXPECT_EQ(log.count(c.line), 1u) << testing::PrintToString(log.lines());
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(s.last_record_id, 42u);
        EXPECT_THAT(sent(), IsEmpty());

        // Readable again: reported once, and read from the old position.
        log_.generate(c.channel, 43, service_template());
        EXPECT_TRUE(poll(s));
        EXPECT_FALSE(s.unavailable_warned);
        EXPECT_EQ(log.count(" INFO event log channel is readable again channel=" + c.channel), 1u);
        EXPECT_EQ(s.last_record_id, 43u);
        EXPECT_THAT(sent(), ElementsAre("svc43", "winlog:" + c.channel + "=43"));
        log_.remove(c.channel);
    }
}

TEST_F(PollerTest, MissingToolIsAnOtherFailure) {
    tools_.hide("wevtutil");
    ChannelSubscription s = subscription("System", 0);
    LogCapture log;
    EXPECT_TRUE(poll(s));
    EXPECT_EQ(s.retry_at, clock_->monotonic() + 60s);
    EXPECT_EQ(log.count(" WARN event log channel unavailable: running wevtutil: " +
                        system_text(std::errc::no_such_file_or_directory, kWinFileNotFound) + " channel=System"),
              1u)
        << testing::PrintToString(log.lines());
}

// A run that never ends (the tool hangs, or something else holds its
// output open) is stopped at the time limit and counts as a failed run:
// the channel waits and is tried again, and the thread goes on.
TEST_F(PollerTest, AToolThatDoesNotAnswerIsStoppedAndTheChannelWaits) {
    tools_.add("wevtutil", {.hang_seconds = 60});
    platform::ScopedWindowsToolTimeLimit limit(1s);
    ChannelSubscription s = subscription("System", 7);
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(poll(s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 45s);
    EXPECT_EQ(s.retry_at, clock_->monotonic() + 60s);
    EXPECT_EQ(log.count(" WARN event log channel unavailable: running wevtutil: no answer within 1 s; the tool was "
                        "stopped channel=System"),
              1u)
        << testing::PrintToString(log.lines());
    EXPECT_EQ(s.last_record_id, 7u);
}

TEST_F(PollerTest, GonePipelineEndsThePollWithoutAPosition) {
    log_.generate("System", 10, service_template());
    ChannelSubscription s = subscription("System", 0);
    channel_.receiver = EventReceiver{};
    EXPECT_FALSE(poll(s));
    EXPECT_EQ(s.last_record_id, 0u);
}

TEST_F(PollerTest, ThreadPollsDueChannelsUntilStopped) {
    log_.generate("System", 3, service_template());
    log_.fail("Security", 5);
    std::vector<ChannelSubscription> subs{subscription("Security", 0), subscription("System", 0)};
    RunningFlag running;
    NamedThread t = spawn_eventlog_poller(channel_.sender, std::move(subs), 20ms, running, kAgentPid);
    auto system_runs = [&] {
        std::size_t n = 0;
        for (const auto& r : log_.runs()) n += r.at(1) == "System";
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (system_runs() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    running.stop();
    EXPECT_TRUE(t.wait_finished(std::chrono::steady_clock::now() + 30s));
    t.join();
    EXPECT_GE(system_runs(), 3u);
    // Security waits five minutes after its failure: asked once.
    std::size_t security_runs = 0;
    for (const auto& r : log_.runs()) security_runs += r.at(1) == "Security";
    EXPECT_EQ(security_runs, 1u);
    EXPECT_THAT(sent(), ElementsAre("svc1", "svc2", "svc3", "winlog:System=3"));
}

// A clock that counts how often the reader looks at it: once per waiting
// channel and pass.
class CountingClock : public FakeClock {
public:
    using FakeClock::FakeClock;
    MonoTime monotonic() const override {
        ++looks;
        return FakeClock::monotonic();
    }
    mutable std::atomic<int> looks{0};
};

// While every channel waits out a failure, the passes before the first is
// due would do nothing: the reader waits over them at once (and a stop
// still ends the wait at once).
TEST_F(PollerTest, ThreadSleepsUntilTheFirstWaitingChannelIsDue) {
    CountingClock clock(kTestNow, MonoTime(24h));
    std::vector<ChannelSubscription> subs{subscription("Security", 0), subscription("System", 0)};
    subs[0].retry_at = clock.monotonic() + 300s;
    subs[1].retry_at = clock.monotonic() + 60s;
    clock.looks = 0;
    RunningFlag running;
    std::thread reader([&] { run_eventlog_poller(subs, 10ms, running, kAgentPid, channel_.sender, clock); });
    std::this_thread::sleep_for(500ms);
    running.stop();
    reader.join();
    // One pass (a look per channel) and the wait's start: not a pass every 10 ms.
    EXPECT_LE(clock.looks.load(), 3);
    EXPECT_TRUE(log_.runs().empty());
}

TEST_F(PollerTest, ThreadEndsWhenThePipelineHasGoneAndWaitsOutHugeIntervals) {
    log_.generate("System", 3, service_template());
    {
        RunningFlag running;
        channel_.receiver = EventReceiver{};
        NamedThread t = spawn_eventlog_poller(channel_.sender, {subscription("System", 0)}, 1s, running, kAgentPid);
        EXPECT_TRUE(t.wait_finished(std::chrono::steady_clock::now() + 30s));
        t.join();
        EXPECT_TRUE(running.is_running());
    }
    {
        log_.forget_runs();
        RunningFlag running;
        NamedThread t = spawn_eventlog_poller(channel_.sender, {subscription("System", 3)}, Nanos::max(), running, kAgentPid);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (log_.runs().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(t.is_finished());  // waiting, not spinning or ended
        running.stop();
        EXPECT_TRUE(t.wait_finished(std::chrono::steady_clock::now() + 30s));
        t.join();
    }
}

}  // namespace
}  // namespace tw
