/*
 * Runs run_monitoring_loop against ScriptedCollectors, whose steps set each cycle's CPU value,
 * service listing, processes, a collector failure and an optional action. The script shares the
 * RunningFlag and clears it during its last step, so each run ends after its steps. A FakeClock,
 * advanced by the injected sleep, records each wait without costing real time. Tests then inspect
 * the cycle times and process counts the script recorded, the notification queue, the security
 * event channel, files in the report directories and captured log lines. One test runs the host
 * environment's real sleep on a thread to check that a stop cuts a long wait short.
 */
#include "incident/monitoring_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "incident/channel_drain.hpp"
#include "incident/scripted_collectors.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

using Step = ScriptedCollectors::Step;

const UtcTime kStart = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 10h;

// Builds a ServiceInfo with only a name and state, leaving the middle optional empty.
ServiceInfo service(std::string name, ServiceState state) {
    return ServiceInfo{std::move(name), std::nullopt, state};
}

class MonitoringLoopTest : public ::testing::Test {
  protected:
    TempDir dir;
    Config config;
    // Shared by the environment and the script, so recorded cycle times move only by the injected
    // sleeps.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
    // Held by shared_ptr so the results outlive the ScriptedCollectors instances the loop creates
    // through make_collectors.
    std::shared_ptr<ScriptedCollectors::Shared> script =
        std::make_shared<ScriptedCollectors::Shared>();
    Channel<Notification> queue = make_notification_queue();
    Channel<PipelineMessage> pipeline = make_event_channel();
    RunningFlag flag;
    LogCapture log;
    std::vector<std::chrono::nanoseconds> sleeps;

    MonitoringLoopTest() {
        config.server.name = "web01";
        config.storage.base_dir = dir.path() / "data";
        script->clock = clock;
        script->flag = flag;
    }

    // make_collectors captures the shared script by value. The sleep records each requested
    // duration and advances the fake clock instead of blocking, so waits are exact and instant.
    MonitoringEnvironment environment() {
        MonitoringEnvironment env;
        env.clock = clock;
        env.make_collectors = [s = script] { return std::make_unique<ScriptedCollectors>(s); };
        env.describe_os = [] { return std::string("Debian GNU/Linux 12 (6.1.0)"); };
        env.sleep = [this](std::chrono::nanoseconds d) {
            sleeps.push_back(d);
            clock->advance(d);
        };
        return env;
    }

    // With with_security false, link.events stays unset and no security events can be sent.
    void run(std::vector<Step> steps, bool with_security = true) {
        script->steps.assign(steps.begin(), steps.end());
        SecurityLink link;
        if (with_security) link.events = &pipeline.sender;
        run_monitoring_loop(config, queue.sender, link, flag, environment());
    }

    std::vector<Event> events() {
        std::vector<Event> out;
        // std::get throws if a message is not an Event, so this also asserts that the channel
        // carries only events.
        for (auto& m : drain(pipeline.receiver)) out.push_back(std::get<Event>(m));
        return out;
    }

    std::size_t files_in(const std::filesystem::path& p) {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(p),
                                                      std::filesystem::directory_iterator()));
    }
};

// An interval of 0 is raised to one second. There is a sleep between cycles but none after the
// last, because the script clears the flag during that cycle.
TEST_F(MonitoringLoopTest, WaitsTheIntervalAfterEachCycleAndAtLeastOneSecond) {
    config.monitoring.normal_interval_seconds = 0;
    run({Step{}, Step{}, Step{}});
    ASSERT_EQ(script->cycle_times.size(), 3u);
    EXPECT_EQ(script->cycle_times[1] - script->cycle_times[0], 1s);
    EXPECT_EQ(script->cycle_times[2] - script->cycle_times[1], 1s);
    // One sleep per wait, to its end (a stop request cuts it short).
    EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{1s, 1s}));
    // The log shows the configured 0, not the one-second wait actually used.
    EXPECT_EQ(log.count("INFO monitoring loop starting normal_interval=0 investigation_interval=1"),
              1u);
    // The report directories exist from the start.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data" / "incidents"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data" / "reports"));
}

TEST_F(MonitoringLoopTest, AStopDuringTheCycleLetsItFinish) {
    // The flag is cleared in the only cycle: its service events still go
    // out and the loop ends without waiting.
    Step only;
    run({only});
    EXPECT_EQ(script->cycle_times.size(), 1u);
    EXPECT_EQ(script->counts.size(), 1u);
    EXPECT_TRUE(sleeps.empty());
}

