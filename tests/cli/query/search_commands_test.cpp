/*
 * Tests the search and alerts commands against a store written by the QueryTest fixture. Search
 * lists the newest matches in a time window and prints them oldest first. Alerts either lists
 * alert-category events at or above a minimum severity, or shows one event as a card when given an
 * id. The helpers build the argument structs with defaults, run a command into captured streams,
 * and read row ids back from the table's ID column.
 */
#include "cli/query/search_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/query/query_fixture.hpp"

namespace tw::cli {
namespace {

using testing::HasSubstr;

// The argument order is query words, since, until (left unset), limit, then json off. The defaults
// are a 24-hour window and a 200-row limit.
Search search(std::vector<std::string> words, std::string since = "24h", std::uint64_t limit = 200) {
    return Search{std::move(words), std::move(since), std::nullopt, limit, false};
}

// Alerts takes an optional id for a single card, a fixed 7-day window, a minimum severity, a
// 200-row limit, and json off.
Alerts alerts(std::optional<std::int64_t> id = std::nullopt, std::string min = "low") {
    return Alerts{id, "7d", std::move(min), 200, false};
}

class SearchTest : public QueryTest {
protected:
    Output search_out(const Search& args) {
        return run([&](const QueryIo& io) { cmd_search(config_, args, io); });
    }
    Output alerts_out(const Alerts& args) {
        return run([&](const QueryIo& io) { cmd_alerts(config_, args, io); });
    }
    // The ids in the table's rows, in printed order.
    static std::vector<std::int64_t> ids(const std::string& table) {
        std::vector<std::int64_t> out;
        std::istringstream lines(table);
        std::string line;
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) out.push_back(std::stoll(line.substr(0, 7)));
        return out;
    }
};

// Both argument sets are invalid ("soon" is not a time, "bogus" not a severity), yet the missing
// store is the error reported. The command must not create the database file while finding that
// out.
TEST_F(SearchTest, MissingStoreIsReportedBeforeBadArguments) {
    const std::string missing = "no event store at " + db_path().string() +
                                " \u2014 start the agent first (`tarnwick run`), or pass the same --config the "
                                "service uses";
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_search(config_, search({"foo=bar"}, "soon"), io); }), missing);
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_alerts(config_, alerts(std::nullopt, "bogus"), io); }), missing);
    EXPECT_FALSE(std::filesystem::exists(db_path()));
}

// The ids are assigned in push order. Id 1 is 25h old, outside the 24h window. Ids 2–6 are a
// minute apart from 5h ago. Id 7 shares id 6's timestamp.
TEST_F(SearchTest, NewestMatchesOfTheWindowOldestFirstWithTheLimitHint) {
    std::vector<Event> events;
    events.push_back(event_at(Category::Auth, "auth.failure", "too old", kQueryNow - 25h));
    for (int i = 0; i < 5; ++i)
        events.push_back(event_at(Category::Auth, "auth.failure", "attempt " + std::to_string(i), kQueryNow - 5h + i * 1min));
    // Same time: the larger id counts as newer.
    events.push_back(event_at(Category::Auth, "auth.failure", "tie", kQueryNow - 5h + 4min));
    add(events);

    Output all = search_out(search({}));
    EXPECT_EQ(ids(all.out), (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(all.err, "");

    // With six matches and a limit of 3, the newest three are kept: 7 before 6 by id, then 5. They
    // print oldest first, and a hint goes to stderr. Six matches under a limit of 7 give no hint.
    Output limited = search_out(search({}, "24h", 3));
    EXPECT_EQ(ids(limited.out), (std::vector<std::int64_t>{5, 6, 7}));
    EXPECT_EQ(limited.err, "(showing the most recent 3; use --limit or narrow the query/--since)\n");
    EXPECT_EQ(search_out(search({}, "24h", 7)).err, "");

    // JSON mode keeps the same three events but writes no hint, leaving stderr empty for machine
    // readers.
    Search json = search({}, "24h", 3);
    json.json = true;
    Output lines = search_out(json);
    EXPECT_EQ(lines.err, "");
    EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 3);
    EXPECT_THAT(lines.out, testing::StartsWith("{\"id\":5,"));

    // A limit of 0 prints the no-match message yet still gives the hint, since matches were
    // dropped.
    Output none = search_out(search({}, "24h", 0));
    EXPECT_EQ(none.out, "No matching events.\n");
    EXPECT_EQ(none.err, "(showing the most recent 0; use --limit or narrow the query/--since)\n");
}

TEST_F(SearchTest, QueryWordsAndAnInclusiveTimeWindow) {
    std::vector<Event> events;
    // The ids follow this order: alice 120 min ago is 1, bob is 2, alice 60 min ago is 3, alice 30
    // min ago is 4.
    const std::pair<std::chrono::minutes, const char*> logins[] = {{120min, "alice"}, {90min, "bob"}, {60min, "alice"}, {30min, "alice"}};
    for (auto [ago, user] : logins) {
        Event e = event_at(Category::Auth, "session.start", std::string(user) + " logged in", kQueryNow - ago);
        e.user = user;
        events.push_back(e);
    }
    add(events);

    // Since 2h and until 1h keep ids 1 and 3, which sit exactly on the two bounds, so both ends
    // are inclusive. Bob is excluded by the user word.
    Search window = search({"user=alice", "logged"}, "2h");
    window.until = "1h";
    EXPECT_EQ(ids(search_out(window).out), (std::vector<std::int64_t>{1, 3}));
    // An until older than since gives an empty window and the no-match message, not an error.
    window.until = "3h";
    EXPECT_EQ(search_out(window).out, "No matching events.\n");
    EXPECT_EQ(ids(search_out(search({"user=alice"}, "2h")).out), (std::vector<std::int64_t>{1, 3, 4}));

    // Query words and times are parsed only after the store is found. Each parse failure surfaces
    // as the command's error text.
    EXPECT_THAT(error_of([&](const QueryIo& io) { cmd_search(config_, search({"foo=bar"}), io); }),
                testing::StartsWith("unknown field 'foo' (fields:"));
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_search(config_, search({"\"open"}), io); }),
              "unterminated quote in query");
    Search bad_until = search({});
    bad_until.until = "yesterday";
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_search(config_, bad_until, io); }),
              "invalid time 'yesterday' (use e.g. 30m, 24h, 7d, or an RFC 3339 timestamp)");
}

