/*
 * Exercises IncidentManager through a fixture that imitates the monitoring loop. Each cycle
 * evaluates a sample's CPU, memory and disk values against thresholds and pushes the sample into a
 * time-bounded RingBuffer history. When no incident is open, it opens one from the first triggered
 * resource; otherwise it advances the open one until it is due, then takes it for finalisation and
 * marks its resource reported. A FakeClock lets tests move wall time to check how ids are numbered
 * from report files already present, including across a change of year. LogCapture lets tests
 * count exact log messages. Standalone tests cover parse_incident_number on file names.
 */
#include "incident/incident_manager.hpp"

#include <gtest/gtest.h>

#include "core/ring_buffer.hpp"
#include "log_capture.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using History = RingBuffer<MetricSample, &MetricSample::timestamp>;

// 2026-03-01 10:00:00 UTC.
const UtcTime kOnset = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 10h;

// Times are offsets from kOnset, and only the three values the manager evaluates are set. Memory
// and disk default to 10, well below the warning level, so most tests drive CPU alone.
MetricSample sample_at(std::chrono::seconds t, float cpu, float memory = 10, float disk = 10) {
    MetricSample s;
    s.timestamp = kOnset + t;
    s.cpu.usage_percent = cpu;
    s.memory.usage_percent = memory;
    s.disk.max_usage_percent = disk;
    return s;
}

// Drives the manager as the monitoring loop does: evaluate, keep the
// history, open or advance, hand out a due incident.
class IncidentManagerTest : public ::testing::Test {
  protected:
    // The manager reads the current year for ids from this clock, which tests move with set_utc.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kOnset);
    TempDir incidents, reports;
    ThresholdsConfig thresholds;
    IncidentConfig timing;
    std::unique_ptr<IncidentManager> manager;
    std::unique_ptr<History> history;
    LogCapture log;

    // Builds the manager from the current thresholds and timing, so tests change those before
    // calling it. init_sequence scans existing report files before any incident opens. The history
    // keeps timing.pre_incident() worth of samples, up to 1000 items.
    void start() {
        manager = std::make_unique<IncidentManager>(
            thresholds, timing, clock, ReportDirectories{incidents.path(), reports.path()});
        manager->init_sequence();
        history = std::make_unique<History>(timing.pre_incident(), 1000);
    }

    // One cycle; returns the incident when it became due in it.
    std::optional<OpenIncident> cycle(MetricSample s) {
        // Returns a level per evaluated resource and a triggered list of resources whose breach
        // has lasted the trigger duration.
        Evaluation e = manager->evaluate(s.cpu.usage_percent, s.memory.usage_percent,
                                         s.disk.max_usage_percent, s.timestamp);
        // The levels are stored on the sample before it enters the history, so pre-incident
        // samples carry them.
        s.levels = e.levels;
        history->push(s);
        // Read before open so that the cycle which opens an incident does not also advance it.
        const bool was_open = manager->open_incident().has_value();
        if (!was_open && !e.triggered.empty()) {
            // Only the first triggered resource opens an incident. The history passed in already
            // holds the onset sample; OpensAfterTheTriggerDuration shows the manager keeps it out
            // of the pre-incident samples.
            manager->open(e.triggered.front(), s, history->items());
        } else if (was_open && manager->advance(s)) {
            auto done = manager->take_for_finalisation();
            // LimitReachedWhileCriticalForcesTheReport shows that a resource still critical after
            // its report does not open a new incident until its value has been below once.
            manager->mark_resource_reported(done->incident_type);
            return done;
        }
        return std::nullopt;
    }

    // One-second cycles from `from` to `to` inclusive at a fixed CPU value.
    std::optional<OpenIncident> run_seconds(int from, int to, float cpu) {
        for (int t = from; t <= to; ++t)
            if (auto done = cycle(sample_at(std::chrono::seconds(t), cpu))) return done;
        return std::nullopt;
    }
};

