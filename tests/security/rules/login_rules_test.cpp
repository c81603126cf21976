/*
 * Exercises the built-in login rules (brute force, password spray, success after failures,
 * privileged login, new source address and off-hours login), the business-hours parser and time
 * helpers, and the order and fields of the alerts one login produces. Each fixture test starts
 * from a fresh engine whose fake clock sets the host offset. Events are placed at offsets from
 * kRuleT0 and fed one at a time, so per-address failure history and cooldowns build up across
 * calls. Some tests read the known_sources table directly, and one makes its inserts fail through
 * a trigger to show the cooldowns are rolled back.
 */
#include <gtest/gtest.h>

#include "security/rules/business_hours.hpp"
#include "security/rules/known_sources.hpp"
#include "security/rules/rule_fixture.hpp"

namespace tw {
namespace {

// A documentation-range address used as the source of the failures that count.
constexpr const char* kAttacker = "203.0.113.5";

using LoginRulesTest = RuleEngineTest;

// With the default settings, failures at seconds 0 to 6 stay silent and the eighth, at 7 s,
// reaches the threshold.
TEST_F(LoginRulesTest, BruteForceAtTheThresholdThenCooldown) {
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(eval(login_event("auth.failure", kAttacker, "alice", std::chrono::seconds(i))).empty());
    const auto alerts = eval(login_event("auth.failure", kAttacker, "alice", 7s));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].action, "alert.bruteforce");
    EXPECT_EQ(alerts[0].severity, Severity::Medium);
    // The message reports the 8 failures and the 120 s window.
    EXPECT_EQ(alerts[0].message, "Brute force from 203.0.113.5: 8 failed logins in 120s");
    EXPECT_EQ(alerts[0].details["failures"], 8);
    // The ninth failure, one second later, falls inside the cooldown.
    EXPECT_TRUE(eval(login_event("auth.failure", kAttacker, "alice", 8s)).empty());
}

TEST_F(LoginRulesTest, OnlyFailuresInsideTheWindowCount) {
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(eval(login_event("auth.failure", kAttacker, "a", 0s)).empty());
    // 121 s later the seven are outside the 120 s window.
    EXPECT_TRUE(eval(login_event("auth.failure", kAttacker, "a", 121s)).empty());
    // Exactly at the window's edge they still count.
    RulesConfig rules;
    // A fresh engine drops those eight failures, so exactly seven older ones plus this one are
    // counted.
    configure(rules);
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(eval(login_event("auth.failure", kAttacker, "a", 0s)).empty());
    // Failures at 0 s still count at 120 s, so the window's lower bound is inclusive.
    EXPECT_EQ(eval(login_event("auth.failure", kAttacker, "a", 120s)).size(), 1u);
}

TEST_F(LoginRulesTest, LocalSourcesAreNeverCounted) {
    // Loopback, "-" and a missing address are all treated as local.
    for (std::optional<std::string> src : {std::optional<std::string>("127.0.0.1"), std::optional<std::string>("-"),
                                           std::optional<std::string>()}) {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(eval(login_event("auth.failure", src, "a")).empty());
    }
    // failure_sources counts the addresses that have a failure history. None was created.
    EXPECT_EQ(engine().failure_sources(), 0u);
}

TEST_F(LoginRulesTest, PasswordSprayComesBeforeBruteForce) {
    RulesConfig rules;
    // Lowering the threshold to 6 lets the sixth failure below reach it.
    rules.bruteforce_threshold = 6;
    configure(rules);
    const char* users[] = {"erin", "Alice", "bob", "alice", "dave"};
    std::vector<Event> last;
    // "Alice" and "alice" are counted as two accounts, so the five names give five distinct users
    // at the fifth failure.
    for (int i = 0; i < 5; ++i) last = eval(login_event("auth.failure", kAttacker, users[i], std::chrono::seconds(i)));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].action, "alert.password_spray");
    EXPECT_EQ(last[0].message, "Password spraying from 203.0.113.5: 5 different accounts tried in 120s");
    // The account list is sorted by byte value, which puts uppercase "Alice" before "alice".
    EXPECT_EQ(last[0].details["accounts_tried"], (nlohmann::json{"Alice", "alice", "bob", "dave", "erin"}));

    // The spray cooldown runs; the sixth failure reaches the brute-force
    // threshold instead.
    const auto next = eval(login_event("auth.failure", kAttacker, "erin", 5s));
    // The spray cooldown suppresses a second spray alert, and six failures meet the lowered
    // brute-force threshold.
    EXPECT_EQ(rule_names(next), std::vector<std::string>{"bruteforce"});
}