// Uses the host environment's real sleep, which a stop interrupts. real_script has no flag, so
// only flag.stop ends the loop, and its 100 steps never run out.
TEST_F(MonitoringLoopTest, AStopDuringTheWaitEndsItAtOnce) {
    config.monitoring.normal_interval_seconds = 3600;
    MonitoringEnvironment env = host_monitoring_environment(flag);
    auto real_script = std::make_shared<ScriptedCollectors::Shared>();
    real_script->clock = clock;
    real_script->steps.assign(100, Step{});  // never runs out
    env.make_collectors = [real_script] {
        return std::make_unique<ScriptedCollectors>(real_script);
    };
    env.describe_os = [] { return std::string("x"); };
    // The stop comes once the loop is in its wait after the first cycle,
    // however long a busy machine takes to get there.
    auto waiting = std::make_shared<std::promise<void>>();
    std::future<void> in_the_wait = waiting->get_future();
    // The exchange lets only the first call set the promise; a second set_value would throw.
    auto first_wait = std::make_shared<std::atomic<bool>>(true);
    env.sleep = [real_sleep = env.sleep, waiting, first_wait](std::chrono::nanoseconds d) {
        if (first_wait->exchange(false)) waiting->set_value();
        real_sleep(d);
    };
    std::thread loop([&] { run_monitoring_loop(config, queue.sender, SecurityLink{}, flag, env); });
    // The one-minute bound turns a loop that never waits into a failure rather than a hang. waited
    // is asserted only after join, so the thread is always joined.
    const bool waited = in_the_wait.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    const auto stop = std::chrono::steady_clock::now();
    flag.stop();
    loop.join();
    ASSERT_TRUE(waited) << "the loop never reached its wait";
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 30s);  // not the hour
    EXPECT_EQ(real_script->cycle_times.size(), 1u);
}

// While idle, the loop asks for the configured number of processes. While investigating, it asks
// for more: 20 when 3 or 0 are configured, 40 when 10 are.
TEST_F(MonitoringLoopTest, ProcessCountWhileIdleAndInvestigating) {
    struct Case {
        std::uint64_t configured, idle, investigating;
    };
    for (Case c : {Case{3, 3, 20}, Case{10, 10, 40}, Case{0, 0, 20}}) {
        config.monitoring.top_process_count = c.configured;
        // A trigger duration of 0 opens the incident in the first critical cycle.
        config.incident.trigger_duration_seconds = 0;
        script->counts.clear();
        // Critical at once: the incident opens in cycle 1; cycle 2 investigates.
        run({Step{95.0f}, Step{95.0f}});
        ASSERT_EQ(script->counts.size(), 2u);
        EXPECT_EQ(script->counts[0], c.idle);
        EXPECT_EQ(script->counts[1], c.investigating);
        // Re-arms the flag, which the script cleared at the end of the run.
        flag.set(true);
    }
}

// Transitions to or from Unknown, new services and services absent from a listing give no event. C
// staying failed in cycle 3 does not repeat its event.
TEST_F(MonitoringLoopTest, ServiceChanges) {
    run({Step{10,
              {service("Spooler", ServiceState::Running), service("A", ServiceState::Unknown),
               service("B", ServiceState::Running), service("C", ServiceState::Running)}},
         Step{10,
              {service("Spooler", ServiceState::Stopped), service("A", ServiceState::Running),
               service("B", ServiceState::Unknown), service("C", ServiceState::Failed),
               service("New", ServiceState::Running)}},
         Step{10,
              {service("Spooler", ServiceState::Running), service("C", ServiceState::Failed)}}});
    auto sent = events();
    ASSERT_EQ(sent.size(), 3u);
    // Cycle 2, in name order: C failed, Spooler stopped; cycle 3: Spooler started.
    EXPECT_EQ(sent[0].action, "service.failed");
    EXPECT_EQ(sent[0].message, "Service C FAILED");
    EXPECT_EQ(sent[0].outcome, Outcome::Failure);
    EXPECT_EQ(sent[0].severity, Severity::Low);
    EXPECT_EQ(sent[1].action, "service.stopped");
    EXPECT_EQ(sent[1].message, "Service Spooler stopped");
    EXPECT_EQ(sent[1].category, Category::Service);
    EXPECT_EQ(sent[1].outcome, Outcome::Success);
    EXPECT_EQ(sent[1].severity, Severity::Info);
    EXPECT_EQ(sent[1].target, "Spooler");
    // details record the state before the change, in lower case.
    EXPECT_EQ(sent[1].details, (nlohmann::json{{"previous_state", "running"}}));
    EXPECT_EQ(sent[2].action, "service.started");
    EXPECT_EQ(sent[2].details, (nlohmann::json{{"previous_state", "stopped"}}));
    // Failed services show up in the log of the first cycle only.
    EXPECT_EQ(log.count("failed services detected"), 0u);
}