// Both boundaries are inclusive: 80 is Warning and 90 is Critical. NaN evaluates as Normal, and
// Network never gets a level.
TEST_F(IncidentManagerTest, LevelsAtTheThresholds) {
    start();
    struct Case {
        float value;
        IncidentStatus level;
    };
    const Case cases[] = {{79.9f, IncidentStatus::Normal},  {80.0f, IncidentStatus::Warning},
                          {89.9f, IncidentStatus::Warning}, {90.0f, IncidentStatus::Critical},
                          {NAN, IncidentStatus::Normal},    {100.0f, IncidentStatus::Critical}};
    for (const Case& c : cases) {
        auto e = manager->evaluate(c.value, c.value, c.value, kOnset);
        for (IncidentType t : {IncidentType::Cpu, IncidentType::Memory, IncidentType::Disk})
            EXPECT_EQ(e.levels.at(t), c.level) << c.value;
        EXPECT_EQ(e.levels.count(IncidentType::Network), 0u);
    }
}

// The 85 at -10 s is only a warning, so the critical run starts at 0 s and opens the incident at
// 10 s. start_time is that opening cycle, not the first critical sample. The pre-incident samples
// are those at -20, -10 and 0 s.
TEST_F(IncidentManagerTest, OpensAfterTheTriggerDuration) {
    start();
    EXPECT_FALSE(cycle(sample_at(-20s, 50)));
    EXPECT_FALSE(cycle(sample_at(-10s, 85)));
    EXPECT_FALSE(cycle(sample_at(0s, 95)));
    EXPECT_FALSE(manager->open_incident());
    cycle(sample_at(10s, 95));
    ASSERT_TRUE(manager->open_incident());
    const OpenIncident& open = *manager->open_incident();
    EXPECT_EQ(open.id, "INC-2026-000001");
    EXPECT_EQ(open.incident_type, IncidentType::Cpu);
    EXPECT_EQ(open.start_time, kOnset + 10s);
    EXPECT_FLOAT_EQ(open.critical_threshold, 90.0f);
    // The history before the onset: everything older, the onset left out.
    EXPECT_EQ(open.pre_incident_samples.size(), 3u);
    ASSERT_EQ(open.incident_samples.size(), 1u);
    EXPECT_EQ(open.incident_samples[0].timestamp, kOnset + 10s);
    EXPECT_EQ(
        log.count("WARN incident detected, entering investigation mode incident_id=INC-2026-000001 "
                  "resource=CPU"),
        1u);
}

// The 85 at 8 s breaks the critical run, so the count restarts at 10 s and the incident only opens
// at 20 s.
TEST_F(IncidentManagerTest, AnInterruptedBreachStartsAgain) {
    start();
    cycle(sample_at(0s, 95));
    cycle(sample_at(5s, 95));
    cycle(sample_at(8s, 85));
    cycle(sample_at(10s, 95));
    EXPECT_FALSE(manager->open_incident());
    cycle(sample_at(20s, 95));
    EXPECT_TRUE(manager->open_incident());
}

// A 600 s limit keeps the limit out of the way. Calm from 100 s, recovery is declared at 105 s but
// dated at the first calm sample. The sample at 105 s still counts as an incident sample, and the
// report comes due at 130 s.
TEST_F(IncidentManagerTest, RecoveryThenPostRecoveryWindow) {
    timing.max_investigation_seconds = 600;
    start();
    cycle(sample_at(-10s, 95));
    cycle(sample_at(0s, 95));
    ASSERT_TRUE(manager->open_incident());
    EXPECT_FALSE(run_seconds(1, 99, 95));
    EXPECT_FALSE(run_seconds(100, 104, 50));
    EXPECT_EQ(log.count("resource recovered"), 0u);
    EXPECT_FALSE(cycle(sample_at(105s, 50)));
    EXPECT_EQ(manager->open_incident()->recovered_at, kOnset + 100s);
    EXPECT_EQ(log.count("INFO resource recovered, entering post-recovery evidence window "
                        "incident_id=INC-2026-000001"),
              1u);
    EXPECT_FALSE(run_seconds(106, 129, 50));
    auto done = cycle(sample_at(130s, 50));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->incident_samples.size(), 106u);      // onset, 1..105
    EXPECT_EQ(done->post_recovery_samples.size(), 25u);  // 106..130
    EXPECT_FALSE(manager->open_incident());
}

// Calm from 100 s, so when the default 120 s limit ends the incident it has already recovered:
// recovered_at stays at 100 s and no limit warning is logged.
TEST_F(IncidentManagerTest, LimitReachedAfterRecoveryEndsWithoutWarning) {
    start();  // default limit 120 s
    cycle(sample_at(-10s, 95));
    cycle(sample_at(0s, 95));
    run_seconds(1, 99, 95);
    run_seconds(100, 119, 50);
    auto done = cycle(sample_at(120s, 50));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->recovered_at, kOnset + 100s);
    EXPECT_EQ(log.count("maximum investigation duration"), 0u);
}

