// The search plans against the plain statement: whatever plan a search
// takes (a field index, a rare word's matches, the newest-first walk with
// its read-ahead or its single look-ups), it returns exactly the rows, in
// the order, that the statement of `build_event_query` returns on a store
// without the search indexes.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <random>

#include "storage/queries/event_query.hpp"
#include "storage/queries/event_reader.hpp"
#include "storage/store_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono;
using Ids = std::vector<std::int64_t>;

const UtcTime kBase = sys_days(2024y / 3 / 1);

template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& values) {
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
}

// Events of every shape the plans must agree on: values in several letter
// cases or absent, times mostly rising but with ties, late arrivals and
// future times, words common, rare, or only in the oldest rows.
std::vector<Event> varied_events() {
    using Opt = std::optional<std::string>;
    std::mt19937 rng(29);
    const std::vector<Opt> users = {"alice", "ALICE", "Alice", "bob", "CONTOSO\\Admin", "contoso\\admin", "", {}};
    const std::vector<Opt> addresses = {"10.0.0.1", "10.0.0.2", "fe80::1", "FE80::1", {}};
    const std::vector<Opt> sessions = {"S1", "s1", "S2", {}};
    const std::vector<Opt> targets = {"C:\\Windows\\hosts", "c:\\windows\\HOSTS", "/etc/passwd", {}, {}};
    const std::vector<std::string> actions = {"session.start", "SESSION.Start", "process.start", "file.modified"};
    const std::vector<Category> categories = {Category::Auth, Category::Process, Category::File, Category::Alert};
    std::vector<Event> events;
    UtcTime ts = kBase;
    for (int n = 0; n < 2000; ++n) {
        const int r = std::uniform_int_distribution<int>(0, 99)(rng);
        if (r >= 10) ts += seconds(1 + n % 3);  // else a tie with the one before
        UtcTime at = ts;
        if (r == 0 || r == 1) at = kBase + seconds(n % 500);  // arrives late
        if (r == 2) at = ts + hours(48);                       // clock ahead
        std::string message = pick(rng, std::vector<std::string>{"Accepted password for", "Failed password for",
                                                                  "process started", "file modified"});
        if (n % 150 == 7) message += " mimikatz";
        if (n < 200 && n % 4 == 0) message += " legacyword";
        message += fmt::format(" #{}", n);
        Event e = Event::make(pick(rng, categories), pick(rng, actions), std::move(message), at);
        e.host = "h";
        e.severity = static_cast<Severity>(n % 5);
        e.outcome = n % 3 == 0 ? Outcome::Failure : Outcome::Success;
        e.user = pick(rng, users);
        e.src_ip = pick(rng, addresses);
        e.session_id = pick(rng, sessions);
        e.target = pick(rng, targets);
        if (n % 5 == 0)
            e.process = ProcessInfo{static_cast<std::uint32_t>(4000 + n % 7), 1, "cmd.exe", std::nullopt,
                                    n % 10 == 0 ? "cmd /c accepted ab" : "whoami"};
        events.push_back(std::move(e));
    }
    return events;
}

// Drops the search indexes whose expressions the field filters use.
void drop_search_indexes(sql::Db& db) {
    std::vector<std::string> names;
    auto st = db.prepare("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql LIKE '%lower(%'");
    while (st.step()) names.push_back(st.text(0));
    for (const auto& name : names) db.exec("DROP INDEX " + name);
}

std::vector<std::string> search_indexes(sql::Db& db) {
    std::vector<std::string> names;
    auto st = db.prepare("SELECT name FROM sqlite_schema WHERE type = 'index' AND sql LIKE '%lower(%' ORDER BY name");
    while (st.step()) names.push_back(st.text(0));
    return names;
}

Ids plain_statement_ids(sql::Db& db, const SearchQuery& query) {
    const EventQuerySql q = build_event_query(query);
    sql::Statement st = db.prepare(q.sql);
    int index = 0;
    for (const auto& param : q.params) std::visit([&](const auto& v) { st.bind(++index, v); }, param);
    Ids ids;
    while (st.step()) ids.push_back(st.int64(0));
    return ids;
}