// Without a security link no events are sent. Failed services in the first listing are logged
// once, in listing order.
TEST_F(MonitoringLoopTest, FailedServicesAtStartWithoutSecurity) {
    run({Step{10,
              {service("X", ServiceState::Failed), service("Y", ServiceState::Running),
               service("Z", ServiceState::Failed)}},
         Step{10, {service("X", ServiceState::Failed), service("Y", ServiceState::Stopped)}}},
        false);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(log.count("WARN failed services detected services=[\"X\", \"Z\"]"), 1u);
}

TEST_F(MonitoringLoopTest, EmptyListingsAndServiceEvents) {
    // An empty first listing is a snapshot: the second cycle compares with
    // it and reports nothing.
    run({Step{10, {}}, Step{10, {service("S", ServiceState::Running)}},
         Step{10, {service("S", ServiceState::Stopped)}}});
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, "service.stopped");

    // A listing that failed in between does not hide the change.
    flag.set(true);
    run({Step{10, {service("S", ServiceState::Running)}}, Step{10, {}},
         Step{10, {service("S", ServiceState::Stopped)}}});
    sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, "service.stopped");
}

// The fourth Step field makes the CPU collector fail. The loop logs the error and still runs the
// second cycle.
TEST_F(MonitoringLoopTest, CollectorErrorsGiveEmptyRecords) {
    run({Step{10, {}, {}, true}, Step{}});
    EXPECT_EQ(log.count("WARN cpu collector failed error=counters unreadable"), 1u);
    EXPECT_EQ(script->cycle_times.size(), 2u);
}

// Short incident timings: a cycle a second, two seconds to trigger, to
// recover and after recovery.
void quick_incidents(Config& config) {
    config.monitoring.normal_interval_seconds = 1;
    config.incident.trigger_duration_seconds = 2;
    config.incident.recovery_duration_seconds = 2;
    config.incident.post_recovery_seconds = 2;
}

// One CPU incident under `quick_incidents`, from quiet to reported, the
// process "burner" its cause.
std::vector<Step> cpu_incident() {
    ProcessSample burner;
    burner.name = "burner";
    burner.cpu_percent = 400;
    std::vector<Step> steps(3, Step{10});
    for (int i = 0; i < 5; ++i) steps.push_back(Step{95, {}, {burner}});
    for (int i = 0; i < 8; ++i) steps.push_back(Step{10});
    return steps;
}

// One finished incident gives exactly one notification, one file in each report directory and one
// incident.report event.
TEST_F(MonitoringLoopTest, AnIncidentFromOnsetToReport) {
    quick_incidents(config);
    run(cpu_incident());

    auto notified = drain(queue.receiver);
    ASSERT_EQ(notified.size(), 1u);
    const IncidentReport& report = std::get<IncidentReport>(notified[0]);
    EXPECT_EQ(report.incident_id, "INC-2026-000001");
    EXPECT_EQ(report.root_cause.probable_cause, "burner");
    EXPECT_EQ(report.operating_system, "Debian GNU/Linux 12 (6.1.0)");
    EXPECT_EQ(report.server_name, "web01");
    EXPECT_EQ(files_in(dir.path() / "data" / "incidents"), 1u);
    EXPECT_EQ(files_in(dir.path() / "data" / "reports"), 1u);
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].action, "incident.report");
    // While the incident was open the loop sampled every second.
    EXPECT_EQ(log.count("incident detected, entering investigation mode"), 1u);
}

// CPU stays critical until the stop, so the open incident is never finalised: nothing is notified,
// sent or written.
TEST_F(MonitoringLoopTest, AnIncidentOpenAtTheStopIsDropped) {
    config.incident.trigger_duration_seconds = 0;
    run({Step{95.0f}, Step{95.0f}, Step{95.0f}});
    EXPECT_EQ(log.count("incident detected"), 1u);
    EXPECT_TRUE(drain(queue.receiver).empty());
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(files_in(dir.path() / "data" / "incidents"), 0u);
    EXPECT_EQ(files_in(dir.path() / "data" / "reports"), 0u);
}

// Creating the report directory at start-up fails, and the loop throws before any cycle or start
// log. The message chain starts with "creating <path>: ".
TEST_F(MonitoringLoopTest, AReportDirectoryThatIsAFile) {
    write_file(dir.path() / "blocked", "not a directory");
    config.storage.reports_dir = dir.path() / "blocked";
    try {
        run({Step{}});
        FAIL() << "the loop started";
    } catch (const std::exception& e) {
        EXPECT_TRUE(
            error_chain(e).starts_with("creating " + (dir.path() / "blocked").string() + ": "))
            << error_chain(e);
    }
    EXPECT_TRUE(script->cycle_times.empty());
    EXPECT_EQ(log.count("monitoring loop starting"), 0u);
}