// Still critical at the 120 s limit, the report is forced: recovered_at is the forcing time, and
// the forcing sample is the only post-recovery sample.
TEST_F(IncidentManagerTest, LimitReachedWhileCriticalForcesTheReport) {
    start();
    cycle(sample_at(-10s, 95));
    cycle(sample_at(0s, 95));
    EXPECT_FALSE(run_seconds(1, 119, 95));
    auto done = cycle(sample_at(120s, 95));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->recovered_at, kOnset + 120s);
    ASSERT_EQ(done->post_recovery_samples.size(), 1u);
    EXPECT_EQ(done->post_recovery_samples[0].timestamp, kOnset + 120s);
    EXPECT_EQ(
        log.count(
            "WARN incident exceeded maximum investigation duration without recovering (sustained "
            "critical resource); force-finalizing report incident_id=INC-2026-000001 resource=CPU "
            "duration_seconds=120"),
        1u);
    // Still critical: no new incident until the value has been below once.
    EXPECT_FALSE(run_seconds(121, 200, 95));
    EXPECT_FALSE(manager->open_incident());
    // One calm sample re-arms CPU. Critical from 202 s, the new incident opens at 212 s after the
    // trigger duration, and takes the next number.
    cycle(sample_at(201s, 50));
    run_seconds(202, 212, 95);
    ASSERT_TRUE(manager->open_incident());
    EXPECT_EQ(manager->open_incident()->id, "INC-2026-000002");
}

// below_threshold_since is set by the first calm sample at 10 s and cleared by the critical one at
// 13 s. The incident then holds 14 samples: the onset plus 1..13.
TEST_F(IncidentManagerTest, ADipResetsTheCalmStretch) {
    start();
    cycle(sample_at(-10s, 95));
    cycle(sample_at(0s, 95));
    run_seconds(1, 9, 95);
    run_seconds(10, 12, 50);
    EXPECT_EQ(manager->open_incident()->below_threshold_since, kOnset + 10s);
    cycle(sample_at(13s, 95));
    EXPECT_FALSE(manager->open_incident()->below_threshold_since);
    EXPECT_EQ(manager->open_incident()->incident_samples.size(), 14u);
    EXPECT_FALSE(manager->open_incident()->recovered_at);
}

// With a post-recovery window no longer than the recovery duration, the incident is due in the
// very cycle that declares recovery, so it has no post-recovery samples.
TEST_F(IncidentManagerTest, ShortPostWindowIsDueWhenRecoveryIsDeclared) {
    timing.post_recovery_seconds = 5;  // not longer than the recovery duration
    start();
    cycle(sample_at(-10s, 95));
    cycle(sample_at(0s, 95));
    EXPECT_FALSE(run_seconds(1, 5, 50));
    auto done = cycle(sample_at(6s, 50));  // calm since t = 1 for 5 s
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->post_recovery_samples.empty());
}

// CPU and disk go critical together and CPU opens first. The disk breach lasts throughout, so it
// opens in the cycle right after the CPU report.
TEST_F(IncidentManagerTest, OneIncidentAtATimeCpuFirst) {
    start();
    cycle(sample_at(-10s, 95, 10, 95));
    cycle(sample_at(0s, 95, 10, 95));
    ASSERT_TRUE(manager->open_incident());
    EXPECT_EQ(manager->open_incident()->incident_type, IncidentType::Cpu);
    // CPU recovers; the disk stays critical through the whole incident.
    for (int t = 1; t <= 40; ++t) {
        auto done = cycle(sample_at(std::chrono::seconds(t), 50, 10, 95));
        if (done) {
            EXPECT_EQ(done->incident_type, IncidentType::Cpu);
            EXPECT_FALSE(manager->open_incident());
            cycle(sample_at(std::chrono::seconds(t + 1), 50, 10, 95));
            ASSERT_TRUE(manager->open_incident());
            EXPECT_EQ(manager->open_incident()->incident_type, IncidentType::Disk);
            return;
        }
    }
    FAIL() << "the CPU incident never became due";
}