TEST_F(SearchTest, AlertListFiltersBySeverity) {
    std::vector<Event> events;
    const Severity severities[] = {Severity::Info, Severity::Low, Severity::Medium, Severity::High, Severity::Critical};
    // Ids 1–5 are alerts from Info up to Critical, one second apart. Id 6 is a Critical auth
    // event, which is not an alert. Id 7 is an alert older than the fixed 7-day window.
    for (int i = 0; i < 5; ++i)
        events.push_back(event_at(Category::Alert, "alert.rule", "alert " + std::to_string(i), kQueryNow - 1h + i * 1s,
                                  severities[i]));
    events.push_back(event_at(Category::Auth, "auth.failure", "not an alert", kQueryNow, Severity::Critical));
    events.push_back(event_at(Category::Alert, "alert.rule", "eight days ago", kQueryNow - 8 * 24h, Severity::High));
    add(events);

    // The default minimum "low" drops the Info alert (id 1). No row ever includes 6 or 7.
    EXPECT_EQ(ids(alerts_out(alerts()).out), (std::vector<std::int64_t>{2, 3, 4, 5}));
    EXPECT_EQ(ids(alerts_out(alerts(std::nullopt, "high")).out), (std::vector<std::int64_t>{4, 5}));
    // A numeric minimum is accepted too; "4" keeps only the Critical alert.
    EXPECT_EQ(ids(alerts_out(alerts(std::nullopt, "4")).out), (std::vector<std::int64_t>{5}));
    Alerts one = alerts();
    one.limit = 1;
    Output limited = alerts_out(one);
    // The limit keeps the newest alert. Unlike search, alerts writes no limit hint to stderr.
    EXPECT_EQ(ids(limited.out), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(limited.err, "");
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_alerts(config_, alerts(std::nullopt, "bogus"), io); }),
              "unknown severity 'bogus'");
}

TEST_F(SearchTest, AlertCardWithEveryLine) {
    // The timestamp is 11:02:03.123456 UTC. The card prints it as 12:02:03 local through the
    // fixture clock, then in UTC RFC 3339 with the microseconds kept.
    Event e = event_at(Category::Alert, "alert.brute_force", "5 failed logins for root from 203.0.113.9",
                       std::chrono::sys_days(std::chrono::year(2026) / 3 / 14) + 11h + 2min + 3s + 123456us,
                       Severity::High);
    e.outcome = Outcome::Failure;
    e.target = "C:\\Windows\\System32\\config\\SAM";
    e.user = "root";
    e.src_ip = "203.0.113.9";
    e.session_id = "S260314-00ab12";
    e.process = ProcessInfo{4242, 4000, "sshd.exe", "C:\\OpenSSH\\sshd.exe", "sshd -D", "C:\\", "services.exe", "SYSTEM"};
    // The details are set in the order count, rule, long key, but the card lists them sorted by
    // key. Short keys are padded so their values line up, while the overlong key gets a single
    // space.
    e.set_detail("count", std::uint32_t{5});
    e.set_detail("rule", "x");
    e.set_detail("a_rather_long_key_name", true);
    const std::int64_t id = add(e);

    // The banner is a rule of 62 '=' characters above and below the title and at the end of the
    // card.
    const std::string rule(62, '=');
    // The hash line is read back from the stored row, so the expected text holds no fixed digest.
    EXPECT_EQ(alerts_out(alerts(id)).out, rule + "\n" +
                                              "Alert #1      [HIGH] \u2014 alert.brute_force\n" + rule + "\n" +
                                              "Time:         2026-03-14 12:02:03 (2026-03-14T11:02:03.123456+00:00)\n"
                                              "Host:         srv-01\n"
                                              "Category:     alert\n"
                                              "Severity:     HIGH\n"
                                              "Outcome:      failure\n"
                                              "Summary:      5 failed logins for root from 203.0.113.9\n"
                                              "Target:       C:\\Windows\\System32\\config\\SAM\n"
                                              "User:         root\n"
                                              "Source IP:    203.0.113.9\n"
                                              "Session:      S260314-00ab12  (Inspect: `tarnwick session S260314-00ab12`)\n"
                                              "\n"
                                              "Process Details:\n"
                                              "  PID:        4242\n"
                                              "  PPID:       4000\n"
                                              "  Name:       sshd.exe\n"
                                              "  Parent:     services.exe\n"
                                              "  Path:       C:\\OpenSSH\\sshd.exe\n"
                                              "  Command:    sshd -D\n"
                                              "  WorkingDir: C:\\\n"
                                              "  Run As:     SYSTEM\n"
                                              "\n"
                                              "Integrity Hash (SHA-256):\n"
                                              "  " + *get_stored_hash(id) + "\n"
                                              "\n"
                                              "Alert Evidence & Context:\n"
                                              "  a_rather_long_key_name: true\n"
                                              "  count:           5\n"
                                              "  rule:            x\n" +
                                              rule + "\n");
}

TEST_F(SearchTest, CardOfAPlainEventWithoutOptionalLines) {
    // Even with an empty host and empty object details, the card prints Host as srv-01. The
    // Summary line stays with an empty value, while the Target, User, Process and Evidence
    // sections are left out entirely.
    Event e = event_at(Category::Agent, "agent.started", "", kQueryNow);
    e.host = "";
    e.details = nlohmann::json::object();
    add(e);
    Event text_details = event_at(Category::Auth, "auth.failure", "odd", kQueryNow);
    text_details.details = nlohmann::json::array({1, "two\x1b[1m"});
    add(text_details);

    const std::string rule(62, '=');
    const std::string card = alerts_out(alerts(1)).out;
    const std::string hash_line = "  " + *get_stored_hash(1) + "\n";
    // A timestamp with no fractional seconds prints its RFC 3339 form without a fraction.
    EXPECT_EQ(card, rule + "\nAlert #1      [INFO] \u2014 agent.started\n" + rule + "\n" +
                        "Time:         2026-03-14 13:00:00 (2026-03-14T12:00:00+00:00)\n"
                        "Host:         srv-01\n"
                        "Category:     agent\n"
                        "Severity:     INFO\n"
                        "Outcome:      success\n"
                        "Summary:      \n"
                        "\nIntegrity Hash (SHA-256):\n" +
                        hash_line + rule + "\n");
    EXPECT_THAT(alerts_out(alerts(2)).out,
                HasSubstr("Alert Evidence & Context:\n  [\n  1,\n  \"two\\u001b[1m\"\n]\n" + rule + "\n"));

    // An unknown id fails with its own message instead of printing an empty card.
    EXPECT_EQ(error_of([&](const QueryIo& io) { cmd_alerts(config_, alerts(99), io); }), "no event or alert with ID #99");
    // With json set, the card becomes one pretty-printed JSON object: two-space indent, the UTC
    // timestamp with Z, and the hash last after details.
    Alerts json = alerts(2);
    json.json = true;
    EXPECT_THAT(alerts_out(json).out, testing::StartsWith("{\n  \"id\": 2,\n  \"ts\": \"2026-03-14T12:00:00Z\",\n  \"host\": \"srv-01\",\n"));
    EXPECT_THAT(alerts_out(json).out, HasSubstr("\n  \"details\": [\n    1,\n    \"two\\u001b[1m\"\n  ],\n  \"hash\": \""));
}

}  // namespace
}  // namespace tw::cli
