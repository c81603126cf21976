#include "storage/verify/store_verifier.hpp"
#include "storage/verify/event_chain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "config/config.hpp"
#include "storage/agent_state.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/chain/retention.hpp"
#include "core/sha256.hpp"
#include "storage/content_blobs.hpp"
#include "storage/raw_deflate.hpp"
#include "storage/store_fixture.hpp"
#include "storage/verify/verify_fixture.hpp"

namespace tw {
namespace {

using namespace std::chrono;
using namespace verify_fixture;

TEST_F(VerifyTest, EmptyAndIntactStores) {
    EXPECT_EQ(verify().out, "Event store is empty; nothing to verify.\n");
    EXPECT_EQ(verify().code, 0);

    // A process without a command line and with a name that is not valid
    // UTF-8 (the record holds it repaired) is no false alarm.
    std::vector<Event> odd{sample_event("odd")};
    odd[0].process = ProcessInfo{7, std::nullopt, "bad\xff" "name"};
    append_events(*store_, odd);
    append(2);
    const Result r = verify();
    EXPECT_EQ(r.out, checked(3, 1, 3) + kIntact);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(VerifyTest, EveryEditedColumnIsReported) {
    append(3);
    const std::vector<std::string> edits = {
        "ts = ts || 'x'", "host = host || 'x'", "category = 'file'", "action = action || 'x'",
        "outcome = 'failure'", "severity = severity + 1", "user = user || 'x'", "src_ip = src_ip || 'x'",
        "session_id = session_id || 'x'", "process = replace(process, 'proc.exe', 'evil.exe')",
        "details = '{\"k\":\"w\"}'", "before_sha = before_sha || 'x'", "after_sha = after_sha || 'x'",
        "user = NULL", "details = NULL",
        // Not hashed themselves, but what searches filter on.
        "pid = pid + 1", "pid = NULL", "process_name = 'evil.exe'", "process_name = NULL",
    };
    // Columns the full-text index holds as well.
    const std::vector<std::string> indexed_edits = {
        "target = target || 'x'", "message = message || 'x'", "command_line = 'proc.exe'", "command_line = NULL",
    };
    for (const auto& [list, after] : {std::pair{&edits, std::string()}, std::pair{&indexed_edits, kStaleIndex}}) {
        for (const auto& edit : *list) {
            SCOPED_TRACE(edit);
            const Result r = verify_edited("UPDATE events SET " + edit + " WHERE id = 2");
            EXPECT_EQ(r.out, checked(3, 1, 3) + kFailure + modified(2) + after);
            EXPECT_EQ(r.code, 1);
        }
    }
    EXPECT_EQ(verify().code, 0);
}

TEST_F(VerifyTest, ProcessColumnsOfARowWithoutProcessMustBeEmpty) {
    std::vector<Event> events{sample_event("a"), sample_event("b")};
    append_events(*store_, events);
    sql("UPDATE events SET command_line = 'hidden' WHERE id = 2");
    EXPECT_EQ(verify().out, checked(2, 1, 2) + kFailure + modified(2) + kStaleIndex);
}

// Rows written before the separator was escaped verify as they always
// did, also those holding text that reads like the escape. A row whose
// hashed field holds the separator itself is reported: text may have
// crossed from one field into the next. So is the forgery that byte
// allows: a file named "a", 0x1F, "b" recorded by such a build, its event
// rewritten to name "/srv/a" with the rest moved into the message. The
// joined input, and with it the hash, stays the same, and the full-text
// index is rebuilt to match.
TEST_F(VerifyTest, TextMovedBetweenFieldsIsReported) {
    std::vector<Event> before{full_event(1), full_event(2)};
    before[0].target = "C:\\Users\\u{1f}\\x";
    before[1].message = "a\\\\u{1f}b";
    append_as_written_before(before);
    EXPECT_EQ(verify().out, checked(2, 1, 2) + kIntact);

    std::vector<Event> named{full_event(3), full_event(4)};
    named[0].category = Category::File;
    named[0].target = "/srv/a\x1F" "b";
    named[0].message = "Created /srv/a\x1F" "b (3 bytes)";
    append_as_written_before(named);
    Result r = verify();
    EXPECT_EQ(r.out, checked(4, 1, 4) + kFailure + separator_in_field(3));
    EXPECT_EQ(r.code, 1);

    sql("DELETE FROM events WHERE id = 4");  // the forged row is the newest
    r = verify_edited(
        "UPDATE events SET target = '/srv/a', message = 'b' || char(31) || 'Created /srv/a' || char(31) || "
        "'b (3 bytes)' WHERE id = 3; INSERT INTO events_fts(events_fts) VALUES ('rebuild')");
    EXPECT_EQ(r.out, checked(3, 1, 3) + kFailure + separator_in_field(3));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
}

// The separator in any hashed text of a row whose hash was recomputed to
// match is reported, and only that.
TEST_F(VerifyTest, SeparatorInAnyHashedFieldIsReported) {
    append(2);
    const std::vector<std::string> columns = {"ts", "host", "category", "action", "outcome", "user", "src_ip",
                                              "session_id", "target", "message", "before_sha", "after_sha"};
    for (const std::string& column : columns) {
        SCOPED_TRACE(column);
        const Result r = verify_changed_copy([&](const std::filesystem::path& copy) {
            sql::Db db = sql::Db::open(copy.string(), SQLITE_OPEN_READWRITE);
            db.exec("UPDATE events SET " + column + " = " + column + " || char(31) WHERE id = 2; "
                    "INSERT INTO events_fts(events_fts) VALUES ('rebuild')");
            db.run("UPDATE events SET hash = ? WHERE id = 2", hashed_row(db, 2).recomputed());
        });
        // (A content key with the byte names no stored content: that is
        // reported after it.)
        EXPECT_TRUE(r.out.starts_with(checked(2, 1, 2) + kFailure + separator_in_field(2))) << r.out;
        EXPECT_EQ(r.out.find("  - ", r.out.find(separator_in_field(2)) + 1), std::string::npos) << r.out;
        EXPECT_EQ(r.code, 1);
    }
}

TEST_F(VerifyTest, LinksAndGaps) {
    append(3);
    struct Case {
        std::string edit;
        std::string problems;
        std::string damage;  // what the checks beside the chain find
    };
    const std::vector<Case> cases = {
        {"DELETE FROM events WHERE id = 2", broken_link(3) + "  - events 2..2 are missing\n"},
        // Rows swapped: each still matches its own hash, neither links
        // (and the full-text index still has each under its old id).
        {"UPDATE events SET id = -2 WHERE id = 2; UPDATE events SET id = 2 WHERE id = 3; "
         "UPDATE events SET id = 3 WHERE id = -2",
         broken_link(2) + broken_link(3), kStaleIndex},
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
        EXPECT_NE(r.out.find(kFailure + c.problems + c.damage), std::string::npos) << r.out;
        EXPECT_EQ(r.out.size(), r.out.find(kFailure) + kFailure.size() + c.problems.size() + c.damage.size());
    }
}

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

TEST_F(VerifyTest, AtMostFiftyProblemsArePrintedAndLateGapsAreNotCounted) {
    append(61);
    sql("UPDATE events SET message = 'x' WHERE id >= 2");
    Result r = verify();
    std::string expected = checked(61, 1, 61) + kFailure;
    for (int id = 2; id <= 51; ++id) expected += modified(id);
    EXPECT_EQ(r.out, expected + "  ... and 10 more\n" + kStaleIndex);

    // 55 content problems, then a deleted row: its successor's broken link
    // counts, the gap found after 50 problems does not.
    sql("UPDATE events SET message = 'message ' || id WHERE id >= 57; DELETE FROM events WHERE id = 60");
    r = verify();
    EXPECT_EQ(r.out,
              checked(60, 1, 61) + expected.substr(checked(61, 1, 61).size()) + "  ... and 6 more\n" + kStaleIndex);
    EXPECT_EQ(r.out.find("missing"), std::string::npos);
}

TEST_F(VerifyTest, AMissingStoreExitsWithTwoAndPrintsNothing) {
    config_.security.database = (dir_.path() / "missing.db").string();
    const Result r = verify();
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("error: no event store at " + config_.security.database + " \u2014", 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(config_.security.database));
}

// This program writes each column's declared type (NULL where the column
// allows it), so a value of another type was put there by something else:
// damage in every table, reported with the row, also where it reads like
// what was there (a blob time hashes like its text, but is no time a
// search finds).
TEST_F(VerifyTest, ValuesOfTypesThisProgramNeverWritesAreDamage) {
    append(2);
    std::vector<Event> file{sample_event("Created /etc/app.conf (6 bytes)")};
    file[0].category = Category::File;
    file[0].target = "/etc/app.conf";
    file[0].after_sha = sha256_hex(kAfterContent);
    file[0].set_detail("size_after", std::uint64_t{5});
    append_events(*store_, file);
    sql("INSERT INTO sessions VALUES ('s1', 'h', 'u', 'rdp', NULL, NULL, NULL, NULL, '2024-01-01T00:00:00.000000Z', "
        "NULL, '2024-01-01T00:00:00.000000Z', 'active', NULL, '[]', 0, 0, 0, 0, 0, 0)");
    sql("INSERT INTO fim_files VALUES ('/etc/app.conf', NULL, 6, 1700000000, 0, NULL, NULL)");
    sql("INSERT INTO known_sources VALUES ('u', '10.0.0.1', 'a', 'b', 1)");
    ASSERT_EQ(verify().code, 0) << verify().out;

    const auto row_problem = [](int id, const std::string& problem) {
        return checked(3, 1, 3) + kFailure + "  - event " + std::to_string(id) + ": " + problem +
               ", which this program never writes there (row was modified)\n";
    };
    const auto damage = [](const std::string& problem) {
        return checked(3, 1, 3) + kIntact + "\u2717 store damaged: " + problem +
               ", which this program never writes there\n";
    };
    struct Case {
        std::string edit;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"UPDATE events SET ts = CAST(ts AS BLOB) WHERE id = 2", row_problem(2, "ts is stored as blob")},
        {"UPDATE events SET host = X'68' WHERE id = 2", row_problem(2, "host is stored as blob")},
        {"UPDATE events SET severity = 'medium' WHERE id = 2", row_problem(2, "severity is stored as text")},
        {"UPDATE events SET severity = 2.5 WHERE id = 1", row_problem(1, "severity is stored as real")},
        {"UPDATE events SET pid = 'abc' WHERE id = 2", row_problem(2, "pid is stored as text")},
        {"UPDATE events SET prev_hash = CAST(prev_hash AS BLOB) WHERE id = 2", row_problem(2, "prev_hash is stored as blob")},
        {"UPDATE sessions SET start_ts = CAST(start_ts AS BLOB)", damage("sessions row 1: start_ts is stored as blob")},
        {"UPDATE sessions SET src_port = 'x'", damage("sessions row 1: src_port is stored as text")},
        {"UPDATE fim_files SET mtime = 1.5", damage("fim_files row 1: mtime is stored as real")},
        {"UPDATE known_sources SET count = X'01'", damage("known_sources row 1: count is stored as blob")},
        {"UPDATE state SET value = CAST(value AS BLOB) WHERE key = 'x'", damage("state row 1: value is stored as blob")},
        {"UPDATE blobs SET size = 'big' WHERE rowid = 2", damage("blobs row 2: size is stored as text")},
    };
    sql("INSERT INTO state VALUES ('x', 'y')");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        const Result r = verify_edited(c.edit);
        EXPECT_EQ(r.out, c.report);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "");
    }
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
    const std::string before = read_file(copy);
    const std::string original = std::exchange(config_.security.database, copy.string());
    EXPECT_EQ(verify().out, r.out);
    config_.security.database = original;
    EXPECT_EQ(read_file(copy), before);
    EXPECT_FALSE(std::filesystem::exists(copy.string() + "-journal"));
}