TEST_F(LoginRulesTest, SprayListsAtMostTwentyAccounts) {
    RulesConfig rules;
    rules.spray_distinct_users = 25;
    // A very high threshold keeps brute force from firing, so only the spray rule is seen.
    rules.bruteforce_threshold = 1000;
    configure(rules);
    std::vector<Event> alerts;
    for (int i = 0; i < 25; ++i) alerts = eval(login_event("auth.failure", kAttacker, "u" + std::to_string(100 + i)));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Password spraying from 203.0.113.5: 25 different accounts tried in 120s");
    // The message reports all 25 accounts, but details list only the first 20 in sorted order,
    // starting at "u100".
    EXPECT_EQ(alerts[0].details["accounts_tried"].size(), 20u);
    EXPECT_EQ(alerts[0].details["accounts_tried"][0], "u100");
}

TEST_F(LoginRulesTest, SuccessAfterFailures) {
    ASSERT_TRUE(eval(login_event("auth.failure", kAttacker, "CORP\\Alice", 0s)).empty());
    // The failures for "bob" count toward the address total but not toward the same-user count.
    ASSERT_TRUE(eval(login_event("auth.failure", kAttacker, "bob", 1s)).empty());
    // Only two failures exist at this point, and the test expects no alert.
    EXPECT_TRUE(eval(login_event("auth.success", kAttacker, "alice", 2s)).empty());  // two failures
    ASSERT_TRUE(eval(login_event("auth.failure", kAttacker, "alice", 3s)).empty());

    // At 599 s the failures at 0, 1 and 3 s are all within 5 × 120 = 600 s, so failed_attempts is
    // 3.
    const auto alerts = eval(login_event("auth.success", kAttacker, "alice", 599s));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].severity, Severity::Critical);
    EXPECT_EQ(alerts[0].message, "Login SUCCEEDED for alice from 203.0.113.5 after 3 failed attempts from that address");
    EXPECT_EQ(alerts[0].details["failed_attempts"], 3);
    // "CORP\Alice" and "alice" both count as alice, so the domain prefix and case are ignored
    // here.
    EXPECT_EQ(alerts[0].details["failed_attempts_same_user"], 2);  // CORP\Alice and alice

    // Outside 5 x 120 s the failures no longer count (fresh cooldowns).
    configure(RulesConfig{});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(eval(login_event("auth.failure", kAttacker, "a", 0s)).empty());
    // 601 − 600 = 1 s, which is later than the failures at 0 s, so none of them counts.
    EXPECT_TRUE(eval(login_event("auth.success", kAttacker, "a", 601s)).empty());
    // A success does not clear them, and a session start is judged alike.
    EXPECT_EQ(rule_names(eval(login_event("session.start", kAttacker, "a", 600s))),
              std::vector<std::string>{"success_after_failures"});
}