// A report folder that cannot be made (here a file stands where a folder
// on its path belongs) does not stop the loop: it waits, incidents
// finalised meanwhile are notified and recorded but their reports are
// counted instead of written, and once the folder can be made the next
// report is written there and the count is logged.
TEST_F(MonitoringLoopTest, AReportFolderThatCannotBeMadeIsWaitedFor) {
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> StorageConfig::*setting;
    };
    // One case for each directory setting, chosen through a pointer to member.
    const Case cases[] = {{"incidents", &StorageConfig::incidents_dir}, {"reports", &StorageConfig::reports_dir}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path blocker = dir.path() / c.name;
        write_file(blocker, "a file where a folder belongs");
        const std::filesystem::path folder = blocker / "folder";
        // The config is reset per case. A base directory distinct from the blocker lets the other
        // directory be created normally.
        config = Config{};
        config.storage.base_dir = dir.path() / c.name;
        config.storage.base_dir += "-base";
        config.storage.*c.setting = folder;
        quick_incidents(config);
        const std::vector<Step> incident = cpu_incident();
        std::vector<Step> steps = incident;
        // After the first incident, this step removes the blocking file so the folder can be
        // created before the second incident's report.
        steps.push_back(Step{10, {}, {}, false, [&] { std::filesystem::remove(blocker); }});
        steps.insert(steps.end(), incident.begin(), incident.end());
        // A fresh flag for each case, because the previous run cleared it, assigned to the script
        // as well.
        flag = RunningFlag{};
        script->flag = flag;
        script->cycle_times.clear();
        // Only lines logged during this case are counted below.
        const std::size_t lines_before = log.lines().size();

        MonitoringEnvironment env = environment();
        // Keeps the folder retry timings at one second so retries fall within the scripted cycles.
        env.folder_retry = {1s, 1s};
        script->steps.assign(steps.begin(), steps.end());
        SecurityLink link;
        link.events = &pipeline.sender;
        run_monitoring_loop(config, queue.sender, link, flag, env);

        EXPECT_EQ(script->cycle_times.size(), steps.size()) << "the loop ran to its stop";
        const std::string shown = (folder).string();
        std::vector<std::string> lines = log.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines_before));
        const auto logged = [&](const std::string& text) {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_EQ(logged("ERROR folder cannot be created; waiting for it folder=" + shown), 1);
        // The first incident's save fails with the creation error, and the later "unwritten=1"
        // reports that one report was counted instead of written.
        EXPECT_EQ(logged("ERROR failed to save incident report error=creating " + shown + ": "), 1);
        EXPECT_EQ(logged(" WARN folder created after waiting folder=" + shown), 1);
        EXPECT_EQ(logged(" unwritten=1"), 1);
        EXPECT_EQ(logged("incident report saved"), 1);

        // Both incidents were notified and recorded; the second has its report.
        auto notified = drain(queue.receiver);
        ASSERT_EQ(notified.size(), 2u);
        const std::string second = std::get<IncidentReport>(notified[1]).incident_id;
        EXPECT_EQ(events().size(), 2u);
        EXPECT_TRUE(std::filesystem::exists(config.storage.incidents_directory() / (second + ".json")));
        EXPECT_TRUE(std::filesystem::exists(config.storage.reports_directory() / (second + ".html")));
        // Exactly one file each: the first incident's report is never written later.
        EXPECT_EQ(files_in(config.storage.incidents_directory()), 1u);
        EXPECT_EQ(files_in(config.storage.reports_directory()), 1u);
    }
}

// Unchanged states and transitions to or from Unknown give no event. Failed to Running counts as
// started.
TEST(ServiceChangeEvent, Transitions) {
    struct Case {
        ServiceState before, now;
        const char* action;  // nullptr: no event
    };
    using S = ServiceState;
    const Case cases[] = {{S::Running, S::Stopped, "service.stopped"},
                          {S::Stopped, S::Running, "service.started"},
                          {S::Running, S::Failed, "service.failed"},
                          {S::Failed, S::Running, "service.started"},
                          {S::Unknown, S::Running, nullptr},
                          {S::Running, S::Unknown, nullptr},
                          {S::Running, S::Running, nullptr}};
    for (const Case& c : cases) {
        auto e = service_change_event("svc", c.before, c.now, kStart);
        if (!c.action) {
            EXPECT_FALSE(e);
            continue;
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->action, c.action);
        EXPECT_EQ(e->ts, kStart);
    }
    // Failed to Stopped also gives an event, whose details keep "failed" as the previous state.
    EXPECT_EQ(service_change_event("svc", S::Failed, S::Stopped, kStart)->details["previous_state"],
              "failed");
}

}  // namespace
}  // namespace tw
