// The full-text index's check, which reads the index's records itself on a
// read-only connection, against SQLite's own check of the index (which
// needs a connection that may write): an index of every shape the module
// gives it passes both, and every kind of damage either finds, this one
// finds.
#include "storage/chain/full_text_check.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite_error.hpp"
#include "storage/store_fixture.hpp"

namespace tw {
namespace {

const std::string kIndexDamage = "the full-text index fails its integrity check (database disk image is malformed)";

// Texts from a small vocabulary, so that terms recur across many rows
// (long row lists) and within rows (several positions), with a few long
// ones whose position lists run over several pages, and a few that are
// not plain ASCII.
std::string indexed_text(std::uint32_t seed, int words) {
    static const std::vector<std::string> vocabulary = {
        "Accepted", "password", "for", "CONTOSO\\admin", "from", "10.0.0.7", "port", "process", "started",
        "C:\\Tools\\job.ps1", "-NoProfile", "svc\u2713", "caf\u00e9", "stopped", "file", "modified", "web.config"};
    std::minstd_rand random(seed);
    std::string text;
    for (int i = 0; i < words; ++i) {
        if (i) text += ' ';
        text += vocabulary[random() % vocabulary.size()];
    }
    return text;
}

class FullTextCheckTest : public StoreTest {
protected:
    void SetUp() override { store_.emplace(open()); }

    sql::Db& db() { return store_->conn; }

    // Rows written straight into the events table: the triggers index them
    // as they index the pipeline's rows (the chain plays no part here).
    void add_rows(int count) {
        sql::Transaction tx(db());
        for (int i = 0; i < count; ++i, ++next_) {
            std::optional<std::string> command_line, target;
            std::string message = indexed_text(next_, 3 + next_ % 6);
            if (next_ % 3 == 0) command_line = indexed_text(next_ * 7, 5);
            if (next_ % 4 == 0) target = indexed_text(next_ * 13, 2);
            if (next_ % 97 == 0) message += " " + indexed_text(next_, 400);  // a long position list
            if (next_ % 101 == 0) message += std::string("\0nul", 4);
            db().run("INSERT INTO events(ts, host, category, action, outcome, severity, message, command_line, target, "
                     "prev_hash, hash) VALUES('t', 'h', 'auth', 'a', 'success', 0, ?, ?, ?, '', '')",
                     message, command_line, target);
        }
        tx.commit();
    }

    // Many small batches (many segments, merged as the module merges them),
    // rows removed from the oldest and from the middle (deletion entries in
    // newer segments), and a merge left half done.
    // With a large first batch, whose common terms' row lists need indexes
    // of more than one level in small pages.
    void build_grown_store(std::optional<int> page_size, bool large_batch = true) {
        if (page_size) db().run("INSERT INTO events_fts(events_fts, rank) VALUES('pgsz', ?)", *page_size);
        add_rows(large_batch ? 2500 : 100);
        for (int batch = 0; batch < 60; ++batch) add_rows(10 + batch % 7);
        db().exec("DELETE FROM events WHERE id <= 40");
        db().exec("DELETE FROM events WHERE id % 37 = 0");
        add_rows(25);
        db().exec("INSERT INTO events_fts(events_fts, rank) VALUES('merge', 3)");
    }

    // SQLite's own check of the index against the events.
    static bool sqlite_finds_damage(sql::Db& db) {
        try {
            db.exec("INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 1)");
            return false;
        } catch (const sql::SqliteError& e) {
            if (e.code() == SQLITE_CORRUPT) return true;
            throw;
        }
    }

    static std::optional<std::string> check(const std::filesystem::path& db) {
        EventStore reader = open_event_store_read_only(db);
        return find_full_text_damage(reader.conn);
    }
    std::optional<std::string> check() { return check(db_path()); }

    // A copy of the store (the index's records byte for byte), open for
    // writing.
    sql::Db copy() {
        std::filesystem::remove(copy_path());
        db().run("VACUUM INTO ?", copy_path().string());
        return sql::Db::open(copy_path().string(), SQLITE_OPEN_READWRITE);
    }
    std::filesystem::path copy_path() const { return dir_.path() / "copy.db"; }

    std::int64_t count(const std::string& sql) { return *db().query_one<std::int64_t>(sql); }