Ids ids_of(const std::vector<Event>& events) {
    Ids ids;
    for (const auto& e : events) ids.push_back(*e.id);
    return ids;
}

class EventQueryPlanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const auto indexed_path = dir_->path() / "indexed" / "brennock.db";
        const auto plain_path = dir_->path() / "plain" / "brennock.db";
        {
            EventStore store = open_event_store(indexed_path);
            std::vector<Event> events = varied_events();
            append_events(store, events);
            // Stored categories are lower case, but a search must not
            // rely on it.
            store.conn.exec("UPDATE events SET category = upper(category) WHERE id % 7 = 0");
            // The plain store is a copy of the same rows (the events are
            // written once: under a sanitizer that is most of the suite's
            // time).
            std::filesystem::create_directories(plain_path.parent_path());
            store.conn.run("VACUUM INTO ?", plain_path.string());
        }
        indexed_ = new EventStore(open_event_store_read_only(indexed_path));
        EventStore plain = open_event_store(plain_path);
        drop_search_indexes(plain.conn);
        plain_ = new EventStore(open_event_store_read_only(plain_path));
    }
    static void TearDownTestSuite() {
        delete indexed_;
        delete plain_;
        delete dir_;
    }

    static TempDir* dir_;
    static EventStore* indexed_;
    static EventStore* plain_;
};

TempDir* EventQueryPlanTest::dir_ = nullptr;
EventStore* EventQueryPlanTest::indexed_ = nullptr;
EventStore* EventQueryPlanTest::plain_ = nullptr;

// A plan `query_events` may be made to take.
struct NamedPlan {
    const char* name;
    EventQueryPlan plan;
};

void PrintTo(const NamedPlan& p, std::ostream* os) { *os << p.name; }

// Default; always the walk, reading ahead only a little (so rows the walk
// jumps to are looked up on their own) or as far as it likes; never the
// walk; words counted against a small cap, so some are common and some
// rare. One test each: the plans share nothing but the stores.
const NamedPlan kPlans[] = {{"Default", {}},
                            {"WalkReadingAheadALittle", {0, 2}},
                            {"WalkReadingAheadAtWill", {0, UINT64_MAX}},
                            {"NeverTheWalk", {UINT64_MAX, 64}},
                            {"SomeWordsCommon", {40, 64}}};

class EveryPlanTest : public EventQueryPlanTest, public testing::WithParamInterface<NamedPlan> {};