TEST_F(LoginRulesTest, PrivilegedLogins) {
    struct Case {
        std::string protocol;
        std::string user;
        std::optional<std::string> src;
        std::string title;  // empty: no alert
    };
    const Case cases[] = {
        {"ssh", "ROOT", "198.51.100.7",
         "Direct ssh login as ROOT from 198.51.100.7 — use named accounts + sudo/UAC so actions are attributable"},
        {"rdp", "HOST\\Administrator", std::nullopt,
         "Direct rdp login as HOST\\Administrator — use named accounts + sudo/UAC so actions are attributable"},
        {"ssh", "root", "127.0.0.1",
         "Direct ssh login as root from 127.0.0.1 — use named accounts + sudo/UAC so actions are attributable"},
        {"SSH", "root", "198.51.100.7", ""},
        {"console", "root", std::nullopt, ""},
        {"ssh", "rooter", "198.51.100.7", ""},
    };
    for (const Case& c : cases) {
        // A fresh engine per case keeps an earlier case's cooldown from hiding this case's alert.
        configure(RulesConfig{});
        Event e = login_event("session.start", c.src, c.user);
        e.set_detail("protocol", c.protocol);
        const auto alerts = eval(e);
        if (c.title.empty()) {
            EXPECT_TRUE(alerts.empty()) << c.protocol << " " << c.user;
            continue;
        }
        ASSERT_EQ(alerts.size(), 1u) << c.user;
        EXPECT_EQ(alerts[0].action, "alert.privileged_login");
        EXPECT_EQ(alerts[0].message, c.title);
    }
    RulesConfig off;
    // Turning the switch off silences the rule even for a direct ssh login as root.
    off.privileged_account_login = false;
    configure(off);
    Event e = login_event("session.start", std::nullopt, "root");
    e.set_detail("protocol", "ssh");
    EXPECT_TRUE(eval(e).empty());
}

TEST_F(LoginRulesTest, NewSourcesAreKeptInTheStore) {
    // The first address for a user is stored without an alert. The user name is stored as
    // lowercase "alice".
    EXPECT_TRUE(eval(login_event("session.start", "192.0.2.1", "Alice", 0s)).empty());
    auto alerts = eval(login_event("session.start", "192.0.2.2", "alice", 10s));
    ASSERT_EQ(alerts.size(), 1u);
    // The count of known addresses chooses between "address" and "addresses" in the message.
    EXPECT_EQ(alerts[0].message, "alice logged in from a new address 192.0.2.2 (previously seen from 1 other address)");
    EXPECT_EQ(alerts[0].details["known_sources"], 1);
    alerts = eval(login_event("session.start", "192.0.2.3", "alice", 20s));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message,
              "alice logged in from a new address 192.0.2.3 (previously seen from 2 other addresses)");
    // A repeat login from a known address raises no alert and updates its row.
    EXPECT_TRUE(eval(login_event("session.start", "192.0.2.1", "alice", 30s)).empty());  // known

    auto st = conn().prepare("SELECT user, src_ip, first_seen, last_seen, count FROM known_sources ORDER BY src_ip");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "alice");
    EXPECT_EQ(st.text(1), "192.0.2.1");
    // The revisit at 30 s moves last_seen and raises count to 2, while first_seen keeps the first
    // login's time.
    EXPECT_EQ(st.text(2), "2024-03-04T10:00:00.000000Z");
    EXPECT_EQ(st.text(3), "2024-03-04T10:00:30.000000Z");
    EXPECT_EQ(st.int64(4), 2);
    int rows = 1;
    while (st.step()) ++rows;
    // One row for each of the three addresses.
    EXPECT_EQ(rows, 3);
}

TEST_F(LoginRulesTest, TrustedSourcesAndSwitchStillRecordTheAddress) {
    RulesConfig rules;
    rules.trusted_sources = {"10.*"};
    // kRuleT0 is 10:00 UTC with no offset, which is outside 08:00-09:00, so a login raises
    // off_hours.
    rules.business_hours = "08:00-09:00";
    configure(rules);
    EXPECT_EQ(rule_names(eval(login_event("session.start", "192.0.2.1", "bob", 0s))),
              std::vector<std::string>{"off_hours"});
    // A trusted address raises neither the new-address nor the off-hours alert.
    EXPECT_TRUE(eval(login_event("session.start", "10.1.1.1", "bob", 10s)).empty());

    rules.trusted_sources.clear();
    rules.business_hours.clear();
    rules.new_source_login = false;
    configure(rules);
    EXPECT_TRUE(eval(login_event("session.start", "192.0.2.9", "bob", 20s)).empty());
    // Three rows for bob: the trusted address and the one seen with the switch off were recorded
    // too.
    EXPECT_EQ(conn().query_one<std::int64_t>("SELECT COUNT(*) FROM known_sources WHERE user = 'bob'"), 3);
}