    std::optional<EventStore> store_;
    int next_ = 1;
};

TEST_F(FullTextCheckTest, EveryShapeOfASoundIndexPasses) {
    EXPECT_EQ(check(), std::nullopt);  // no events yet

    struct Shape {
        std::string name;
        std::function<void()> build;
    };
    const std::vector<Shape> shapes = {
        {"grown in small batches", [&] { build_grown_store(std::nullopt); }},
        {"small pages: long row lists with indexes of their own, position lists over several pages",
         [&] {
             build_grown_store(64);
             // The store has what this case is for.
             EXPECT_GT(count("SELECT count(*) FROM events_fts_data WHERE (id >> 36) & 1 = 1"), 0);
             EXPECT_GT(count("SELECT count(*) FROM events_fts_data WHERE (id >> 36) & 1 = 1 AND (id >> 31) & 31 > 0"),
                       0);
         }},
        {"merged into one segment",
         [&] {
             build_grown_store(64);
             db().exec("INSERT INTO events_fts(events_fts) VALUES('optimize')");
         }},
        {"emptied, then ids used again",
         [&] {
             build_grown_store(64);
             db().exec("DELETE FROM events");
             next_ += 5;  // other texts under the same ids
             add_rows(40);
         }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        store_.reset();
        std::filesystem::remove_all(db_path().parent_path());
        store_.emplace(open());
        shape.build();
        ASSERT_FALSE(sqlite_finds_damage(db()));
        EXPECT_EQ(check(), std::nullopt);
    }
}

// A stored form other than the one this SQLite writes is not read as
// damage (SQLite's module refuses it as well).
TEST_F(FullTextCheckTest, AnIndexInAnotherFormatVersionIsAnError) {
    add_rows(5);
    copy().exec("UPDATE events_fts_config SET v = 5 WHERE k = 'version'");
    EventStore reader = open_event_store_read_only(copy_path());
    EXPECT_EQ(failure_of([&] { find_full_text_damage(reader.conn); }),
              "the full-text index is stored in format version 5; this program reads version 4");
}

// Each kind of damage to the index, or to the events under it, that
// SQLite's check finds.
TEST_F(FullTextCheckTest, DamageThatSqlitesCheckFindsIsFound) {
    build_grown_store(64);
    ASSERT_EQ(check(), std::nullopt);
    const std::string leaf = "(SELECT id FROM events_fts_data WHERE id > 10 AND (id >> 36) & 1 = 0 LIMIT 1 OFFSET 40)";
    const std::string doclist_index = "(SELECT id FROM events_fts_data WHERE (id >> 36) & 1 = 1 LIMIT 1)";
    // The second of the largest segment's term table rows (the last row of
    // a segment is followed by no other that would show its page's terms).
    const std::string term_row =
        "(SELECT segid, term FROM events_fts_idx WHERE segid = (SELECT segid FROM events_fts_idx GROUP BY segid "
        "ORDER BY count(*) DESC LIMIT 1) ORDER BY term LIMIT 1 OFFSET 1)";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a row's entries taken out",
         "INSERT INTO events_fts(events_fts, rowid, message, command_line, target) "
         "SELECT 'delete', id, message, command_line, target FROM events WHERE id = 77"},
        {"a row in the index only",
         "INSERT INTO events_fts(rowid, message, command_line, target) VALUES(100000, 'ghost row', NULL, NULL)"},
        {"a text changed under the index", "UPDATE events SET target = 'elsewhere' WHERE id = 80"},
        {"two rows' ids swapped",
         "UPDATE events SET id = -1 WHERE id = 81; UPDATE events SET id = 81 WHERE id = 82; "
         "UPDATE events SET id = 82 WHERE id = -1"},
        {"index pages zeroed", "UPDATE events_fts_data SET block = zeroblob(length(block)) WHERE id > 10"},
        {"a leaf page removed", "DELETE FROM events_fts_data WHERE id = " + leaf},
        {"a leaf page cut short", "UPDATE events_fts_data SET block = substr(block, 1, 6) WHERE id = " + leaf},
        {"the structure record removed", "DELETE FROM events_fts_data WHERE id = 10"},
        {"the totals removed", "DELETE FROM events_fts_data WHERE id = 1"},
        {"the totals changed", "UPDATE events_fts_data SET block = X'01000000' WHERE id = 1"},
        {"a row's token counts removed", "DELETE FROM events_fts_docsize WHERE id = 90"},
        {"a row's token counts changed", "UPDATE events_fts_docsize SET sz = X'010101' WHERE id = 90"},
        {"token counts of a row that is not there",
         "INSERT INTO events_fts_docsize(id, sz) VALUES(100000, X'000000')"},
        {"a term table row removed", "DELETE FROM events_fts_idx WHERE (segid, term) = " + term_row},
        {"a term table row beyond its page's first term",
         "UPDATE events_fts_idx SET term = term || X'FF' WHERE (segid, term) = " + term_row},
        {"a row list's index removed", "DELETE FROM events_fts_data WHERE id = " + doclist_index},
    };
    for (const auto& [name, edit] : cases) {
        SCOPED_TRACE(name);
        sql::Db damaged = copy();
        damaged.exec(edit);
        ASSERT_TRUE(sqlite_finds_damage(damaged));
        EXPECT_EQ(check(copy_path()), kIndexDamage);
    }
}

// Single bytes of the index's records changed anywhere: whatever SQLite's
// check finds, this one finds too.
TEST_F(FullTextCheckTest, AnyChangedByteThatSqlitesCheckFindsIsFound) {
    build_grown_store(64, false);
    sql::Db changed = copy();
    std::vector<std::pair<std::int64_t, std::string>> records;
    for (auto st = changed.prepare("SELECT id, block FROM events_fts_data"); st.step();)
        records.emplace_back(st.int64(0), st.blob(1));
    auto write = [&](std::int64_t id, const std::string& block) {
        auto st = changed.prepare("UPDATE events_fts_data SET block = ? WHERE id = ?");
        st.bind_blob(1, block);
        st.bind_int64(2, id);
        st.run();
    };
    std::minstd_rand random(42);
    int found_by_sqlite = 0;
    for (int i = 0; i < 100; ++i) {
        const auto& [id, original] = records[random() % records.size()];
        if (original.empty()) continue;
        std::string block = original;
        const std::size_t at = random() % block.size();
        block[at] = static_cast<char>(block[at] ^ (1 + random() % 255));
        SCOPED_TRACE("record " + std::to_string(id) + " byte " + std::to_string(at));
        write(id, block);
        if (sqlite_finds_damage(changed)) {
            ++found_by_sqlite;
            EXPECT_EQ(check(copy_path()), kIndexDamage);
        }
        write(id, original);
    }
    EXPECT_GT(found_by_sqlite, 30);
    EXPECT_EQ(check(copy_path()), std::nullopt);
}

}  // namespace
}  // namespace tw
