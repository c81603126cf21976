/*
 * Tests run_notification_worker with recording notifiers that write each delivery into a shared
 * journal and can be made to throw. Each test queues messages with enqueue_notification and then
 * releases the sender, so the worker sees the queue closed and returns once everything is
 * delivered. Log output is captured into log_lines at Debug level. The tests pin down delivery
 * order across notifiers, error logging, the alert rate limit shared by all notifiers, the
 * 256-message queue bound, and silent drops once the receiver is gone.
 */
#include "notification/notification_worker.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/thread.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// What every notifier of a test saw, in order: "name:alert:title" or
// "name:incident:id".
using Journal = std::vector<std::string>;

// Each send records before failing, so the journal shows that a failing notifier was still called.
class RecordingNotifier : public Notifier {
public:
    RecordingNotifier(std::string name, Journal& journal, bool fail = false)
        : name_(std::move(name)), journal_(journal), fail_(fail) {}

    std::function<void()> on_incident;  // runs after the incident is recorded

    std::string_view name() const override { return name_; }
    void send_incident(const IncidentReport& report) override {
        journal_.push_back(name_ + ":incident:" + report.incident_id);
        if (on_incident) on_incident();
        if (fail_) fail();
    }
    void send_alert(const SecurityAlert& alert) override {
        journal_.push_back(name_ + ":alert:" + alert.title);
        if (fail_) fail();
    }

private:
    // Throws an Error wrapped by with_context, so the outer message is "sending e-mail" and
    // "connection refused" sits only in the chain.
    [[noreturn]] void fail() {
        with_context("sending e-mail", [] { throw Error("connection refused"); });
        throw Error("unreachable");
    }

    std::string name_;
    Journal& journal_;
    bool fail_;
};

SecurityAlert alert(std::string title) {
    SecurityAlert a;
    a.title = std::move(title);
    a.rule = "test_rule";
    return a;
}

IncidentReport incident(std::string id) {
    IncidentReport r;
    r.incident_id = std::move(id);
    return r;
}

class NotificationWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::install_for_tests(log::Filter::at_level(log::Level::Debug),
                               [this](const std::string& line) { log_lines.push_back(line); });
    }
    void TearDown() override { log::uninstall_for_tests(); }

    // The notifier list owns the object. The returned reference stays valid as the vector grows,
    // because unique_ptr keeps the object in place, until run() moves the list away.
    RecordingNotifier& add(std::string name, bool fail = false) {
        auto n = std::make_unique<RecordingNotifier>(std::move(name), journal, fail);
        auto& ref = *n;
        notifiers.push_back(std::move(n));
        return ref;
    }

    // Queues the messages, closes the queue and runs the worker until it
    // has delivered them all.
    void run(std::vector<Notification> messages) {
        auto queue = make_notification_queue();
        for (auto& m : messages) enqueue_notification(queue.sender, std::move(m));
        // Releasing the only sender closes the queue. Without it the worker would keep waiting for
        // more messages and run() would not return.
        queue.sender.release();
        run_notification_worker(std::move(queue.receiver), std::move(notifiers), clock);
    }

    // The monotonic clock starts at ten hours; only the incident hook in the rate-limit test moves
    // it.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(UtcTime(), MonoTime(10h));
    std::vector<std::unique_ptr<Notifier>> notifiers;
    Journal journal;
    std::vector<std::string> log_lines;
};

TEST_F(NotificationWorkerTest, FailingNotifierIsLoggedAndTheNextOneStillRuns) {
    add("console");
    add("email", /*fail=*/true);
    add("webhook");
    run({alert("A"), incident("INC-2026-000001")});

    // Each message reaches every notifier, in the order they were added, before the next message
    // starts. The failure in email stops neither webhook nor the incident that follows.
    EXPECT_EQ(journal, (Journal{"console:alert:A", "email:alert:A", "webhook:alert:A",
                                "console:incident:INC-2026-000001",
                                "email:incident:INC-2026-000001",
                                "webhook:incident:INC-2026-000001"}));
    // Exactly two lines appear: one error for the alert and one for the incident, and nothing for
    // the successful deliveries.
    ASSERT_EQ(log_lines.size(), 2u);
    // The error field holds the outermost message only, not the chain.
    EXPECT_NE(log_lines[0].find("ERROR alert notification failed notifier=email error=sending e-mail"),
              std::string::npos);
    EXPECT_EQ(log_lines[0].find("connection refused"), std::string::npos);
    EXPECT_NE(log_lines[1].find(
                  "ERROR incident notification failed notifier=email error=sending e-mail"),
              std::string::npos);
}