TEST_F(LoginRulesTest, FailureHistoryDropsStaleSourcesAboveItsLimit) {
    RulesConfig rules;
    // Very high limits keep every rule from firing, so only the history grows.
    rules.bruteforce_threshold = 1000;
    rules.spray_distinct_users = 1000;
    configure(rules);
    // Loops over one more than the prune limit, building distinct addresses 10.9.a.b from i / 256
    // and i % 256.
    for (std::size_t i = 0; i <= RuleEngine::kFailureSourcesPruneAbove; ++i)
        eval(login_event("auth.failure", "10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256), "a"));
    // The history may exceed the limit by one, so no prune has run yet.
    EXPECT_EQ(engine().failure_sources(), RuleEngine::kFailureSourcesPruneAbove + 1);
    eval(login_event("auth.failure", kAttacker, "a", 601s));
    // 601 s later, every earlier address's failures have gone stale, so the prune leaves only the
    // new address.
    EXPECT_EQ(engine().failure_sources(), 1u);
}

TEST(BusinessHours, ParsingTheSetting) {
    using namespace std::chrono;
    struct Case {
        std::string text;
        std::optional<std::pair<int, int>> window;  // minutes since midnight
    };
    const Case cases[] = {
        {"08:00-18:00", std::pair{480, 1080}},
        {" 9:00 -\t17:30 ", std::pair{540, 1050}},
        {"22:00-06:00", std::pair{1320, 360}},
        {"\u00a009:00-17:00\u3000", std::pair{540, 1020}},
        {"", std::nullopt},
        {"09:00", std::nullopt},
        {"0900-1700", std::nullopt},
        {"9-17", std::nullopt},
        {"24:00-06:00", std::nullopt},
        {"09:60-10:00", std::nullopt},
        {"09:00-17:00x", std::nullopt},
        {"009:00-17:00", std::nullopt},
        {"09: 00-17:00", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto w = parse_business_hours(c.text);
        ASSERT_EQ(w.has_value(), c.window.has_value()) << c.text;
        if (!w) continue;
        EXPECT_EQ(w->start, minutes(c.window->first)) << c.text;
        EXPECT_EQ(w->end, minutes(c.window->second)) << c.text;
    }
}

TEST(BusinessHours, InclusiveBoundsAndWindowsOverMidnight) {
    using namespace std::chrono;
    const BusinessWindow day{9h, 17h};
    EXPECT_TRUE(day.contains(9h));
    EXPECT_TRUE(day.contains(17h));
    // The end bound is inclusive only at exactly 17:00:00, so 17:00:30 is outside.
    EXPECT_FALSE(day.contains(17h + 30s));
    EXPECT_FALSE(day.contains(8h + 59min + 59s + 999ms));
    // Start after end means the window wraps past midnight.
    const BusinessWindow night{22h, 6h};
    EXPECT_TRUE(night.contains(23h + 30min));
    EXPECT_TRUE(night.contains(5h + 59min));
    EXPECT_FALSE(night.contains(12h));

    // Local time of day takes the offset; the date key stays in UTC.
    const UtcTime t = sys_days(year(2024) / 3 / 4) + 22h + 30min + 15s;
    // 22:30:15 + 2 h = 24:30:15, which wraps to 00:30:15.
    EXPECT_EQ(local_time_of_day(t, 2h), 30min + 15s);
    // 22:30:15 − 23 h = −00:29:45, and adding 24 h gives 23:30:15.
    EXPECT_EQ(local_time_of_day(t, -23h), 23h + 30min + 15s);
    EXPECT_EQ(format_hh_mm(local_time_of_day(t, 2h)), "00:30");
    // The date key is taken in UTC and ignores the offset.
    EXPECT_EQ(utc_date_compact(t), "20240304");
}

TEST_F(LoginRulesTest, OffHoursUsesTheHostOffsetAndTheUtcDateKey) {
    RulesConfig rules;
    rules.business_hours = "08:00 - 18:00";
    // A one-day cooldown shows that the UTC date in the key, not elapsed time, allows the later
    // alert.
    rules.alert_cooldown_seconds = 86'400;
    configure(rules);
    clock_->set_offset(2h);
    // kRuleT0 is 10:00 UTC, 12:00 local: inside.
    EXPECT_TRUE(eval(login_event("session.start", "192.0.2.1", "carol", 0s)).empty());

    // 19:00 and 21:00 UTC (21:00 and 23:00 local), one UTC date: one alert.
    auto alerts = eval(login_event("session.start", "192.0.2.1", "carol", 9h));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].action, "alert.off_hours");
    EXPECT_EQ(alerts[0].severity, Severity::Low);
    EXPECT_EQ(alerts[0].message, "carol logged in at 21:00 local time, outside business hours (08:00 - 18:00)");
    // 21:00 UTC is still on 2024-03-04, so the key repeats and the cooldown holds.
    EXPECT_TRUE(eval(login_event("session.start", "192.0.2.1", "carol", 11h)).empty());
    // 22:30 UTC on the same day and 00:30 UTC the next day are both on the
    // next local date, but the UTC date changed: a second alert.
    EXPECT_TRUE(eval(login_event("session.start", "192.0.2.1", "carol", 12h + 30min)).empty());
    alerts = eval(login_event("session.start", "192.0.2.1", "carol", 14h + 30min));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "carol logged in at 02:30 local time, outside business hours (08:00 - 18:00)");

    // Without a readable window the rule is off.
    rules.business_hours = "9-17";
    configure(rules);
    EXPECT_TRUE(eval(login_event("session.start", "192.0.2.1", "carol", 9h)).empty());
}

