// The cooldown, the alert event and the rules on privilege failures,
// account changes, services, audit logs and scheduled tasks.
#include <gtest/gtest.h>

#include "security/rules/alert_cooldowns.hpp"
#include "security/rules/alert_event.hpp"
#include "security/rules/rule_fixture.hpp"

namespace tw {
namespace {

// allows() is true when the rule and key pair has no record, or when the given time is at least
// one period after the recorded one, and it then stores that time. So 899 s after T0 is refused
// and 900 s is allowed again, while another key under the same rule keeps its own record.
TEST(AlertCooldowns, PeriodBoundaryEarlierTimesAndZeroPeriod) {
    AlertCooldowns c(900s);
    EXPECT_TRUE(c.allows("r", "k", kRuleT0));
    EXPECT_FALSE(c.allows("r", "k", kRuleT0 + 899s));
    EXPECT_TRUE(c.allows("r", "other", kRuleT0 + 899s));
    EXPECT_TRUE(c.allows("r", "k", kRuleT0 + 900s));
    // An earlier time is allowed and moves the record back.
    EXPECT_TRUE(c.allows("r", "k", kRuleT0 + 10s));
    EXPECT_EQ(c.last_alert("r", "k"), kRuleT0 + 10s);
    // The four allowed calls (T0, 'other' at +899 s, +900 s and +10 s) left four journal entries,
    // and the refused call added none. Taking the journal hands it over and leaves it empty.
    EXPECT_EQ(c.take_journal().size(), 4u);
    EXPECT_TRUE(c.take_journal().empty());

    AlertCooldowns none(0s);
    // With a zero period every call is allowed, even three at the same instant.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(none.allows("r", "k", kRuleT0));

    // A cooldown as long as the time type allows never overflows.
    AlertCooldowns forever(saturating_seconds(UINT64_MAX));
    EXPECT_TRUE(forever.allows("r", "k", kRuleT0));
    // A hundred years after the first alert is still inside the saturated period.
    EXPECT_FALSE(forever.allows("r", "k", kRuleT0 + std::chrono::hours(24 * 365 * 100)));
}

TEST(AlertCooldowns, KeyJoinsRuleAndKeyWithUnitSeparator) {
    // The literal is split in two because a hex escape takes every hex digit after it, so a joined
    // literal would read the 1 after 1f as part of the escape.
    EXPECT_EQ(AlertCooldowns::make_key("bruteforce", "1.2.3.4"), "bruteforce\x1f" "1.2.3.4");
}

// roll_back undoes each journal entry. The refreshed 'old' record returns to T0, and 'new', which
// had no record before, loses it again. The first journal is dropped beforehand so that only the
// two later calls are undone.
TEST(AlertCooldowns, RestoreAndRollBackGiveTheCooldownBack) {
    AlertCooldowns c(900s);
    ASSERT_TRUE(c.allows("r", "old", kRuleT0));
    (void)c.take_journal();
    ASSERT_TRUE(c.allows("r", "old", kRuleT0 + 1000s));
    ASSERT_TRUE(c.allows("r", "new", kRuleT0 + 1000s));
    c.roll_back(c.take_journal());
    EXPECT_EQ(c.last_alert("r", "old"), kRuleT0);
    EXPECT_FALSE(c.last_alert("r", "new"));
}

TEST(AlertCooldowns, PruningAboveTheLimitKeepsRunningCooldowns) {
    AlertCooldowns c(900s);
    for (std::size_t i = 0; i < AlertCooldowns::kPruneAbove; ++i)
        ASSERT_TRUE(c.allows("r", std::to_string(i), kRuleT0 + std::chrono::seconds(i % 2 ? 0 : 100)));
    ASSERT_EQ(c.size(), AlertCooldowns::kPruneAbove);
    // 1000 s later the keys at T0 have run out (cut-off T0 + 100 s); those at
    // T0 + 100 s are exactly at the cut-off and stay.
    ASSERT_TRUE(c.allows("r", "last", kRuleT0 + 1000s));
    // The even-numbered half survives, plus the new 'last' entry.
    EXPECT_EQ(c.size(), AlertCooldowns::kPruneAbove / 2 + 1);
    EXPECT_TRUE(c.last_alert("r", "0"));
    EXPECT_FALSE(c.last_alert("r", "1"));
}

// build_alert copies the trigger's timestamp, user, source address, session, target and process.
// It does not copy the id, outcome, hashes, session keys or link keys. The action is 'alert.' plus
// the rule name, and the details name the rule and the trigger's action.
TEST(AlertEvent, CopiesTheTriggerAndNamesTheRule) {
    Event t = rule_event(Category::Process, "process.start", 5s);
    t.id = 7;
    t.outcome = Outcome::Success;
    t.user = "alice";
    t.src_ip = "10.0.0.1";
    t.session_id = "s-1";
    t.target = "/tmp/x";
    t.process = ProcessInfo{1, 2, "bash"};
    t.after_sha = "abc";
    t.hash = "def";
    t.session_keys = {"ts:1"};
    const Event a = build_alert(t, "download_exec", Severity::High, "title");
    EXPECT_FALSE(a.id);
    EXPECT_EQ(a.ts, t.ts);
    EXPECT_EQ(a.host, "web-01");
    EXPECT_EQ(a.category, Category::Alert);
    EXPECT_EQ(a.action, "alert.download_exec");
    EXPECT_EQ(a.outcome, Outcome::Unknown);
    EXPECT_EQ(a.severity, Severity::High);
    EXPECT_EQ(a.user, t.user);
    EXPECT_EQ(a.src_ip, t.src_ip);
    EXPECT_EQ(a.session_id, t.session_id);
    EXPECT_EQ(a.target, t.target);
    EXPECT_EQ(a.process, t.process);
    EXPECT_EQ(a.message, "title");
    EXPECT_EQ(a.details, (nlohmann::json{{"rule", "download_exec"}, {"trigger_action", "process.start"}}));
    EXPECT_FALSE(a.before_sha || a.after_sha || a.hash);
    EXPECT_TRUE(a.session_keys.empty() && a.link_keys.empty());
}

using ChangeRulesTest = RuleEngineTest;

// A string 'reason' is shown in brackets, even when it is empty. A missing or non-string reason
// reads as 'authentication failure'. Of these cases only the upper-case 'NOT in sudoers' wording
// raises Medium; the lower-case wording stays Low.
TEST_F(ChangeRulesTest, PrivilegeFailureReasonAndSeverity) {
    struct Case {
        nlohmann::json reason;  // null: no details
        std::string title;
        Severity severity;
    };
    const Case cases[] = {
        {nullptr, "alice failed to elevate privileges (authentication failure)", Severity::Low},
        {42, "alice failed to elevate privileges (authentication failure)", Severity::Low},
        {"user NOT in sudoers ; TTY=pts/0", "alice failed to elevate privileges (user NOT in sudoers ; TTY=pts/0)",
         Severity::Medium},
        {"user not in sudoers", "alice failed to elevate privileges (user not in sudoers)", Severity::Low},
        {"", "alice failed to elevate privileges ()", Severity::Low},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh configuration, so the cooldown left by the previous alert
        // for alice cannot swallow this one.
        configure(RulesConfig{});
        Event e = rule_event(Category::Privilege, "privilege.sudo");
        e.outcome = Outcome::Failure;
        e.user = "alice";
        if (!c.reason.is_null()) e.set_detail_json("reason", c.reason);
        const auto alerts = eval(e);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].message, c.title);
        EXPECT_EQ(alerts[0].severity, c.severity);
        EXPECT_EQ(alerts[0].action, "alert.privilege_failure");
    }
}

