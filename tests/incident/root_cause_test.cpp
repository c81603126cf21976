/*
 * Tests root-cause scoring: per-process means over a window of samples, each candidate's score and
 * reasons, the top-five ranking, and the verdict drawn from the best score. The helpers build
 * process samples, metric samples and an open incident with its three windows (before, during,
 * after recovery), so each test states only the numbers it needs. The worked numbers pin the score
 * to three parts: up to 25 points for growth over the baseline, up to 20 for the drop after
 * recovery, and 0.55 per percent of the incident's total contention.
 */
#include "incident/root_cause.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Only the field that matches the incident type is read: CPU percent for Cpu, memory bytes for
// Memory, and read plus write rates for Disk.
ProcessSample proc(std::string name, float cpu, std::uint64_t memory = 0, double read = 0,
                   double write = 0) {
    ProcessSample p;
    p.name = std::move(name);
    p.cpu_percent = cpu;
    p.memory_bytes = memory;
    p.disk_read_bytes_per_sec = read;
    p.disk_write_bytes_per_sec = write;
    return p;
}

MetricSample with(std::vector<ProcessSample> processes) {
    MetricSample s;
    s.processes = std::move(processes);
    return s;
}

// The three windows feed the baseline, incident and recovery means of score_candidates.
OpenIncident incident(IncidentType type, std::vector<MetricSample> pre,
                      std::vector<MetricSample> during, std::vector<MetricSample> post) {
    OpenIncident i;
    i.incident_type = type;
    i.pre_incident_samples = std::move(pre);
    i.incident_samples = std::move(during);
    i.post_recovery_samples = std::move(post);
    return i;
}

// A process is averaged over every sample, including samples where it is absent, so 80 over four
// samples gives 20. Entries with the same name in one sample add up (5 + 7 = 12). Disk sums read
// and write rates (10 + 30 = 40).
TEST(RootCause, MeansBySampleCountAndName) {
    std::vector<MetricSample> samples = {with({proc("a", 80)}), with({}), with({}), with({})};
    EXPECT_DOUBLE_EQ(average_process_metric(samples, IncidentType::Cpu).at("a"), 20.0);
    samples = {with({proc("w", 5), proc("w", 7)})};
    EXPECT_DOUBLE_EQ(average_process_metric(samples, IncidentType::Cpu).at("w"), 12.0);
    samples = {with({proc("m", 0, 1000, 10, 30)})};
    EXPECT_DOUBLE_EQ(average_process_metric(samples, IncidentType::Memory).at("m"), 1000.0);
    EXPECT_DOUBLE_EQ(average_process_metric(samples, IncidentType::Disk).at("m"), 40.0);
    EXPECT_TRUE(average_process_metric({}, IncidentType::Cpu).empty());
}

// Traced: A grows from 10 to 60, which caps growth at 25 points. It drops from 60 to 5, a drop of
// 55/60, which gives 18.33 points. Its share is 60 of 80, so 75 × 0.55 = 41.25, for about 84.58 in
// total. B stays at 20, so it earns only 25 × 0.55 = 13.75 and no drop reason.
TEST(RootCause, WorkedExample) {
    auto i =
        incident(IncidentType::Cpu, {with({proc("A", 10), proc("B", 20)})},
                 {with({proc("A", 60), proc("B", 20)})}, {with({proc("A", 5), proc("B", 20)})});
    auto candidates = score_candidates(i);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].label, "A");
    EXPECT_NEAR(candidates[0].score, 84.5833f, 1e-3);
    EXPECT_EQ(candidates[0].category, RootCauseCategory::Process);
    EXPECT_EQ(candidates[0].reasons,
              (std::vector<std::string>{
                  "A activity averaged 60.0 during the incident window versus 10.0 beforehand.",
                  "A activity dropped by 92% after the resource recovered.",
                  "A accounted for 75% of total contention observed during the incident."}));
    EXPECT_FLOAT_EQ(candidates[1].score, 13.75f);
    EXPECT_EQ(candidates[1].reasons.size(), 2u);

    auto verdict = select_root_cause(candidates, IncidentType::Cpu);
    EXPECT_TRUE(verdict.process_named);
    EXPECT_EQ(verdict.root_cause.probable_cause, "A");
    EXPECT_EQ(verdict.root_cause.evidence_quality, EvidenceQuality::High);
    EXPECT_NEAR(verdict.root_cause.confidence_percent, 84.5833f, 1e-3);
    EXPECT_FALSE(verdict.root_cause.reason_if_unknown);
    EXPECT_EQ(verdict.root_cause.candidates_considered.size(), 2u);
}