TEST_F(LoginRulesTest, AlertsOfOneLoginComeInOrderWithTheTriggerFields) {
    RulesConfig rules;
    rules.business_hours = "08:00-09:00";
    CustomRule all_logins;
    all_logins.id = "logins";
    all_logins.action = "session.start";
    rules.custom = {all_logins};
    configure(rules);
    // A login at 09:00 UTC is inside the inclusive 08:00-09:00 window and records root's first
    // address without any alert.
    eval(login_event("session.start", "192.0.2.1", "root", -1h));  // root's first address
    // Three failures from the address set up success_after_failures.
    for (int i = 0; i < 3; ++i) eval(login_event("auth.failure", kAttacker, "root", std::chrono::seconds(i)));

    Event e = login_event("session.start", kAttacker, "root", 10s);
    e.session_id = "s-42";
    e.set_detail("protocol", "ssh");
    const auto alerts = eval(e);
    // The built-in rules come in fixed order, and the custom rule comes last.
    EXPECT_EQ(rule_names(alerts), (std::vector<std::string>{"success_after_failures", "privileged_login",
                                                             "new_source", "off_hours", "custom.logins"}));
    for (const Event& a : alerts) {
        EXPECT_EQ(a.ts, e.ts);
        EXPECT_EQ(a.category, Category::Alert);
        EXPECT_EQ(a.user, e.user);
        EXPECT_EQ(a.src_ip, e.src_ip);
        EXPECT_EQ(a.session_id, e.session_id);
        EXPECT_EQ(a.details["trigger_action"], "session.start");
        // The returned alerts are not yet stored, so they have no id.
        EXPECT_FALSE(a.id);
    }
}

TEST_F(LoginRulesTest, KnownSourceFailureGivesBackTheCooldownsOfDiscardedAlerts) {
    for (int i = 0; i < 3; ++i) eval(login_event("auth.failure", kAttacker, "root", std::chrono::seconds(i)));
    // The temporary trigger makes every insert into known_sources fail.
    conn().exec(
        "CREATE TEMP TRIGGER no_sources BEFORE INSERT ON known_sources BEGIN SELECT RAISE(ABORT, 'disk full'); "
        "END");
    Event e = login_event("session.start", kAttacker, "root", 10s);
    e.set_detail("protocol", "ssh");
    // The address is new for root, so the known_sources write is attempted and throws.
    EXPECT_THROW(eval(e), std::exception);
    // Neither the success-after-failures nor the privileged-login alert was
    // stored, so neither may hold a cooldown.
    EXPECT_EQ(engine().cooldowns().size(), 0u);

    conn().exec("DROP TRIGGER no_sources");
    // Both alerts fire again, so no cooldown was left behind. kAttacker is now root's first
    // address, so no new_source alert appears.
    EXPECT_EQ(rule_names(eval(e)), (std::vector<std::string>{"success_after_failures", "privileged_login"}));
}

}  // namespace
}  // namespace tw