TEST_F(ChangeRulesTest, AccountChanges) {
    auto account = [](std::string action, std::string target) {
        Event e = rule_event(Category::Account, action);
        e.target = std::move(target);
        return e;
    };
    auto created = eval(account("account.user_created", "bob"));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].message, "User account created: bob");
    EXPECT_EQ(created[0].severity, Severity::Medium);
    EXPECT_EQ(created[0].action, "alert.account_change");
    // The cooldown is per action: deleting the same account alerts too.
    EXPECT_EQ(eval(account("account.user_deleted", "bob")).size(), 1u);
    EXPECT_TRUE(eval(account("account.user_created", "bob")).empty());
    const auto enabled = eval(account("account.user_enabled", "bob"));
    ASSERT_EQ(enabled.size(), 1u);
    EXPECT_EQ(enabled[0].severity, Severity::Low);
    EXPECT_TRUE(eval(account("account.password_changed", "bob")).empty());

    // Only privileged groups alert. The message shows the group name in lower case and the member
    // detail as given.
    Event added = account("account.group_member_added", "S-1-5-21-1");
    added.set_detail("group", "Administrators");
    added.set_detail("member", "CORP\\bob");
    auto alerts = eval(added);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "CORP\\bob added to privileged group 'administrators'");
    EXPECT_EQ(alerts[0].severity, Severity::High);
    // The cooldown key is the target and the group joined by '|', with the group in its original
    // case.
    EXPECT_TRUE(engine().cooldowns().last_alert("account.group_member_added", "S-1-5-21-1|Administrators"));

    Event users = account("account.group_member_added", "carol");
    users.set_detail("group", "Users");
    EXPECT_TRUE(eval(users).empty());
    // A group that raises nothing takes no cooldown.
    EXPECT_FALSE(engine().cooldowns().last_alert("account.group_member_added", "carol|Users"));

    Event no_member = account("account.group_member_added", "dave");
    no_member.set_detail("group", "WHEEL");
    // Without a member detail the message names the target instead. 'WHEEL' is matched and shown
    // in lower case too.
    alerts = eval(no_member);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "dave added to privileged group 'wheel'");

    RulesConfig off;
    off.account_changes = false;
    configure(off);
    // With account_changes off, even an account that has no cooldown yet raises nothing.
    EXPECT_TRUE(eval(account("account.user_created", "erin")).empty());
}

