/*
 * Tests run_agent end to end, with its parts swapped in through AgentParts: the monitoring loop,
 * the security start, the notifier builders, the shutdown deadlines and the retry wait. The parts
 * from stopping_parts return at once, so each run goes straight from start to shutdown unless a
 * test's loop holds it open. Several tests use the real security start against a store made
 * unopenable on purpose, then free the store while the loop runs. The fixture captures every log
 * line, and the tests check message order (the stop line always last) and what the store, its
 * lock-file note and the kept-loss file hold afterwards.
 */
#include "agent/agent_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <sstream>
#include <mutex>
#include <thread>

#include "agent/monitoring_start.hpp"
#include "platform/owner_only_files.hpp"
#include "incident/monitoring_loop.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "storage/event_store.hpp"
#include "core/clock.hpp"
#include "storage/agent_state.hpp"
#include "storage/store_lock.hpp"
#include "test_support.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// A gate that threads wait on until the test opens it.
struct Gate {
    // `entered` records that some thread reached wait(), and `open` lets every waiting thread go;
    // both are guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;

    void wait() {
        std::unique_lock lock(mutex);
        // The arrival is announced before blocking, so wait_entered learns of it while the thread
        // is still held.
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void wait_entered() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return entered; });
    }
    void release() {
        {
            // `open` is set under the lock, so a waiter cannot test its predicate between the
            // change and the notify and then sleep through it.
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

// A notifier with a fixed name. With a gate, each alert blocks until the gate opens, standing for
// a stuck channel; incidents are dropped.
class NamedNotifier : public Notifier {
public:
    NamedNotifier(std::string name, std::shared_ptr<Gate> gate = nullptr)
        : name_(std::move(name)), gate_(std::move(gate)) {}
    std::string_view name() const override { return name_; }
    void send_incident(const IncidentReport&) override {}
    void send_alert(const SecurityAlert&) override {
        if (gate_) gate_->wait();
    }

private:
    std::string name_;
    std::shared_ptr<Gate> gate_;
};

std::vector<std::string> names_of(const NotifierList& list) {
    std::vector<std::string> names;
    // Names come back in the list's own order, which the builder tests compare.
    for (const auto& n : list) names.emplace_back(n->name());
    return names;
}

// With security off, run_agent does not start auditing. The server name is checked in the start
// line.
Config quiet_config() {
    Config config;
    config.server.name = "web01";
    config.security.enabled = false;
    return config;
}

// Short deadlines keep tests that leave a stuck part behind from waiting out longer ones.
ShutdownTimings short_timings() {
    ShutdownTimings t;
    t.collectors_deadline = 150ms;
    t.notify_deadline = 150ms;
    return t;
}

// The loop returns at once and the security start yields no handle, so run_agent goes from start
// straight to shutdown.
AgentParts stopping_parts() {
    AgentParts parts;
    parts.timings = short_timings();
    parts.monitoring_loop = [](const Config&, const NotificationSender&, SecurityHandle*, RunningFlag) {};
    parts.start_security = [](const Config&, const std::filesystem::path&, NotificationSender,
                              RunningFlag) -> std::optional<SecurityHandle> {
        return std::nullopt;
    };
    return parts;
}

class AgentRunTest : public testing::Test {
protected:
    void SetUp() override {
        // Debug level keeps every line. The sink runs on whichever thread logs, so it takes the
        // mutex.
        log::install_for_tests(log::Filter::at_level(log::Level::Debug), [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    void TearDown() override { log::uninstall_for_tests(); }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        // A copy is returned, so callers read the lines without holding the lock.
        return lines_;
    }
    // The log lines without their time stamp.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        // Each line is cut after its first blank. The expected texts then begin with the level as
        // written, so " INFO" and " WARN" keep a blank that "ERROR" does not have.
        for (const auto& line : lines()) out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(AgentRunTest, SecurityDisabledRunsMonitoringAloneAndStopsInOrder) {
    AgentParts parts = stopping_parts();
    bool security_started = false;
    // This starts as a non-null value, so the later null check proves the loop ran and was given
    // no handle.
    SecurityHandle* lent = reinterpret_cast<SecurityHandle*>(1);
    parts.start_security = [&](const Config&, const std::filesystem::path&, NotificationSender,
                               RunningFlag) -> std::optional<SecurityHandle> {
        security_started = true;
        return std::nullopt;
    };
    parts.monitoring_loop = [&](const Config& c, const NotificationSender& sender, SecurityHandle* handle,
                                RunningFlag flag) {
        EXPECT_EQ(c.server.name, "web01");
        EXPECT_TRUE(flag.is_running());
        EXPECT_TRUE(sender);
        lent = handle;
    };
    RunningFlag flag;
    // Security is disabled, so start_security must never be called.
    run_agent(quiet_config(), "conf/tarnwick.toml", flag, parts);

    EXPECT_FALSE(flag.is_running());
    EXPECT_FALSE(security_started);
    EXPECT_EQ(lent, nullptr);
    // Exactly three lines are expected: the start, the notice that auditing is off, and the stop.
    EXPECT_THAT(messages(),
                testing::ElementsAre(
                    " INFO Tarnwick starting version=0.1.7 server=web01 environment=production "
                    "config=conf/tarnwick.toml",
                    " INFO security auditing disabled (security.enabled = false)", " INFO Tarnwick stopped"));
}

TEST_F(AgentRunTest, ConfigurationWarningsComeFirstInOrder) {
    Config config = quiet_config();
    // An unknown severity and a custom rule without an id each give a warning; they must be lines
    // two and three, right after the start line.
    config.notification.min_alert_severity = "loud";
    config.security.rules.custom.push_back(CustomRule{});
    run_agent(config, "x.toml", RunningFlag{}, stopping_parts());
    auto m = messages();
    ASSERT_GE(m.size(), 3u);
    EXPECT_THAT(m[1], HasSubstr(" WARN notification.min_alert_severity 'loud'"));
    EXPECT_THAT(m[2], HasSubstr(" WARN a [[security.rules.custom]] entry has no id"));
}

TEST(BuildNotifiers, ConsoleFirstThenEnabledChannelsInOrder) {
    NotifierBuilders builders;
    EmailNotificationConfig seen_email;
    builders.email = [&](EmailNotificationConfig c) -> std::unique_ptr<Notifier> {
        seen_email = c;
        return std::make_unique<NamedNotifier>("email");
    };
    std::string seen_url;
    builders.webhook = [&](const WebhookNotificationConfig& c) -> std::unique_ptr<Notifier> {
        seen_url = c.url;
        return std::make_unique<NamedNotifier>("webhook");
    };

    Config config;
    // With nothing enabled, the console channel is the only one.
    EXPECT_THAT(names_of(build_notifiers(config, builders)), testing::ElementsAre("console"));

    config.notification.email.enabled = true;
    // One entry holds two comma-separated addresses and one entry is blank. The email builder must
    // get them split and trimmed, with the blank left out.
    config.notification.email.to_addresses = {"a@x.org, b@x.org", " "};
    config.notification.webhook.enabled = true;
    config.notification.webhook.url = "https://hooks.example/1";
    EXPECT_THAT(names_of(build_notifiers(config, builders)), testing::ElementsAre("console", "email", "webhook"));
    EXPECT_THAT(seen_email.to_addresses, testing::ElementsAre("a@x.org", "b@x.org"));
    EXPECT_EQ(seen_url, "https://hooks.example/1");

    config.notification.email.enabled = false;
    // Disabling email drops only that channel; console stays first.
    EXPECT_THAT(names_of(build_notifiers(config, builders)), testing::ElementsAre("console", "webhook"));
}

TEST_F(AgentRunTest, SecurityStartFailureLogsTheOutermostMessageAndRunsOn) {
    Config config = quiet_config();
    config.security.enabled = true;
    AgentParts parts = stopping_parts();
    parts.start_security = [](const Config&, const std::filesystem::path&, NotificationSender,
                              RunningFlag) -> std::optional<SecurityHandle> {
        // with_context wraps the error. The expected log line shows only the outer "opening event
        // store", not "disk full".
        with_context("opening event store", [] { throw Error("disk full"); });
        return std::nullopt;
    };
    bool looped = false;
    parts.monitoring_loop = [&](const Config&, const NotificationSender&, SecurityHandle* h, RunningFlag) {
        looped = true;
        EXPECT_EQ(h, nullptr);
    };
    // A failed start is logged, and monitoring runs on with a null handle.
    EXPECT_NO_THROW(run_agent(config, "x.toml", RunningFlag{}, parts));
    EXPECT_TRUE(looped);
    EXPECT_THAT(messages(),
                testing::Contains("ERROR security auditing failed to start; continuing with performance "
                                  "monitoring only error=opening event store"));
}

TEST_F(AgentRunTest, StoreWrittenByAnotherAgentStopsTheRunWithThatError) {
    Config config = quiet_config();
    config.security.enabled = true;
    AgentParts parts = stopping_parts();
    parts.start_security = [](const Config&, const std::filesystem::path&, NotificationSender,
                              RunningFlag) -> std::optional<SecurityHandle> {
        // A store held by another agent is the failure that ends the run. The error is rethrown,
        // monitoring never starts, the flag is cleared, and the stop line is still last.
        throw StoreInUseError("event store s.db is in use by another agent (process 42)");
    };
    bool looped = false;
    parts.monitoring_loop = [&](const Config&, const NotificationSender&, SecurityHandle*, RunningFlag) {
        looped = true;
    };
    RunningFlag flag;
    EXPECT_THROW(run_agent(config, "x.toml", flag, parts), StoreInUseError);
    EXPECT_FALSE(looped);
    EXPECT_FALSE(flag.is_running());
    EXPECT_THAT(messages(), testing::Contains("ERROR security auditing failed to start; stopping error=event store "
                                              "s.db is in use by another agent (process 42)"));
    EXPECT_EQ(messages().back(), " INFO Tarnwick stopped");
}

TEST_F(AgentRunTest, RealSecurityStartThatCannotOpenItsStoreLeavesMonitoringAlone) {
    TempDir dir;
    write_file(dir.path() / "plain-file", "x");
    Config config = quiet_config();
    config.security.enabled = true;
    config.storage.base_dir = dir.path();
    // A file above the store's folder: the folder cannot be made yet (one
    // that is itself a file would be a mistake in the settings).
    config.security.database = (dir.path() / "plain-file" / "data" / "brennock.db").string();
    AgentParts parts = stopping_parts();
    // The real start is used, so the failure comes from trying to make and open the store.
    parts.start_security = default_agent_parts().start_security;
    // Monitoring runs beside security auditing that waits to start again.
    bool waiting = false;
    parts.monitoring_loop = [&](const Config&, const NotificationSender&, SecurityHandle* h, RunningFlag) {
        // The waiting state is a non-null handle with not_started set and no pipeline thread yet.
        waiting = h != nullptr && h->not_started.has_value() && !h->pipeline.joinable();
    };
    run_agent(config, "x.toml", RunningFlag{}, parts);
    EXPECT_TRUE(waiting);
    const auto m = messages();
    // The loop returns at once, so exactly one failure line is expected before the stop.
    EXPECT_EQ(std::count_if(m.begin(), m.end(),
                            [](const std::string& line) {
                                return line.starts_with("ERROR security auditing failed to start; continuing with "
                                                     "performance monitoring only error=");
                            }),
              1);
    EXPECT_EQ(messages().back(), " INFO Tarnwick stopped");
}

// Security auditing without audit sources, on a store in `dir` that
// cannot be opened yet: a folder stands where the database should be.
Config waiting_store_config(const TempDir& dir) {
    Config config = quiet_config();
    config.security.enabled = true;
    // The three audit sources are off, so only events the test sends reach the store.
    config.security.auth.enabled = false;
    config.security.process.enabled = false;
    config.security.fim.enabled = false;
    config.storage.base_dir = dir.path() / "data";
    platform::create_directories_owner_only(config.storage.base_dir);
    std::filesystem::create_directory(database_path(config));
    return config;
}

// Security auditing that cannot start (here a folder stands where the
// database should be) is tried again after a wait that doubles up to its
// longest, each failure logged once with its reason, while monitoring
// runs; once the store can be opened it records, from the event the
// monitoring loop sent meanwhile to the span nothing was recorded.
TEST_F(AgentRunTest, SecurityAuditingThatCannotStartIsTriedAgainUntilItRecords) {
    TempDir dir;
    const Config config = waiting_store_config(dir);
    const std::filesystem::path db = database_path(config);
    AgentParts parts = stopping_parts();
    parts.start_security = default_agent_parts().start_security;
    // The first wait is 1 s, then doubled but held at 2 s, so the failure lines end in
    // retry_in_seconds=1, 2, 2.
    parts.security_retry = {1s, 2s};

    auto count_of = [this](const std::string& start) {
        const auto m = messages();
        return std::count_if(m.begin(), m.end(), [&](const std::string& line) { return line.starts_with(start); });
    };
    // Polls the log every 10 ms, for up to 60 s, until n lines start with the given text.
    auto wait_for = [&](const std::string& start, long n) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (count_of(start) < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return count_of(start) >= n;
    };
    std::optional<NotRecording> noted;
    parts.monitoring_loop = [&](const Config&, const NotificationSender&, SecurityHandle* h, RunningFlag) {
        ASSERT_NE(h, nullptr);
        // This event is sent while auditing waits and must still be recorded once the store opens.
        ASSERT_TRUE(send_event(h->events, Event::make(Category::Service, "service.stopped", "sent meanwhile",
                                                      system_clock()->now_utc())));
        // After two further failures the note is read; then the folder is removed so the next
        // retry can create the database.
        ASSERT_TRUE(wait_for("ERROR security auditing still cannot start", 2));
        noted = store_not_recording(db);
        std::filesystem::remove(db);
        ASSERT_TRUE(wait_for(" INFO security auditing started", 1));
    };
    run_agent(config, "x.toml", RunningFlag{}, parts);

    const auto m = messages();
    std::vector<std::string> failures;
    for (const auto& line : m)
        if (line.starts_with("ERROR security auditing")) failures.push_back(line);
    ASSERT_GE(failures.size(), 3u);
    EXPECT_THAT(failures[0], testing::StartsWith("ERROR security auditing failed to start; continuing with "
                                                 "performance monitoring only error=event store "));
    EXPECT_THAT(failures[0], testing::EndsWith(" retry_in_seconds=1"));
    EXPECT_THAT(failures[1], testing::StartsWith("ERROR security auditing still cannot start; continuing with "
                                                 "performance monitoring only error=event store "));
    EXPECT_THAT(failures[1], testing::EndsWith(" retry_in_seconds=2"));
    EXPECT_THAT(failures[2], testing::EndsWith(" retry_in_seconds=2"));
    ASSERT_TRUE(noted);
    EXPECT_THAT(noted->reason, HasSubstr("is not a regular file"));
    // Once recording, the store no longer carries a not-recording note.
    EXPECT_FALSE(store_not_recording(db));

    EventStore store = open_event_store_read_only(db);
    auto st = store.conn.prepare("SELECT action FROM events ORDER BY id");
    std::vector<std::string> actions;
    while (st.step()) actions.push_back(st.text(0));
    // The rows in id order are the start, the loss event for the span nothing was recorded, and
    // then the event sent while waiting.
    EXPECT_EQ(actions, (std::vector<std::string>{"agent.started", "agent.events_lost", "service.stopped"}));
    EXPECT_EQ(messages().back(), " INFO Tarnwick stopped");
}

// The lock file's note speaks for an agent only while it holds the store:
// one that stops while security auditing still waits to start leaves it,
// for whoever takes the store next, as the note of a start that did not
// complete, since when it waited.
TEST_F(AgentRunTest, StopWhileSecurityAuditingWaitsLeavesTheNoteOfAStartThatDidNotComplete) {
    TempDir dir;
    const Config config = waiting_store_config(dir);
    const std::filesystem::path db = database_path(config);
    AgentParts parts = stopping_parts();
    parts.start_security = default_agent_parts().start_security;
    std::optional<NotRecording> noted;
    bool held = false;
    parts.monitoring_loop = [&](const Config&, const NotificationSender&, SecurityHandle*, RunningFlag) {
        // These are read while auditing still waits: the agent already holds the store and has
        // noted that it is not recording.
        noted = store_not_recording(db);
        held = agent_holds_store(db);
    };
    run_agent(config, "x.toml", RunningFlag{}, parts);
    ASSERT_TRUE(noted);
    EXPECT_TRUE(held);
    // After the stop the store is free. The note left behind gives, as the unfinished start, the
    // time the wait began.
    EXPECT_FALSE(agent_holds_store(db));
    EXPECT_EQ(unfinished_start(db), parse_rfc3339(noted->since));
}

// Stopped while security auditing still waits to start, the agent keeps
// what the monitoring loop sent meanwhile and the span since the wait
// began beside the store, together with a loss an earlier stop kept
// there, as a stop on a full disk keeps what the store refused; the next
// start records all of it as one "agent.events_lost" event.
TEST_F(AgentRunTest, StoppedWhileSecurityAuditingWaitsWhatWaitedIsKeptForTheNextStart) {
    TempDir dir;
    const Config config = waiting_store_config(dir);
    const std::filesystem::path db = database_path(config);
    const std::filesystem::path kept = kept_loss_path(db);
    const UtcTime started = system_clock()->now_utc();
    LostEvents earlier;
    // An earlier loss of one event, an hour back, is already kept beside the store.
    earlier.add(Event::make(Category::Auth, "auth.failure", "kept by an earlier stop", started - 1h));
    keep_loss(kept, earlier);

    AgentParts parts = stopping_parts();
    parts.start_security = default_agent_parts().start_security;
    // With a one-hour wait, no retry happens during the run.
    parts.security_retry = {1h, 1h};
    parts.monitoring_loop = [&](const Config&, const NotificationSender&, SecurityHandle* h, RunningFlag) {
        ASSERT_TRUE(h != nullptr && h->not_started);
        const UtcTime now = system_clock()->now_utc();
        EXPECT_TRUE(send_event(h->events, Event::make(Category::Service, "service.stopped", "Service Spooler stopped", now)));
        EXPECT_TRUE(send_event(h->events, Event::make(Category::Incident, "incident.report", "memory incident", now)));
    };
    run_agent(config, "x.toml", RunningFlag{}, parts);

    const std::optional<LostEvents> after = read_kept_loss(kept);
    ASSERT_TRUE(after);
    // The count is the one earlier event plus the two sent now, and the first lost event stays the
    // earlier one.
    EXPECT_EQ(after->count, 3u);
    EXPECT_EQ(after->first, earlier.first);
    ASSERT_TRUE(after->unrecorded_from);
    // The unrecorded span may start no earlier than one second before the test's own start
    // reading.
    EXPECT_GE(*after->unrecorded_from, started - 1s);
    EXPECT_GE(after->unrecorded_until, *after->unrecorded_from);
    EXPECT_THAT(after->error, HasSubstr("is not a regular file"));
    EXPECT_THAT(messages(), testing::Contains(testing::StartsWith(
                                "ERROR security auditing did not start before the stop; what waited for it is lost "
                                "events=2")));
    EXPECT_THAT(messages(), testing::Contains(testing::StartsWith(
                                " INFO the count of lost events is kept for the next start events=3")));

    // The next start, on a store it can open, records the whole loss.
    std::filesystem::remove(db);
    // In the second run the folder is gone, so auditing starts at once and the handle must have no
    // not_started.
    parts.monitoring_loop = [](const Config&, const NotificationSender&, SecurityHandle* h, RunningFlag) {
        ASSERT_TRUE(h != nullptr && !h->not_started);
    };
    run_agent(config, "x.toml", RunningFlag{}, parts);
    EventStore store = open_event_store_read_only(db);
    auto st = store.conn.prepare("SELECT details FROM events WHERE action = 'agent.events_lost'");
    std::vector<nlohmann::json> lost;
    while (st.step()) lost.push_back(nlohmann::json::parse(st.text(0)));
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].value("lost_events", 0), 3);
    EXPECT_TRUE(lost[0].contains("not_recorded_from"));
    // The kept file is removed once its loss is recorded.
    EXPECT_FALSE(std::filesystem::exists(kept));
}

// Memory is critical for two cycles out of three, so incidents open and
// are finalised one after the other.
class MemoryPressure : public MetricCollectors {
public:
    CpuMetrics collect_cpu() override { return {}; }
    MemoryMetrics collect_memory() override {
        MemoryMetrics m;
        // Cycles 1 and 2 read 99 % and cycle 3 reads 10 %, and so on, so memory goes critical,
        // recovers and goes critical again.
        m.usage_percent = ++cycle_ % 3 == 0 ? 10.0f : 99.0f;
        return m;
    }
    DiskMetrics collect_disks() override { return {}; }
    NetworkMetrics collect_network() override { return {}; }
    std::vector<ProcessSample> collect_processes(std::size_t) override { return {}; }
    std::vector<ServiceInfo> collect_services() override { return {}; }

private:
    int cycle_ = 0;
};

// The monitoring loop starts before security auditing, which waits for
// its store; once auditing runs on a retry, the loop gets its read-only
// store, and an incident finalised then lists the change recorded before
// it.
TEST_F(AgentRunTest, AnIncidentAfterADelayedStartListsTheRelatedChange) {
    TempDir dir;
    Config config = waiting_store_config(dir);
    // One-second cycles and zero durations let incidents open, recover and be finalised within a
    // few cycles.
    config.monitoring.normal_interval_seconds = 1;
    config.incident.trigger_duration_seconds = 0;
    config.incident.recovery_duration_seconds = 0;
    config.incident.post_recovery_seconds = 0;
    const std::filesystem::path db = database_path(config);
    const std::filesystem::path incidents = config.storage.incidents_directory();
    AgentParts parts = stopping_parts();
    parts.start_security = default_agent_parts().start_security;
    // Once the folder is gone, the store opens on the next retry, within about a second.
    parts.security_retry = {1s, 1s};
    const std::string change = "Modified app.conf while auditing waited";
    bool listed = false;
    parts.monitoring_loop = [&](const Config& c, const NotificationSender& notifications, SecurityHandle* h,
                                RunningFlag flag) {
        ASSERT_TRUE(h != nullptr && h->not_started);
        MonitoringEnvironment env = host_monitoring_environment(flag);
        env.make_collectors = [] { return std::make_unique<MemoryPressure>(); };
        env.describe_os = [] { return std::string("test host"); };
        // Runs beside the loop. It sends a change while the store is blocked, frees the store,
        // then watches the incidents folder.
        std::thread store_frees_up([&] {
            EXPECT_TRUE(send_event(h->events, Event::make(Category::File, "file.modified", change,
                                                          system_clock()->now_utc())));
            std::filesystem::remove(db);
            // Every incident finalised once auditing runs lists the change.
            for (int i = 0; i < 600 && !listed; ++i) {
                // There are up to 600 checks 100 ms apart, about a minute in all; a missing folder
                // only sets ec.
                std::error_code ec;
                for (const auto& entry : std::filesystem::directory_iterator(incidents, ec))
                    if (entry.path().extension() == ".json" && read_file(entry.path()).find(change) != std::string::npos)
                        listed = true;
                if (!listed) std::this_thread::sleep_for(100ms);
            }
            // The flag is stopped whichever way the watch ended, so run_monitoring_loop returns
            // and the test cannot hang.
            flag.stop();
        });
        run_monitoring_loop(c, notifications, security_link(h), flag, env);
        store_frees_up.join();
    };
    // The console channel prints the incidents; keep them out of the test
    // output.
    std::ostringstream console;
    // std::cout is restored right after the run, so later test output is printed normally.
    auto* saved = std::cout.rdbuf(console.rdbuf());
    run_agent(config, "x.toml", RunningFlag{}, parts);
    std::cout.rdbuf(saved);
    EXPECT_TRUE(listed) << "no incident report lists the change";
    EXPECT_THAT(messages(), testing::Contains(testing::StartsWith(" INFO security auditing started")));
}

TEST_F(AgentRunTest, SecurityShutdownOrderWithAStuckSource) {
    Config config = quiet_config();
    config.security.enabled = true;
    AgentParts parts = stopping_parts();
    // The sources share one deadline and the stuck one uses all of it, so
    // the polite one must end within it after the stop: a generous bound,
    // or a busy machine that leaves its thread unscheduled for a moment
    // gets it left behind unrecorded.
    parts.timings.collectors_deadline = 2s;

    auto gate = std::make_shared<Gate>();
    auto events = std::make_shared<std::vector<std::string>>();
    auto events_mutex = std::make_shared<std::mutex>();
    auto record = [events, events_mutex](std::string what) {
        std::lock_guard lock(*events_mutex);
        events->push_back(std::move(what));
    };
    // This starts true, so the later check proves start_security got the flag that run_agent
    // clears.
    RunningFlag seen_flag(true);
    TempDir dir;
    const auto db = dir.path() / "brennock.db";
    // The store is created first, so a read-only handle can be opened on it.
    open_event_store(db);

    parts.start_security = [&](const Config&, const std::filesystem::path&, NotificationSender, RunningFlag flag) {
        seen_flag = flag;
        Channel<PipelineMessage> channel = make_event_channel();
        SecurityHandle h;
        h.events = std::move(channel.sender);
        // The handle lends this read-only store, which the loop checks through security_link.
        h.read_only_store->put(open_event_store_read_only(db));
        // A source that never ends on its own, one that ends when the flag
        // is cleared, and one that ends abnormally.
        h.collectors.push_back(NamedThread::spawn("stuck", [gate] { gate->wait(); }));
        h.collectors.push_back(NamedThread::spawn("polite", [flag, record] {
            while (flag.is_running()) std::this_thread::sleep_for(1ms);
            record("polite source done");
        }));
        h.collectors.push_back(NamedThread::spawn("broken", [] { throw Error("source crashed"); }));
        // The pipeline ends once every sending end is gone.
        auto receiver = std::make_shared<EventReceiver>(std::move(channel.receiver));
        h.pipeline = NamedThread::spawn("pipeline", [receiver, record] {
            while (receiver->recv()) {
            }
            record("pipeline done");
        });
        return std::optional<SecurityHandle>(std::move(h));
    };
    SecurityHandle* lent = nullptr;
    bool store_lent = false;
    parts.monitoring_loop = [&](const Config&, const NotificationSender&, SecurityHandle* h, RunningFlag) {
        lent = h;
        store_lent = security_link(h).store() != nullptr;
    };

    auto start = std::chrono::steady_clock::now();
    run_agent(config, "x.toml", RunningFlag{}, parts);
    auto took = std::chrono::steady_clock::now() - start;
    // The stuck thread is let go now that run_agent has returned without it.
    gate->release();

    EXPECT_NE(lent, nullptr);
    EXPECT_TRUE(store_lent);
    EXPECT_FALSE(seen_flag.is_running());
    EXPECT_GE(took, 2s);    // the stuck source was waited for
    EXPECT_LT(took, 60s);   // and then left behind
    // The polite source ends first, then the pipeline, which ends only once its receiver is
    // closed.
    EXPECT_THAT(*events, testing::ElementsAre("polite source done", "pipeline done"));
    // Neither the stuck source nor the broken one is reported.
    for (const auto& m : messages()) {
        EXPECT_THAT(m, testing::Not(HasSubstr("crashed")));
        EXPECT_THAT(m, testing::Not(HasSubstr("WARN")));
    }
    EXPECT_EQ(messages().back(), " INFO Tarnwick stopped");
}

TEST_F(AgentRunTest, StuckNotifierIsLeftBehindAfterItsBound) {
    Config config = quiet_config();
    config.notification.webhook.enabled = true;
    AgentParts parts = stopping_parts();
    auto gate = std::make_shared<Gate>();
    // Every alert to this channel blocks until the gate opens, so it stands for a stuck webhook.
    parts.notifiers.webhook = [gate](const WebhookNotificationConfig&) -> std::unique_ptr<Notifier> {
        return std::make_unique<NamedNotifier>("webhook", gate);
    };
    parts.monitoring_loop = [](const Config&, const NotificationSender& sender, SecurityHandle*, RunningFlag) {
        SecurityAlert alert;
        alert.rule = "test";
        alert.severity = Severity::Critical;
        // A critical alert goes to both console and webhook. The webhook blocks, so shutdown must
        // give up after the short notify deadline.
        enqueue_notification(sender, alert);
    };

    // The console channel prints the alert; keep it out of the test output.
    std::ostringstream console;
    auto* saved = std::cout.rdbuf(console.rdbuf());
    auto start = std::chrono::steady_clock::now();
    run_agent(config, "x.toml", RunningFlag{}, parts);
    auto took = std::chrono::steady_clock::now() - start;
    gate->wait_entered();  // the console channel has written by then
    std::cout.rdbuf(saved);
    gate->release();

    // The test's bound, not the default one of 20 s (nor the gate's never).
    EXPECT_LT(took, 15s);
    EXPECT_THAT(console.str(), HasSubstr("SECURITY ALERT"));
    auto m = messages();
    ASSERT_GE(m.size(), 2u);
    // The warning about the busy worker is the line just before the stop.
    EXPECT_EQ(m[m.size() - 2], " WARN notification worker still busy at shutdown; exiting anyway");
    EXPECT_EQ(m.back(), " INFO Tarnwick stopped");
}

TEST_F(AgentRunTest, MonitoringLoopErrorStillShutsDownAndIsReturned) {
    AgentParts parts = stopping_parts();
    parts.monitoring_loop = [](const Config&, const NotificationSender&, SecurityHandle*, RunningFlag) {
        // The context error leaves the loop. run_agent still shuts down and logs the stop, then
        // rethrows the error with its chain intact.
        with_context("creating data/reports", [] { throw Error("Permission denied"); });
    };
    RunningFlag flag;
    try {
        run_agent(quiet_config(), "x.toml", flag, parts);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e), "creating data/reports: Permission denied");
    }
    EXPECT_FALSE(flag.is_running());
    EXPECT_EQ(messages().back(), " INFO Tarnwick stopped");
}

TEST_F(AgentRunTest, DefaultLoopWaitsForTheFlagAndServiceBodyRunsTheAgent) {
    // The default parts are used, whose loop waits on the flag; body.stop from another thread
    // after 20 ms ends the run.
    platform::ServiceBody body = service_run_body(quiet_config(), "svc.toml");
    std::thread stopper([&body] {
        std::this_thread::sleep_for(20ms);
        body.stop();
    });
    body.run();
    stopper.join();
    EXPECT_THAT(messages().front(), HasSubstr("config=svc.toml"));
    EXPECT_EQ(messages().back(), " INFO Tarnwick stopped");
}

}  // namespace
}  // namespace tw
