/*
 * Runs query_events end to end against a store that SetUp fills with seven events, and checks
 * which ids each search text, time bound and limit returns, and in what order. SetUp appends the
 * events in list order, so they get ids 1 to 7. Their offsets are 1, 2, 3, 4, 0, 5 and 5 seconds,
 * which gives the newest-first order 7, 6, 4, 3, 2, 1, 5, since equal times fall back to the
 * higher id. The ids helpers run either a parsed text or a hand-built SearchQuery, and at() turns
 * an offset into the timestamp SetUp gave it.
 */
#include "storage/queries/event_query.hpp"

#include <gtest/gtest.h>

#include "storage/store_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono;

class EventQueryTest : public StoreTest {
protected:
    void SetUp() override {
        store_.emplace(open());
        std::vector<Event> events;
        // add returns a reference into events, and the next push_back may move it, so each event's
        // extra fields are set before the following add call.
        auto add = [&](Category c, std::string action, std::string message, int second) -> Event& {
            Event e = sample_event(std::move(message), seconds(second));
            e.category = c;
            e.action = std::move(action);
            e.severity = Severity::Info;
            events.push_back(std::move(e));
            return events.back();
        };
        add(Category::Auth, "session.start", "Accepted password for root", 1).with_user("root").with_src_ip("10.0.0.1");
        Event& ps = add(Category::Process, "process.start", "process started", 2).with_user("Admin");
        ps.severity = Severity::High;
        ps.process = ProcessInfo{4242, 1, "powershell.exe", std::nullopt, "powershell -enc AAA"};
        add(Category::File, "file.modified", "file changed", 3).with_target("C:\\Windows\\my_app.ini");
        add(Category::File, "file.modified", "file changed", 4).with_target("C:\\Windows\\myXapp.ini");
        // An offset of 0 makes this failed logon the oldest event, id 5, so it sorts last although
        // it was added fifth. Its upper-case user and message still match the root and password
        // searches.
        Event& failed = add(Category::Auth, "auth.failure", "Failed password for ROOT from 10.0.0.2", 0).with_user("ROOT");
        failed.outcome = Outcome::Failure;
        // Ids 6 and 7 share a time and differ only where a literal '%' matters: "100%" against
        // "1000".
        add(Category::Process, "process.start", "x", 5).process = ProcessInfo{7, 1, "cmd.exe", std::nullopt, "copy 100% done"};
        add(Category::Process, "process.start", "y", 5).process = ProcessInfo{8, 1, "cmd.exe", std::nullopt, "copy 1000 done"};
        append_events(*store_, events);
    }

    std::vector<std::int64_t> ids(const SearchQuery& q) {
        std::vector<std::int64_t> out;
        // Every returned event is expected to carry its id, and the dereference relies on
        // query_events filling it.
        for (const auto& e : query_events(store_->conn, q)) out.push_back(*e.id);
        return out;
    }
    std::vector<std::int64_t> ids(const std::string& text) { return ids(parse_search_query(text)); }

    // Reuses sample_event's base time, so a bound made here equals the stored ts exactly.
    UtcTime at(int second) const { return sample_event("", seconds(second)).ts; }

    std::optional<EventStore> store_;
};

TEST_F(EventQueryTest, QueriesReturnTheirRowsNewestFirst) {
    using Ids = std::vector<std::int64_t>;
    const std::vector<std::pair<std::string, Ids>> cases = {
        {"", Ids{7, 6, 4, 3, 2, 1, 5}},
        {"user=root", Ids{1, 5}},
        {"user!=root", Ids{7, 6, 4, 3, 2}},  // NULL users included
        {"u=adm*", Ids{2}},
        {R"(path=C:\Windows\my_app*)", Ids{3}},  // '_' is literal
        {R"(path=c:\windows\MY*)", Ids{4, 3}},
        {"cmd=*100%*", Ids{6}},  // '%' is literal
        {"proc=CMD.EXE", Ids{7, 6}},
        {"password", Ids{1, 5}},
        {"PASSWORD root", Ids{1, 5}},
        {"owersh", Ids{2}},  // inside a word, from the command line
        {"\"password for root\"", Ids{1, 5}},
        {"AA", Ids{2}},  // short word: LIKE over message, command line and target
        {"sev>=high", Ids{2}},
        {"outcome=failure", Ids{5}},
        {"a=session.start ip=10.0.0.1", Ids{1}},
        {"pid=4242", Ids{2}},
        {"pid!=4242", Ids{7, 6}},  // rows without a pid never compare
        {"id=3", Ids{3}},
        {"cat=file target!=*X*", Ids{3}},
        // Hostile values match literally, change nothing and raise nothing.
        {"user=\"x' OR '1'='1\"", Ids{}},
        {"\"a; DROP TABLE events; --\"", Ids{}},
        {"\"NEAR(a b) OR c*\"", Ids{}},
        {"\"col:umn\" \"a\"\"b\"", Ids{}},
        {"user=--", Ids{}},
        {R"(target=*\)", Ids{}},
        {"cmd=*%", Ids{}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ids(text), expected);
    }
    // None of the hostile texts above may have altered the table: all seven rows are still there.
    EXPECT_EQ(store_->conn.query_one<std::int64_t>("SELECT count(*) FROM events"), 7);
}

TEST_F(EventQueryTest, BoundsAreInclusiveAndTheLimitKeepsTheNewest) {
    SearchQuery q;
    q.since = at(5);
    // since is inclusive, so both events at offset 5 come back, the higher id first.
    EXPECT_EQ(ids(q), (std::vector<std::int64_t>{7, 6}));
    q = SearchQuery{};
    q.until = at(1);
    // until at 1 keeps id 1 (offset 1) and id 5 (offset 0); adding since at 2 then leaves an empty
    // window.
    EXPECT_EQ(ids(q), (std::vector<std::int64_t>{1, 5}));
    q.since = at(2);
    EXPECT_TRUE(ids(q).empty());
    q = SearchQuery{};
    q.limit = 2;
    // The limit cuts the newest-first list, so it keeps 7 and 6 rather than the oldest rows.
    EXPECT_EQ(ids(q), (std::vector<std::int64_t>{7, 6}));
}

TEST_F(EventQueryTest, ResultsAreWholeEvents) {
    const auto events = query_events(store_->conn, parse_search_query("pid=4242"));
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    EXPECT_EQ(e.category, Category::Process);
    EXPECT_EQ(e.severity, Severity::High);
    EXPECT_EQ(e.user, "Admin");
    ASSERT_TRUE(e.process);
    EXPECT_EQ(e.process->command_line, "powershell -enc AAA");
    EXPECT_EQ(e.ts, at(2));
    // SetUp never set details, so they read back as an empty object, and append_events gave the
    // row a hash.
    EXPECT_EQ(e.details, nlohmann::json::object());
    EXPECT_TRUE(e.hash);
}

TEST_F(EventQueryTest, DeletedRowsLeaveTheFullTextIndex) {
    store_->conn.run("DELETE FROM events WHERE id = 1");
    // Once the row with id 1 is gone, only the failed logon still matches the word, so the
    // full-text index no longer returns the deleted row.
    EXPECT_EQ(ids("password"), (std::vector<std::int64_t>{5}));
}

}  // namespace
}  // namespace tw