// Rows the chain cannot read because their page is damaged: the damage is
// the report, with exit code 1; so is a file that is there but cannot be
// read as a store at all, which is no missing store (exit code 2). A file
// that holds no table at all (emptied, or the empty file of a first start
// that did not complete) is no damaged store either: it holds no event
// yet (exit code 2).
TEST_F(VerifyTest, DamageThatStopsTheChainOrTheOpen) {
    for (int i = 0; i < 8; ++i) append(50);
    Result r = verify_changed_copy([](const std::filesystem::path& copy) {
        break_page(copy, "SELECT pageno FROM dbstat WHERE name = 'events' AND pagetype = 'leaf' ORDER BY path LIMIT 1");
    });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.starts_with("\u2717 store damaged: ")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.err, "");

    const std::string copy = (dir_.path() / "edited.db").string();
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> damage;
        std::string report;  // empty: any "store damaged" line
        int code = 1;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"header overwritten",
         [](const std::filesystem::path& file) {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.write("not a database!!", 16);
         },
         "\u2717 store damaged: " + copy + " cannot be read as an event store: file is not a database\n"},
        {"emptied", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 0); }, "", 2,
         "error: " + copy + " holds no events yet: the agent's first start on it did not complete\n"},
        {"its end cut off",
         [](const std::filesystem::path& file) {
             std::filesystem::resize_file(file, std::filesystem::file_size(file) / 3 * 2 / 4096 * 4096);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r = verify_changed_copy(c.damage);
        EXPECT_EQ(r.code, c.code);
        if (c.code != 1) {
            EXPECT_EQ(r.out, "");
        } else if (c.report.empty()) {
            EXPECT_THAT(r.out, testing::HasSubstr("\u2717 store damaged: "));
        } else {
            EXPECT_EQ(r.out, c.report);
        }
        EXPECT_EQ(r.err, c.err);
    }
}