TEST_F(ChangeRulesTest, ServicesAuditLogsAndScheduledTasks) {
    Event svc = rule_event(Category::Service, "service.installed");
    auto alerts = eval(svc);
    ASSERT_EQ(alerts.size(), 1u);
    // This event has no target, so the message shows '?' in its place.
    EXPECT_EQ(alerts[0].message, "New service installed: ?");
    EXPECT_EQ(alerts[0].action, "alert.persistence_service");
    EXPECT_TRUE(eval(rule_event(Category::Service, "service.started")).empty());

    Event cleared = rule_event(Category::Agent, "log.cleared");
    cleared.message = "Security log cleared by bob";
    alerts = eval(cleared);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].severity, Severity::Critical);
    // Clearing a log is Critical, and the alert prefixes the event's own message. Truncating a log
    // is High.
    EXPECT_EQ(alerts[0].message, "Audit log tampering: Security log cleared by bob");
    Event truncated = rule_event(Category::Agent, "log.truncated");
    truncated.target = "/var/log/auth.log";
    alerts = eval(truncated);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].severity, Severity::High);

    // The scheduled-task rule runs for every category.
    Event task = rule_event(Category::Service, "persistence.scheduled_task");
    task.message = "Scheduled task created: \\Updater";
    task.target = "\\Updater";
    alerts = eval(task);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Scheduled task created: \\Updater");
    EXPECT_EQ(alerts[0].action, "alert.persistence_task");
    EXPECT_EQ(alerts[0].severity, Severity::Medium);

    RulesConfig off;
    off.log_tampering = false;
    configure(off);
    // With log_tampering off, the same cleared-log event raises nothing.
    EXPECT_TRUE(eval(cleared).empty());
}

}  // namespace
}  // namespace tw