TEST_P(EveryPlanTest, ReturnsThePlainStatementsRows) {
    ASSERT_TRUE(search_indexes(plain_->conn).empty());
    ASSERT_EQ(search_indexes(indexed_->conn).size(), 6u);

    const std::vector<std::string> texts = {
        "", "user=alice", "user=ALICE", "u=contoso\\admin", "user!=alice", "user=al*", "user=", "ip=fe80::1",
        "sid=s1", "path=C:\\WINDOWS\\hosts", "a=session.start", "cat=auth", "cat=ALERT", "Accepted",
        "accepted password", "mimikatz", "legacyword", "Accepted legacyword", "legacyword mimikatz",
        "user=alice Accepted", "cat=process mimikatz", "sev>=high Accepted", "outcome=failure password", "ab",
        "Accepted ab", "pid=4242", "nomatchatall", "Accepted nomatchatall", "\"password for\" user!=bob",
    };
    struct Window {
        std::optional<UtcTime> since, until;
    };
    const std::vector<Window> windows = {
        {}, {kBase + minutes(40), {}}, {{}, kBase + minutes(30)}, {kBase + minutes(20), kBase + minutes(60)}};
    // Rising: under a limit above the number of rows there are, a search
    // runs out of rows before reaching it, as it does under every larger
    // limit, so the larger ones are not asked.
    const std::vector<std::uint64_t> limits = {0, 1, 7, 200, UINT64_MAX};

    for (const auto& text : texts) {
        for (const auto& window : windows) {
            SearchQuery query = parse_search_query(text);
            query.since = window.since;
            query.until = window.until;
            // The plain statement's rows without a limit: with one, its
            // first rows (the order, time then row id, is total).
            query.limit = UINT64_MAX;
            const Ids all = plain_statement_ids(plain_->conn, query);
            for (const auto limit : limits) {
                query.limit = limit;
                const Ids expected(all.begin(),
                                   all.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, all.size())));
                SCOPED_TRACE(fmt::format("'{}' window {} limit {}", text, &window - windows.data(), limit));
                EXPECT_EQ(ids_of(query_events(indexed_->conn, query, GetParam().plan)), expected);
                if (limit > all.size()) break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, EveryPlanTest, testing::ValuesIn(kPlans),
                         [](const testing::TestParamInfo<NamedPlan>& info) { return std::string(info.param.name); });

TEST_F(EventQueryPlanTest, TheWalkMayLookEveryRowUp) {
    for (const auto& text : {"Accepted", "legacyword mimikatz", "user=alice password", "accepted ab"}) {
        for (const auto limit : {std::uint64_t{7}, UINT64_MAX}) {
            SCOPED_TRACE(fmt::format("'{}' limit {}", text, limit));
            SearchQuery query = parse_search_query(text);
            query.limit = limit;
            EXPECT_EQ(ids_of(query_events(indexed_->conn, query, EventQueryPlan{0, 0})),
                      plain_statement_ids(plain_->conn, query));
        }
    }
}

TEST_F(EventQueryPlanTest, WalkedRowsAreWholeEvents) {
    const SearchQuery query = parse_search_query("Accepted");
    const auto walked = query_events(indexed_->conn, query, EventQueryPlan{0, 0});
    const auto sorted = query_events(indexed_->conn, query, EventQueryPlan{UINT64_MAX, 0});
    ASSERT_EQ(walked.size(), 200u);
    for (std::size_t i = 0; i < walked.size(); ++i) {
        EXPECT_EQ(walked[i].to_json(), sorted[i].to_json());
        EXPECT_EQ(walked[i].hash, sorted[i].hash);
    }
}

TEST_F(EventQueryPlanTest, FieldFiltersUseTheirIndexes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"user=alice", "idx_events_user_lower"},       {"ip=10.0.0.1", "idx_events_src_ip_lower"},
        {"sid=S1", "idx_events_session_lower"},        {"path=/etc/passwd", "idx_events_target_lower"},
        {"a=file.modified", "idx_events_action_lower"}, {"cat=file", "idx_events_category_lower"},
    };
    for (const auto& [text, index] : cases) {
        for (const bool windowed : {false, true}) {
            SCOPED_TRACE(text);
            SearchQuery query = parse_search_query(text);
            if (windowed) query.since = kBase + minutes(40);
            const EventQuerySql q = build_event_query(query);
            sql::Statement st = indexed_->conn.prepare("EXPLAIN QUERY PLAN " + q.sql);
            std::string plan;
            while (st.step()) plan += st.text(3) + "\n";
            EXPECT_NE(plan.find("USING INDEX " + index), std::string::npos) << plan;
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        }
    }
}

// ---- wildcard filters narrowed by the trigram index ----

// Paths and command lines in which LIKE (ASCII letters folded only) and the
// trigram index (every letter folded) see different things: letter case,
// accented and other non-ASCII letters, a letter that folds to an ASCII
// one (the Kelvin sign), quotes, LIKE's own wildcard characters, four-byte
// characters and repeats.
std::vector<Event> path_events() {
    const std::vector<std::string> paths = {
        "C:\\Windows\\System32\\drivers\\etc\\hosts",
        "c:\\windows\\system32\\DRIVERS\\ETC\\HOSTS",
        "/etc/ssh/sshd_config",
        "/ETC/SSH/SSHD_CONFIG",
        "/etc/ssh/sshd_config.d/50-cloud.conf",
        "C:\\Users\\Zo\u00eb\\Documents\\R\u00e9sum\u00e9.docx",
        "C:\\USERS\\ZO\u00cb\\DOCUMENTS\\R\u00c9SUM\u00c9.DOCX",
        "C:\\Program Files\\App \"quoted\"\\it's.cfg",
        "D:\\share\\100%_done.txt",
        "D:\\share\\1000_done.txt",
        "C:\\temp\\\u212aelvin.txt",
        "C:\\temp\\kelvin.txt",
        "C:\\temp\\report-\U0001F4C4.txt",
        "C:\\inetpub\\wwwroot\\web.config",
        "c:\\INETPUB\\WWWROOT\\Web.Config",
        "abab",
        "ab",
    };
    std::vector<Event> events;
    for (int n = 0; n < 600; ++n) {
        const std::string& path = paths[static_cast<std::size_t>(n) % paths.size()];
        Event e = Event::make(n % 3 == 0 ? Category::Process : Category::File, "file.modified",
                              fmt::format("changed #{}", n), kBase + seconds(n / 2));
        e.host = "h";
        if (n % 3 == 0) {
            e.process = ProcessInfo{static_cast<std::uint32_t>(100 + n), 1, "notepad.exe", std::nullopt,
                                    "notepad.exe \"" + path + "\""};
        } else if (n % 11 != 0) {
            e.target = path;
        }
        events.push_back(std::move(e));
    }
    return events;
}

class WildcardFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        EventStore store = open_event_store(dir_->path() / "brennock.db");
        std::vector<Event> events = path_events();
        append_events(store, events);
        store_ = new EventStore(open_event_store_read_only(dir_->path() / "brennock.db"));
    }
    static void TearDownTestSuite() {
        delete store_;
        delete dir_;
    }

    static TempDir* dir_;
    static EventStore* store_;
};

TempDir* WildcardFilterTest::dir_ = nullptr;
EventStore* WildcardFilterTest::store_ = nullptr;

// Whatever plan the search takes, a wildcard filter keeps exactly the rows
// its LIKE keeps in the plain statement on the same store.
TEST_F(WildcardFilterTest, TheIndexedSearchReturnsThePlainStatementsRows) {
    const std::vector<std::string> patterns = {
        // shorter than three characters, alone or between stars
        "*ab*", "*a*b*", "ab*", "*", "**", "*\u00e9*", "*\U0001F4C4*",
        // substrings and wildcards in every position
        "*hosts*", "*\\etc\\*", "C:*hosts", "*sshd_config*", "*sshd*config*", "/etc/*", "*.config",
        "*ssh*conf*d*", "***hosts***", "*abab*", "abab", "*zzz*not there*",
        // letter case: ASCII folds, other letters do not
        "*HOSTS*", "*Web.Config*", "*r\u00e9sum\u00e9*", "*R\u00c9SUM\u00c9*", "*zo\u00eb*", "*ZO\u00cb*",
        "*kelvin*", "*\u212aelvin*", "*KELVIN*",
        // quotes and LIKE's own wildcard characters
        "*\"quoted\"*", "*it's*", "*100%_*", "*%_d*", "*0_d*",
        // four-byte characters
        "*report-\U0001F4C4*", "*\U0001F4C4.txt",
    };
    std::vector<std::string> texts;
    for (const auto& pattern : patterns) {
        for (const char* field : {"path", "cmd"}) texts.push_back(fmt::format("{}=\"{}\"", field, pattern));
        texts.push_back(fmt::format("cat=file path=\"{}\"", pattern));
    }
    // Beside other conditions: a negated filter (never narrowed), two
    // wildcard filters, words long and short.
    for (const std::string extra : {"path!=*hosts*", "path=*etc*", "changed", "#1", "notepad"})
        texts.push_back("path=*config* " + extra);
    texts.push_back("cmd=*hosts* path=*hosts*");

    const std::vector<EventQueryPlan> plans = {{}, {0, 2}, {UINT64_MAX, 64}, {5, 64}};
    for (const auto& text : texts) {
        for (const auto limit : {std::uint64_t{3}, std::uint64_t{200}}) {
            SearchQuery query = parse_search_query(text);
            query.limit = limit;
            const Ids expected = plain_statement_ids(store_->conn, query);
            for (std::size_t p = 0; p < plans.size(); ++p) {
                SCOPED_TRACE(fmt::format("'{}' limit {} plan {}", text, limit, p));
                EXPECT_EQ(ids_of(query_events(store_->conn, query, plans[p])), expected);
            }
        }
    }
}