// The full-text index is kept beside the events by triggers and covered by
// no hash: rewritten index pages, a row's entries taken out of it, or an
// edited term table make searches miss events that still verify. Each is
// store damage, named by the segment where it lies when it lies in one.
TEST_F(VerifyTest, DamagedFullTextIndexIsReportedAsStoreDamage) {
    append(1500);
    const std::string damaged = "\u2717 store damaged: the full-text index fails its integrity check (";
    struct Case {
        std::string name;
        std::string edit;
        bool in_segment;  // the line must name the segment
    };
    const std::vector<Case> cases = {
        {"a row's entries taken out",
         "INSERT INTO events_fts(events_fts, rowid, message, command_line, target) "
         "SELECT 'delete', id, message, command_line, target FROM events WHERE id = 7",
         false},
        {"index pages overwritten", "UPDATE events_fts_data SET block = zeroblob(length(block)) WHERE id > 10", true},
        {"every term table row above the empty term deleted", "DELETE FROM events_fts_idx WHERE term > x''", true},
        {"the term table's pages made negative", "UPDATE events_fts_idx SET pgno = -pgno", true},
        {"the structure record stored as text", "UPDATE events_fts_data SET block = CAST(block AS TEXT) WHERE id = 10",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = verify_edited(c.edit);
        const std::string before = checked(1500, 1, 1500) + kIntact + damaged;
        ASSERT_TRUE(r.out.starts_with(before)) << r.out;
        EXPECT_TRUE(index_damage_reason(r.out.substr(before.size()), c.in_segment)) << r.out;
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "");
    }
}