TEST(RootCause, ScoreParts) {
    // (baseline, incident mean, recovery, share of the total) -> score.
    // Recovery equal to the mean gives no drop; the total is 100.
    struct Case {
        double baseline, mean;
        std::optional<double> recovery;  // nullopt: absent after recovery
        float score;
        std::size_t reasons;
    };
    // Growth earns half its points when the mean doubles and all of them at three times the
    // baseline. A zero baseline with activity counts as full growth. A process missing after
    // recovery counts as a full drop. A 30% drop earns 6 points but adds no reason line.
    const Case cases[] = {
        {10, 20, 20, 0.5f * 25 + 20 * 0.55f, 2},         // doubled: growth 0.5
        {10, 30, 30, 25 + 30 * 0.55f, 2},                // tripled: full growth
        {0, 40, 40, 25 + 40 * 0.55f, 2},                 // no baseline, active: full growth
        {40, 40, std::nullopt, 20 + 40 * 0.55f, 3},      // gone after recovery: full drop
        {40, 40, 28, 30.0f / 100 * 20 + 40 * 0.55f, 2},  // dropped by 30 %: no drop reason
        {50, 20, 20, 20 * 0.55f, 2},                     // shrank: growth limited to 0
    };
    for (const Case& c : cases) {
        ProcessMeans baseline{{"p", c.baseline}}, recovery;
        if (c.recovery) recovery["p"] = *c.recovery;
        auto candidate = score_process_candidate("p", c.mean, 100, baseline, recovery);
        ASSERT_TRUE(candidate);
        EXPECT_NEAR(candidate->score, c.score, 1e-4) << c.mean;
        EXPECT_EQ(candidate->reasons.size(), c.reasons) << c.mean;
    }
    // Both means would score well above any verdict threshold, since growth and drop are full
    // here. The cut between 1.9 and 2.0 therefore falls on the incident mean, not on the score.
    EXPECT_FALSE(score_process_candidate("p", 1.9, 100, {}, {}));
    EXPECT_TRUE(score_process_candidate("p", 2.0, 100, {}, {}));
}

// Seven processes at 10 to 16 with identical windows differ only in share. The list is sorted by
// score from high to low and cut to five, so p0 and p1 fall out.
TEST(RootCause, KeepsTheBestFive) {
    std::vector<ProcessSample> during;
    for (int i = 0; i < 7; ++i)
        during.push_back(proc("p" + std::to_string(i), static_cast<float>(10 + i)));
    auto candidates = score_candidates(
        incident(IncidentType::Cpu, {with(during)}, {with(during)}, {with(during)}));
    ASSERT_EQ(candidates.size(), 5u);
    EXPECT_EQ(candidates.front().label, "p6");
    EXPECT_EQ(candidates.back().label, "p2");
}

// With no recovery samples, every process is treated as gone after recovery. Each one gets the
// 100% drop reason as its second reason.
TEST(RootCause, NoPostRecoverySamplesMeansFullDrop) {
    auto candidates =
        score_candidates(incident(IncidentType::Cpu, {with({proc("x", 50), proc("y", 50)})},
                                  {with({proc("x", 50), proc("y", 50)})}, {}));
    ASSERT_EQ(candidates.size(), 2u);
    for (const auto& c : candidates)
        EXPECT_EQ(c.reasons[1],
                  c.label + " activity dropped by 100% after the resource recovered.");
}

TEST(RootCause, Verdicts) {
    auto candidate = [](float score) {
        RootCauseCandidate c;
        c.label = "svc";
        c.category = RootCauseCategory::Process;
        c.score = score;
        return c;
    };
    struct Case {
        float score;
        bool named;
        EvidenceQuality quality;
    };
    // A process is named from a score of 40. Quality is Low below 55, Medium from 55, and High
    // from 80. Confidence is the score unchanged.
    const Case cases[] = {{40.0f, true, EvidenceQuality::Low},
                          {55.0f, true, EvidenceQuality::Medium},
                          {80.0f, true, EvidenceQuality::High},
                          {39.99f, false, EvidenceQuality::Low}};
    for (const Case& c : cases) {
        auto v = select_root_cause({candidate(c.score)}, IncidentType::Cpu);
        EXPECT_EQ(v.process_named, c.named) << c.score;
        EXPECT_EQ(v.root_cause.evidence_quality, c.quality) << c.score;
        EXPECT_EQ(v.root_cause.confidence_percent, c.score);
    }

    // Below the threshold, the cause is unknown but the category follows the incident type. The
    // candidates are still listed.
    auto memory = select_root_cause({candidate(30.0f)}, IncidentType::Memory);
    EXPECT_EQ(memory.root_cause.probable_cause,
              "Unknown \u2014 no single process clearly dominated MEMORY contention");
    EXPECT_EQ(memory.root_cause.category, RootCauseCategory::Memory);
    EXPECT_EQ(memory.root_cause.candidates_considered.size(), 1u);
    EXPECT_EQ(memory.root_cause.reason_if_unknown,
              "Multiple processes contributed without a clearly dominant contributor; insufficient "
              "telemetry to "
              "isolate a single root cause.");
    EXPECT_EQ(select_root_cause({candidate(1.0f)}, IncidentType::Disk).root_cause.category,
              RootCauseCategory::Storage);

    // All idle: nobody above the floor.
    auto idle = incident(IncidentType::Disk, {}, {with({proc("a", 0), proc("b", 0)})}, {});
    // Zero activity stays under the mean floor, so there are no candidates and the verdict falls
    // back to Unknown with 0% confidence.
    auto none = select_root_cause(score_candidates(idle), IncidentType::Disk);
    EXPECT_FALSE(none.process_named);
    EXPECT_EQ(none.root_cause.probable_cause, "Unknown");
    EXPECT_EQ(none.root_cause.category, RootCauseCategory::Unknown);
    EXPECT_EQ(none.root_cause.confidence_percent, 0.0f);
    EXPECT_TRUE(none.root_cause.candidates_considered.empty());
    EXPECT_EQ(none.root_cause.reason_if_unknown,
              "Insufficient telemetry was available during the incident window.");
}

}  // namespace
}  // namespace tw