TEST_F(NotificationWorkerTest, AlertWhoseNotifiersAllFailStillTakesAPlace) {
    add("webhook", /*fail=*/true);
    std::vector<Notification> messages;
    // Sends 31 alerts to a notifier that always fails. The journal holds 30, so a failed delivery
    // still uses up its place in the rate limit and the 31st is suppressed.
    for (int i = 0; i < 31; ++i) messages.emplace_back(alert("A" + std::to_string(i)));
    run(std::move(messages));
    EXPECT_EQ(journal.size(), 30u);
    EXPECT_EQ(journal.back(), "webhook:alert:A29");
}

TEST_F(NotificationWorkerTest, RateLimitSharedByAllNotifiersAndIncidentsPass) {
    add("console");
    // Each incident moves the monotonic clock an hour on, so the alerts after
    // it find a free window.
    add("email").on_incident = [this] { clock->advance(3600s); };

    std::vector<Notification> messages;
    for (int i = 0; i < 30; ++i) messages.emplace_back(alert("ok"));
    messages.emplace_back(alert("dropped 1"));
    messages.emplace_back(alert("dropped 2"));
    messages.emplace_back(incident("INC-2026-000007"));  // delivered while suppressing
    messages.emplace_back(alert("next"));
    messages.emplace_back(alert("plain"));
    run(std::move(messages));

    // 30 alerts reach both notifiers (60 entries), and the two over the limit reach neither. The
    // incident reaches both (2), and both later alerts reach both (4), making 66 in all.
    ASSERT_EQ(journal.size(), 2u * 30 + 2 + 2 * 2);
    Journal tail(journal.begin() + 60, journal.end());
    // The first alert after the window frees up carries the count of the two suppressed before it.
    // The alert after that has no suffix, since nothing more was dropped.
    const std::string suffixed =
        "next (+2 more alerts suppressed by rate limit; see `tarnwick alerts`)";
    EXPECT_EQ(tail, (Journal{"console:incident:INC-2026-000007", "email:incident:INC-2026-000007",
                             "console:alert:" + suffixed, "email:alert:" + suffixed,
                             "console:alert:plain", "email:alert:plain"}));
    // Neither the suppression nor the suffix writes a log line.
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(NotificationWorkerTest, FullQueueDropsTheNewMessageWithOneWarning) {
    add("console");
    auto queue = make_notification_queue();
    // The worker is not running yet, so nothing drains the queue: 256 incidents fill it exactly
    // and none of them warns.
    for (int i = 0; i < 256; ++i) enqueue_notification(queue.sender, incident(std::to_string(i)));
    EXPECT_TRUE(log_lines.empty());
    // Alerts count against the same bound as incidents; the 257th message is dropped and logs one
    // warning.
    enqueue_notification(queue.sender, alert("257th"));
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_NE(log_lines[0].find(
                  "WARN notification queue full; dropping notification (it is still stored and "
                  "searchable)"),
              std::string::npos);

    queue.sender.release();
    run_notification_worker(std::move(queue.receiver), std::move(notifiers), clock);
    // The waiting ones all arrive, in order.
    ASSERT_EQ(journal.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(journal[i], "console:incident:" + std::to_string(i));
}

TEST_F(NotificationWorkerTest, ClosedQueueDropsSilently) {
    auto queue = make_notification_queue();
    { auto gone = std::move(queue.receiver); }  // the worker has ended
    enqueue_notification(queue.sender, alert("late"));
    enqueue_notification(queue.sender, incident("INC-2026-000002"));
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(NotificationWorkerTest, WorkerDeliversEverythingQueuedBeforeClosingThenEnds) {
    add("console");
    auto queue = make_notification_queue();
    // Wrapping the move-only receiver and notifier list in shared_ptr makes the lambda copyable,
    // while the worker thread can still move them out.
    auto worker = NamedThread::spawn(
        "notify", [rx = std::make_shared<NotificationReceiver>(std::move(queue.receiver)),
                   list = std::make_shared<std::vector<std::unique_ptr<Notifier>>>(
                       std::move(notifiers)),
                   c = clock]() mutable {
            run_notification_worker(std::move(*rx), std::move(*list), c);
        });
    // Copying a sender adds a producer; the queue closes only once every copy is released.
    NotificationSender producer = queue.sender;  // a second producer, like the pipeline
    enqueue_notification(producer, incident("INC-2026-000003"));
    enqueue_notification(queue.sender, alert("last"));
    producer.release();
    // While queue.sender is still held the worker keeps waiting, so it must not finish within 20
    // ms.
    EXPECT_FALSE(worker.wait_finished(std::chrono::steady_clock::now() + 20ms));
    queue.sender.release();  // closes the queue
    ASSERT_TRUE(worker.wait_finished(std::chrono::steady_clock::now() + 10s));
    worker.join();
    // Messages from both producers arrive in the order they were sent.
    EXPECT_EQ(journal, (Journal{"console:incident:INC-2026-000003", "console:alert:last"}));
}

}  // namespace
}  // namespace tw
