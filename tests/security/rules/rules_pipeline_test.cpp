// A brute-force burst through the pipeline's batch: the alerts are stored
// in the chain right after their triggers and the ones at or above the
// notification threshold are queued for the notifiers.
#include <gtest/gtest.h>

#include "notification/notification_queue.hpp"
#include "security/pipeline/batch_transaction.hpp"
#include "security/pipeline/pipeline_fixture.hpp"

namespace tw {
namespace {

// One setting for the minimum notification severity, and the rule names expected in the queue, in
// order.
struct BurstCase {
    const char* name;
    const char* min_alert_severity;
    std::vector<std::string> queued_rules;
};

// The pipeline fixture combined with gtest parameters.
class RulesThroughPipeline : public PipelineTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(RulesThroughPipeline, BurstAlertsAreChainedAfterTheirTriggersAndNotified) {
    config_.notification.min_alert_severity = GetParam().min_alert_severity;
    auto p = make_pipeline();
    // The pipeline sends alerts through the queue's sender. The receiver is drained after the
    // batch commits.
    auto queue = make_notification_queue(16);
    p->notifications = queue.sender;

    std::vector<PipelineMessage> batch;
    for (int i = 0; i < 8; ++i) {
        Event e = make_test_event(Category::Auth, "auth.failure", "failed login", kTestNow + std::chrono::seconds(i));
        e.outcome = Outcome::Failure;
        e.user = "alice";
        e.src_ip = "203.0.113.5";
        batch.emplace_back(std::move(e));
    }
    Event success = make_test_event(Category::Auth, "auth.success", "login", kTestNow + 10s);
    success.user = "alice";
    success.src_ip = "203.0.113.5";
    batch.emplace_back(std::move(success));
    // Eight failures followed by a success, all in one batch.
    ASSERT_EQ(process_batch(*p, batch).status, BatchStatus::Committed);

    // Each alert row comes right after its trigger: bruteforce after the eighth failure,
    // success_after_failures after the success.
    EXPECT_EQ(column("SELECT action FROM events ORDER BY id"),
              (std::vector<std::string>{"auth.failure", "auth.failure", "auth.failure", "auth.failure",
                                        "auth.failure", "auth.failure", "auth.failure", "auth.failure",
                                        "alert.bruteforce", "auth.success", "alert.success_after_failures"}));
    // trigger_event_id holds the row id of the trigger. Rows 8 and 10 are the triggers, and rows 9
    // and 11 are the alerts.
    EXPECT_EQ(column("SELECT CAST(json_extract(details, '$.trigger_event_id') AS TEXT) FROM events WHERE category = 'alert' "
                     "ORDER BY id"),
              (std::vector<std::string>{"8", "10"}));
    EXPECT_EQ(column("SELECT message FROM events WHERE id = 9"),
              std::vector<std::string>{"Brute force from 203.0.113.5: 8 failed logins in 120s"});
    // The alerts are part of the hash chain along with the events.
    EXPECT_TRUE(chain_links_intact());

    std::vector<std::string> queued;
    Notification n;
    while (queue.receiver.try_recv(n) == RecvStatus::Value) {
        // Every queued notification is a SecurityAlert built from the alert's host and source
        // fields.
        const auto& a = std::get<SecurityAlert>(n);
        EXPECT_EQ(a.host, "host1");
        EXPECT_EQ(a.src_ip, "203.0.113.5");
        queued.push_back(a.rule);
    }
    EXPECT_EQ(queued, GetParam().queued_rules);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, RulesThroughPipeline,
    ::testing::Values(BurstCase{"High", "high", {"success_after_failures"}},
                      BurstCase{"Medium", "medium", {"bruteforce", "success_after_failures"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw
