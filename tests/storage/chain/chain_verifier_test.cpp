/*
 * Tests run_verify and verify_chain, which walk the hash chain of the event store and print a
 * report. The exit code is 0 when the store is intact or empty, 1 for tampering or damage, and 2
 * when the store cannot be read or opened. The fixture appends fully filled events, then verifies
 * a VACUUM INTO copy with an edit applied, so the real store stays intact between cases. Tests
 * cover edits to each column, broken links and gaps, the retention anchor, the cap on printed
 * problems, file damage, and reading the anchor and rows from one snapshot.
 */
#include "storage/chain/chain_verifier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "config/config.hpp"
#include "storage/agent_state.hpp"
#include "storage/chain/retention.hpp"
#include "storage/store_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono;

// The exact report lines, so tests can compare whole outputs.
const std::string kIntact = "\u2713 Hash chain intact: no event has been modified or removed since it was written.\n";
const std::string kFailure = "\u2717 INTEGRITY FAILURE \u2014 the audit trail has been altered:\n";

std::string modified(std::int64_t id) {
    return "  - event " + std::to_string(id) + ": content does not match its hash (row was modified)\n";
}
std::string broken_link(std::int64_t id) {
    return "  - event " + std::to_string(id) +
           ": previous-hash link broken (a row before it was deleted or altered)\n";
}
std::string checked(int count, int first, int last) {
    return "Checked " + std::to_string(count) + " events (#" + std::to_string(first) + " .. #" +
           std::to_string(last) + ").\n";
}

// An event with every hashed field and every process column filled.
Event full_event(int n) {
    Event e = sample_event("message " + std::to_string(n), seconds(n));
    e.user = "user";
    e.src_ip = "10.0.0.1";
    e.session_id = "S1";
    e.target = "C:\\target";
    e.before_sha = "before";
    e.after_sha = "after";
    e.set_detail("k", "v");
    e.process = ProcessInfo{100u + n, 1, "proc.exe", "C:\\proc.exe", "proc.exe --flag", std::nullopt, std::nullopt,
                            std::nullopt};
    return e;
}

class VerifyTest : public StoreTest {
protected:
    // Points the verifier at the fixture's store file.
    void SetUp() override {
        store_.emplace(open());
        config_.security.database = db_path().string();
    }

    // next_ goes on counting across calls, so events appended by separate calls still differ.
    void append(int count) {
        std::vector<Event> events;
        for (int i = 0; i < count; ++i) events.push_back(full_event(next_++));
        append_events(*store_, events);
    }

    struct Result {
        int code;
        std::string out;
        std::string err;
    };
    Result verify() {
        std::ostringstream out, err;
        const int code = run_verify(config_, out, err);
        return {code, out.str(), err.str()};
    }

    // Edits the real store, unlike verify_edited.
    void sql(const std::string& text) { store_->conn.exec(text); }

    // Verifies a copy of the store with the edit applied; the store itself
    // stays as it is.
    Result verify_edited(const std::string& edit) {
        return verify_changed_copy([&](const std::filesystem::path& copy) {
            sql::Db db = sql::Db::open(copy.string(), SQLITE_OPEN_READWRITE);
            db.exec(edit);
        });
    }

    // VACUUM INTO needs a target that does not yet hold data, so the previous copy is removed
    // first. The path is swapped into the config only for the one verify call, then restored.
    Result verify_changed_copy(const std::function<void(const std::filesystem::path&)>& change) {
        const auto copy = dir_.path() / "edited.db";
        std::filesystem::remove(copy);
        store_->conn.run("VACUUM INTO ?", copy.string());
        change(copy);
        const std::string original = std::exchange(config_.security.database, copy.string());
        Result r = verify();
        config_.security.database = original;
        return r;
    }

    // Wrapped in optional so SetUp can open the store after the fixture exists.
    std::optional<EventStore> store_;
    Config config_;
    int next_ = 1;
};

// An empty store prints its own line and counts as intact.
TEST_F(VerifyTest, EmptyAndIntactStores) {
    EXPECT_EQ(verify().out, "Event store is empty; nothing to verify.\n");
    EXPECT_EQ(verify().code, 0);

    // A process without a command line and with a name that is not valid
    // UTF-8 (the record holds it repaired) is no false alarm.
    std::vector<Event> odd{sample_event("odd")};
    // The process name is not valid UTF-8 and the process has no command line. Neither may cause a
    // report.
    odd[0].process = ProcessInfo{7, std::nullopt, "bad\xff" "name"};
    append_events(*store_, odd);
    append(2);
    const Result r = verify();
    EXPECT_EQ(r.out, checked(3, 1, 3) + kIntact);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

// Each edit to row 2 must show as exactly one modified row. The pid, process_name and command_line
// columns are checked against the record even though they are not hashed themselves.
TEST_F(VerifyTest, EveryEditedColumnIsReported) {
    append(3);
    const std::vector<std::string> edits = {
        "ts = ts || 'x'", "host = host || 'x'", "category = 'file'", "action = action || 'x'",
        "outcome = 'failure'", "severity = severity + 1", "user = user || 'x'", "src_ip = src_ip || 'x'",
        "session_id = session_id || 'x'", "process = replace(process, 'proc.exe', 'evil.exe')",
        "target = target || 'x'", "message = message || 'x'", "details = '{\"k\":\"w\"}'",
        "before_sha = before_sha || 'x'", "after_sha = after_sha || 'x'", "user = NULL", "details = NULL",
        // Not hashed themselves, but what searches filter on.
        "pid = pid + 1", "pid = NULL", "pid = 'abc'", "process_name = 'evil.exe'", "process_name = NULL",
        "command_line = 'proc.exe'", "command_line = NULL",
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit);
        const Result r = verify_edited("UPDATE events SET " + edit + " WHERE id = 2");
        EXPECT_EQ(r.out, checked(3, 1, 3) + kFailure + modified(2));
        EXPECT_EQ(r.code, 1);
    }
    // Because each edit touched only a copy, the real store still passes.
    EXPECT_EQ(verify().code, 0);
}

// A row without a process may not carry any process column.
TEST_F(VerifyTest, ProcessColumnsOfARowWithoutProcessMustBeEmpty) {
    std::vector<Event> events{sample_event("a"), sample_event("b")};
    append_events(*store_, events);
    sql("UPDATE events SET command_line = 'hidden' WHERE id = 2");
    EXPECT_EQ(verify().out, checked(2, 1, 2) + kFailure + modified(2));
}

// Deleting row 2 breaks row 3's link and leaves a gap. Swapped rows each match their own hash but
// link wrongly. A changed hash fails its own row and the next link. A changed prev_hash fails its
// own link and its own hash.
TEST_F(VerifyTest, LinksAndGaps) {
    append(3);
    struct Case {
        std::string edit;
        std::string problems;
    };
    const std::vector<Case> cases = {
        {"DELETE FROM events WHERE id = 2", broken_link(3) + "  - events 2..2 are missing\n"},
        // Rows swapped: each still matches its own hash, neither links.
        {"UPDATE events SET id = -2 WHERE id = 2; UPDATE events SET id = 2 WHERE id = 3; "
         "UPDATE events SET id = 3 WHERE id = -2",
         broken_link(2) + broken_link(3)},
        {"UPDATE events SET hash = replace(hash, substr(hash, 1, 1), 'x') WHERE id = 2",
         modified(2) + broken_link(3)},
        {"UPDATE events SET prev_hash = 'x' WHERE id = 2", broken_link(2) + modified(2)},
        {"UPDATE events SET prev_hash = 'x' WHERE id = 1",
         "  - event 1: chain does not start at genesis or the recorded retention anchor (rows before it were removed "
         "outside of retention pruning)\n" + modified(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        const Result r = verify_edited(c.edit);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find(kFailure + c.problems), std::string::npos) << r.out;
        // The problems must end the output, so no extra line may follow them.
        EXPECT_EQ(r.out.size(), r.out.find(kFailure) + kFailure.size() + c.problems.size());
    }
}

// With rows 1 to 10 removed, row 11 links to row 10's hash. Recorded as the anchor, that hash
// keeps the chain intact; without it, the same rows are a failure.
TEST_F(VerifyTest, ChainMayStartAtTheRecordedAnchor) {
    append(12);
    const std::string anchor = *store_->conn.query_one<std::string>("SELECT hash FROM events WHERE id = 10");
    sql("DELETE FROM events WHERE id <= 10");
    set_state(store_->conn, kStateChainAnchor, anchor);
    EXPECT_EQ(verify().out, checked(2, 11, 12) + kIntact);

    sql("DELETE FROM state WHERE key = 'chain.anchor'");
    const Result r = verify();
    EXPECT_EQ(r.out, checked(2, 11, 12) + kFailure +
                         "  - event 11: chain does not start at genesis or the recorded retention anchor (rows "
                         "before it were removed outside of retention pruning)\n");
    EXPECT_EQ(r.code, 1);
}

// Rows 2 to 61 all fail, which makes 60 problems: 50 are printed (2 to 51) and the rest show as
// "and 10 more".
TEST_F(VerifyTest, AtMostFiftyProblemsArePrintedAndLateGapsAreNotCounted) {
    append(61);
    sql("UPDATE events SET message = 'x' WHERE id >= 2");
    Result r = verify();
    std::string expected = checked(61, 1, 61) + kFailure;
    for (int id = 2; id <= 51; ++id) expected += modified(id);
    EXPECT_EQ(r.out, expected + "  ... and 10 more\n");

    // 55 content problems, then a deleted row: its successor's broken link
    // counts, the gap found after 50 problems does not.
    sql("UPDATE events SET message = 'message ' || id WHERE id >= 57; DELETE FROM events WHERE id = 60");
    r = verify();
    EXPECT_EQ(r.out, checked(60, 1, 61) + expected.substr(checked(61, 1, 61).size()) + "  ... and 6 more\n");
    EXPECT_EQ(r.out.find("missing"), std::string::npos);
}

// A blob where text belongs stops the read, so the exit code is 2 with nothing on stdout.
TEST_F(VerifyTest, UnreadableStoresExitWithTwoAndPrintNothing) {
    append(2);
    sql("UPDATE events SET host = X'68' WHERE id = 2");
    Result r = verify();
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: invalid column type Blob at index 2, name host\n");

    // A missing store is reported, and the verifier must not create the file.
    config_.security.database = (dir_.path() / "missing.db").string();
    r = verify();
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: no event store at " + config_.security.database + " \u2014", 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(config_.security.database));
}

// A damaged page that the chain never reads (an index's) passes the chain
// check; the check of the file's structure finds it. verify only reads.
TEST_F(VerifyTest, DamagedIndexPageIsReportedAsStoreDamage) {
    append(3);
    const Result r = verify_changed_copy([](const std::filesystem::path& copy) {
        break_page(copy, root_page_of("idx_events_ts"));
    });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with(checked(3, 1, 3) + kIntact + "\u2717 store damaged: ")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
    EXPECT_EQ(r.err, "");

    // The same file read twice gives the same report: nothing was written.
    const auto copy = dir_.path() / "edited.db";
    // Verifying the damaged copy again must give the same report and leave the file's bytes
    // unchanged, with no journal beside it.
    const std::string before = read_file(copy);
    const std::string original = std::exchange(config_.security.database, copy.string());
    EXPECT_EQ(verify().out, r.out);
    config_.security.database = original;
    EXPECT_EQ(read_file(copy), before);
    EXPECT_FALSE(std::filesystem::exists(copy.string() + "-journal"));
}

// Rows the chain cannot read because their page is damaged: the damage is
// the report, with exit code 1. A file so damaged that it cannot be opened
// stays an error (exit code 2).
TEST_F(VerifyTest, DamageThatStopsTheChainOrTheOpen) {
    // 400 events fill several pages. Breaking the first leaf page of the events table stops the
    // chain, so the report is a single damage line with code 1.
    for (int i = 0; i < 8; ++i) append(50);
    Result r = verify_changed_copy([](const std::filesystem::path& copy) {
        break_page(copy, "SELECT pageno FROM dbstat WHERE name = 'events' AND pagetype = 'leaf' ORDER BY path LIMIT 1");
    });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with("\u2717 store damaged: ")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err, "");

    // Overwriting the file header makes the open fail, which is code 2.
    r = verify_changed_copy([](const std::filesystem::path& copy) {
        std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
        file.write("not a database!!", 16);
    });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, testing::HasSubstr("file is not a database")) << r.err;
}

// A retention pass that commits after verify read the anchor but before it
// read the rows must not look like tampering: both come from one snapshot.
TEST_F(VerifyTest, AnchorAndRowsComeFromOneSnapshot) {
    // "now" is 40 days after the sample time, so a 30-day retention prunes the four old events.
    // The three "old again" events at day 1 are also past the limit; the three recent ones at day
    // 39 are not.
    const UtcTime now = sample_event("").ts + hours(24 * 40);
    FakeClock clock(now);
    std::vector<Event> events;
    for (int i = 0; i < 4; ++i) events.push_back(sample_event("old", seconds(i)));
    append_events(*store_, events);
    ASSERT_EQ(prune_retention(*store_, 30, clock), 4u);
    events.clear();
    for (int i = 0; i < 3; ++i) events.push_back(sample_event("old again", hours(24) + seconds(i)));
    for (int i = 0; i < 3; ++i) events.push_back(sample_event("recent", hours(24 * 39) + seconds(i)));
    append_events(*store_, events);

    EventStore reader = open_read_only();
    struct Hook {
        std::function<void()> once;
    } hook{[&] { ASSERT_EQ(prune_retention(*store_, 30, clock), 3u); }};
    sqlite3_trace_v2(
        reader.conn.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* stmt, void*) {
            auto* h = static_cast<Hook*>(ctx);
            const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            // Fires once, when the reader starts its row query, and clears itself so that later
            // statements do nothing.
            if (h->once && std::string_view(text).starts_with("SELECT id, ts, host")) std::exchange(h->once, {})();
            return 0;
        },
        &hook);
    std::ostringstream out;
    // The reader must still see the anchor and all six rows from the same snapshot and report
    // intact.
    EXPECT_TRUE(verify_chain(reader.conn, out));
    EXPECT_EQ(out.str(), checked(6, 1, 6) + kIntact);
    // An empty hook proves the prune really ran during the read.
    EXPECT_FALSE(hook.once);
    // A fresh verify sees the three remaining rows, 4 to 6, linked to the new anchor.
    EXPECT_EQ(verify().out, checked(3, 4, 6) + kIntact);
}

}  // namespace
}  // namespace tw