// The virtual-machine steps of every statement run on the connection
// while it is watched.
class StepCounter {
public:
    explicit StepCounter(sql::Db& db) : db_(db) {
        sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_PROFILE, &StepCounter::profiled, this);
    }
    ~StepCounter() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
    std::int64_t steps() const { return steps_; }

private:
    static int profiled(unsigned, void* self, void* statement, void*) {
        static_cast<StepCounter*>(self)->steps_ +=
            sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
    }
    sql::Db& db_;
    std::int64_t steps_ = 0;
};

// A substring that few of many file paths hold is found through the
// trigram index, not by testing every file change's path.
TEST(WildcardFilterWork, ARareSubstringDoesNotVisitEveryFileChange) {
    TempDir dir;
    std::vector<Event> events;
    for (int n = 0; n < 5000; ++n) {
        Event e = Event::make(Category::File, "file.modified", "changed", kBase + seconds(n));
        e.target = n % 1000 == 500 ? fmt::format("C:\\app\\needle-{}.cfg", n) : fmt::format("C:\\app\\file-{}.cfg", n);
        events.push_back(std::move(e));
    }
    {
        EventStore store = open_event_store(dir.path() / "brennock.db");
        append_events(store, events);
    }
    EventStore store = open_event_store_read_only(dir.path() / "brennock.db");
    SearchQuery query = parse_search_query("cat=file path=*needle*");
    StepCounter counter(store.conn);
    EXPECT_EQ(query_events(store.conn, query).size(), 5u);
    EXPECT_LT(counter.steps(), 5000) << "steps per stored event: " << counter.steps() / 5000.0;
}

// A store written by a build without the search indexes opens unchanged:
// read-only it is searched as it is; the agent's read-write open adds the
// indexes; and a build that does not know them can still write to it,
// SQLite keeping every index of the file up to date.
TEST(EventQueryStoreCompatibility, StoresWithoutTheSearchIndexesAreSearchedAndUpgraded) {
    TempDir dir;
    const auto path = dir.path() / "brennock.db";
    std::vector<Event> events = varied_events();
    std::vector<Event> first(events.begin(), events.begin() + 1400);
    std::vector<Event> later(events.begin() + 1400, events.end());
    {
        EventStore store = open_event_store(path);
        drop_search_indexes(store.conn);
        append_events(store, first);
    }
    const std::vector<std::string> texts = {"user=alice", "cat=auth Accepted", "ip=FE80::1 mimikatz", "sid=s2"};
    auto query = [](const std::string& text) {
        SearchQuery q = parse_search_query(text);
        q.limit = UINT64_MAX;
        return q;
    };
    auto results = [&](EventStore& store) {
        std::vector<Ids> out;
        for (const auto& text : texts) out.push_back(ids_of(query_events(store.conn, query(text))));
        return out;
    };
    auto plain_results = [&](EventStore& store) {
        std::vector<Ids> out;
        for (const auto& text : texts) out.push_back(plain_statement_ids(store.conn, query(text)));
        return out;
    };

    std::vector<Ids> before;
    {
        EventStore reader = open_event_store_read_only(path);
        EXPECT_TRUE(search_indexes(reader.conn).empty());
        before = results(reader);
        EXPECT_EQ(before, plain_results(reader));
        EXPECT_FALSE(before[0].empty());
    }
    {
        EventStore store = open_event_store(path);
        EXPECT_EQ(search_indexes(store.conn).size(), 6u);
        EXPECT_EQ(results(store), before);
    }
    {
        // A writer that knows nothing of the search indexes.
        EventStore older = open_event_store(path);
        older.conn = sql::Db::open(path.string(), SQLITE_OPEN_READWRITE);
        append_events(older, later);
    }
    EventStore reader = open_event_store_read_only(path);
    EXPECT_EQ(reader.conn.query_one<std::string>("PRAGMA integrity_check"), "ok");
    const auto after = results(reader);
    EXPECT_EQ(after, plain_results(reader));
    EXPECT_GT(after[0].size(), before[0].size());
}

}  // namespace
}  // namespace tw