// Stored file contents are evidence too: the chain proves the keys that
// file events name, and verify proves that each content still holds the
// bytes of its key and that every named content is there.
TEST_F(VerifyTest, StoredContentsMustHoldTheBytesOfTheirKeys) {
    const std::string before = store_blob(store_->conn, "listen 80\n");
    const std::string after = store_blob(store_->conn, "listen 8080\n");
    const std::string baseline = store_blob(store_->conn, "only the baseline names this\n");
    const std::string empty = store_blob(store_->conn, "");
    std::vector<Event> events{sample_event("a login")};
    for (const auto& [action, before_sha, after_sha] :
         {std::tuple{"file.modified", std::optional(before), std::optional(after)},
          std::tuple{"file.deleted", std::optional(after), std::optional<std::string>()},
          std::tuple{"file.created", std::optional<std::string>(), std::optional(empty)}}) {
        Event e = sample_event(action);
        e.category = Category::File;
        e.action = action;
        e.target = "/etc/app.conf";
        e.before_sha = before_sha;
        e.after_sha = after_sha;
        events.push_back(std::move(e));
    }
    append_events(*store_, events);
    EXPECT_EQ(verify().out, checked(4, 1, 4) + kIntact);

    const auto set_data = [](const std::string& key, const std::string& data) {
        return [key, data](sql::Db& db) {
            auto st = db.prepare("UPDATE blobs SET data = ? WHERE sha256 = ?");
            st.bind_blob(1, data);
            st.bind_text(2, key);
            st.run();
        };
    };
    const std::string forged = " does not match its hash (it was changed after it was stored)";
    struct Case {
        std::string name;
        std::function<void(sql::Db&)> change;
        std::vector<std::string> damage;
    };
    const std::vector<Case> cases = {
        {"a forged text under the old key", set_data(after, raw_deflate("listen 9999\n")),
         {"event 2: the content stored after the change" + forged,
          "event 3: the content stored before the change" + forged}},
        {"zeroed bytes", [&](sql::Db& db) { db.run("UPDATE blobs SET data = zeroblob(length(data)) WHERE sha256 = ?", before); },
         {"event 2: the content stored before the change cannot be read (corrupt deflate stream)"}},
        {"a cut stream", [&](sql::Db& db) { db.run("UPDATE blobs SET data = substr(data, 1, 3) WHERE sha256 = ?", before); },
         {"event 2: the content stored before the change cannot be read (incomplete deflate stream)"}},
        {"text instead of bytes", [&](sql::Db& db) { db.run("UPDATE blobs SET data = 'listen' WHERE sha256 = ?", empty); },
         {"blobs row 6: data is stored as text, which this program never writes there",
          "event 4: the content stored after the change cannot be read (stored as Text, not as compressed bytes)"}},
        {"a removed content", [&](sql::Db& db) { db.run("DELETE FROM blobs WHERE sha256 = ?", before); },
         {"event 2: the content stored before the change is missing"}},
        {"a content no event names", set_data(baseline, raw_deflate("forged\n")),
         {"stored content " + baseline + forged}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = verify_changed_copy([&](const std::filesystem::path& copy) {
            sql::Db db = sql::Db::open(copy.string(), SQLITE_OPEN_READWRITE);
            c.change(db);
        });
        std::string damage;
        for (const std::string& d : c.damage) damage += "\u2717 store damaged: " + d + "\n";
        EXPECT_EQ(r.out, checked(4, 1, 4) + kIntact + damage);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "");
    }
}

// A retention pass that commits after verify read the anchor but before it
// read the rows must not look like tampering: both come from one snapshot.
TEST_F(VerifyTest, AnchorAndRowsComeFromOneSnapshot) {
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
            if (h->once && std::string_view(text).starts_with("SELECT id, ts, host")) std::exchange(h->once, {})();
            return 0;
        },
        &hook);
    std::ostringstream out;
    EXPECT_TRUE(verify_chain(reader.conn, out));
    EXPECT_EQ(out.str(), checked(6, 1, 6) + kIntact);
    EXPECT_FALSE(hook.once);
    EXPECT_EQ(verify().out, checked(3, 4, 6) + kIntact);
}

// verify runs beside the agent: whatever statement any of its checks is
// running, the agent can take the store's write lock at once and commit a
// batch (here a connection that does not wait for the lock commits an
// event at the start of every statement that any connection verify opens
// runs in its read transaction, and at the start of the first few
// statements of all, while verify begins its reads), and verify still
// finds the store intact: every check reads one snapshot.
struct CommitProbe {
    std::mutex mutex;
    EventStore* writer = nullptr;
    int commits = 0;
    // Commits left at the start of statements that begin a read.
    int early_commits = 0;
    std::vector<std::string> refused;

    static inline CommitProbe* active = nullptr;

    // Runs for every connection opened while the probe is registered.
    static int on_open(sqlite3* db, char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, active);
        return SQLITE_OK;
    }

    static int on_statement(unsigned, void* context, void* statement, void*) {
        auto& probe = *static_cast<CommitProbe*>(context);
        const std::lock_guard lock(probe.mutex);
        const bool reading =
            sqlite3_txn_state(sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement)), "main") == SQLITE_TXN_READ;
        if (!reading && probe.early_commits == 0) return 0;
        if (!reading) --probe.early_commits;
        try {
            std::vector<Event> batch{full_event(1000 + probe.commits)};
            append_events(*probe.writer, batch);
            ++probe.commits;
        } catch (const std::exception& e) {
            probe.refused.push_back(std::string(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))) + ": " + e.what());
        }
        return 0;
    }
};

TEST_F(VerifyTest, TheAgentCommitsWhileVerifyRuns) {
    append(30);
    EventStore writer = open();
    writer.conn.set_busy_timeout(std::chrono::milliseconds(0));
    CommitProbe probe;
    probe.writer = &writer;
    probe.early_commits = 6;
    CommitProbe::active = &probe;
    const auto entry = reinterpret_cast<void (*)()>(&CommitProbe::on_open);
    ASSERT_EQ(sqlite3_auto_extension(entry), SQLITE_OK);
    const Result r = verify();
    sqlite3_cancel_auto_extension(entry);
    CommitProbe::active = nullptr;

    EXPECT_EQ(probe.refused, std::vector<std::string>{});
    EXPECT_EQ(probe.early_commits, 0);
    EXPECT_GT(probe.commits, 10);
    EXPECT_THAT(r.out, testing::StartsWith("Checked "));
    EXPECT_THAT(r.out, testing::EndsWith(").\n" + kIntact));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(verify().out, checked(30 + probe.commits, 1, 30 + probe.commits) + kIntact);
}

}  // namespace
}  // namespace tw