// Only this year's exact prefix followed by digits (a leading '+' allowed) and ".json" counts.
// Lowercase, another year, no digits, an .html name, a number beyond 32 bits and hex are not
// counted, so the highest counted number is 12.
TEST_F(IncidentManagerTest, SequenceFromThisYearsReports) {
    for (const char* name :
         {"INC-2026-000007.json", "INC-2026-12.json", "INC-2026-+3.json", "inc-2026-000099.json",
          "INC-2025-000500.json", "INC-2026-.json", "INC-2026-000050.html",
          "INC-2026-99999999999.json", "INC-2026-0x20.json"})
        write_file(incidents.path() / name, "{}");
    start();
    EXPECT_EQ(manager->sequence(), 12u);
    // Two critical samples 10 s apart reach the trigger duration and open incident 13.
    cycle(sample_at(0s, 95));
    cycle(sample_at(10s, 95));
    EXPECT_EQ(manager->open_incident()->id, "INC-2026-000013");
}

// Six digits is a minimum width, not a limit. An empty directory starts at 1.
TEST_F(IncidentManagerTest, SequenceNumbering) {
    struct Case {
        const char* existing;
        const char* next;
    };
    const Case cases[] = {
        {"INC-2026-999999.json", "INC-2026-1000000"},
        // Beyond 32 bits the counter goes on instead of wrapping to 0.
        {"INC-2026-4294967295.json", "INC-2026-4294967296"},
        {nullptr, "INC-2026-000001"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.existing) write_file(dir.path() / c.existing, "{}");
        IncidentManager m(thresholds, timing, clock, ReportDirectories{dir.path(), reports.path()});
        m.init_sequence();
        MetricSample onset = sample_at(0s, 95);
        // Opened directly, bypassing evaluate, with a history holding just the onset.
        m.open(IncidentType::Cpu, onset, {onset});
        EXPECT_EQ(m.open_incident()->id, c.next);
    }
}

// Started in the previous year, the start-up scan matches nothing (sequence 0). At open time
// numbers 1 and 2 are taken, by a JSON in the incident directory and an HTML page in the report
// directory, so the id gets 3.
TEST_F(IncidentManagerTest, ExistingReportsAreNeverOverwritten) {
    // The listing at start-up did not see these (another year's prefix
    // at start, a report page without its JSON): their numbers are skipped.
    write_file(incidents.path() / "INC-2026-000001.json", "{}");
    write_file(reports.path() / "INC-2026-000002.html", "<html>");
    clock->set_utc(kOnset - std::chrono::days(365));  // started in 2025
    start();
    EXPECT_EQ(manager->sequence(), 0u);
    clock->set_utc(kOnset);  // the year changed while running
    MetricSample onset = sample_at(0s, 95);
    manager->open(IncidentType::Cpu, onset, {onset});
    EXPECT_EQ(manager->open_incident()->id, "INC-2026-000003");
}

// The counter carries on from 41 into the next year's prefix instead of restarting at 1.
TEST_F(IncidentManagerTest, YearChangeKeepsCounting) {
    write_file(incidents.path() / "INC-2026-000041.json", "{}");
    start();
    clock->set_utc(std::chrono::sys_days(std::chrono::year(2027) / 1 / 1) + 1h);
    MetricSample onset = sample_at(0s, 95);
    manager->open(IncidentType::Memory, onset, {onset});
    EXPECT_EQ(manager->open_incident()->id, "INC-2027-000042");
}

// Returns the number after the prefix when the remainder is digits (optionally after '+') followed
// by exactly ".json". It rejects values above 4294967295, an empty number, extra or upper-case
// suffixes, a space, and a missing extension.
TEST(IncidentNumber, FileNames) {
    EXPECT_EQ(parse_incident_number("INC-2026-000007.json", "INC-2026-"), 7u);
    EXPECT_EQ(parse_incident_number("INC-2026-+3.json", "INC-2026-"), 3u);
    EXPECT_EQ(parse_incident_number("INC-2026-4294967295.json", "INC-2026-"), 4294967295u);
    for (const char* bad :
         {"INC-2026-4294967296.json", "INC-2026-.json", "INC-2026-1.json.bak", "INC-2026-1.JSON",
          "INC-2026- 1.json", "INC-2026-", "INC-2026.json", ""})
        EXPECT_FALSE(parse_incident_number(bad, "INC-2026-")) << bad;
}

}  // namespace
}  // namespace tw
