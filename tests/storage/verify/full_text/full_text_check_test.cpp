// The full-text index's check, which reads the index's records itself on a
// read-only connection, against SQLite's own check of the index (which
// needs a connection that may write): an index of every shape the module
// gives it passes both, and every kind of damage either finds, this one
// finds.
#include "storage/verify/full_text/full_text_check.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "storage/verify/full_text/full_text_editing.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/store_fixture.hpp"
#include "storage/verify/full_text/full_text_settings.hpp"
#include "storage/verify/store_answers.hpp"
#include "storage/verify/store_checks.hpp"

namespace tw {
namespace {

const std::string kIndexDamage = "the full-text index fails its integrity check (database disk image is malformed)";

// The damage found in one segment of the index.
std::string segment_damage(std::int64_t segment) {
    return "the full-text index fails its integrity check (segment " + std::to_string(segment) +
           ": database disk image is malformed)";
}

// The index check's finding of damage: SQLite's words for it, after the
// segment where it lies when it lies in one.
bool is_index_damage(const std::optional<std::string>& found) {
    if (!found) return false;
    if (*found == kIndexDamage) return true;
    for (std::int64_t segment = 1; segment <= 2000; ++segment)
        if (*found == segment_damage(segment)) return true;
    return false;
}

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

// Every term of the index (as phrases), and a few phrases of several terms.
std::vector<std::string> sample_phrases(sql::Db& db) {
    std::vector<std::string> phrases = {"\"password for\"", "\"CONTOSO\\admin\"", "\"C:\\Tools\\job.ps1 -NoProfile\"",
                                        "\"svc\u2713\"", "\"caf\u00e9 stopped\"", "\"web.config\""};
    for (std::string& phrase : full_text_editing::term_phrases(db)) phrases.push_back(std::move(phrase));
    return phrases;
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
    // No merges but those asked for: a segment for every batch.
    void switch_merging_off() {
        db().exec("INSERT INTO events_fts(events_fts, rank) VALUES('automerge', 0)");
        db().exec("INSERT INTO events_fts(events_fts, rank) VALUES('crisismerge', 1000)");
    }

    void build_grown_store(std::optional<int> page_size, bool large_batch = true, bool merging = true) {
        if (page_size) db().run("INSERT INTO events_fts(events_fts, rank) VALUES('pgsz', ?)", *page_size);
        if (!merging) switch_merging_off();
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

    static std::function<void(sql::Db&)> sql_edit(std::string text) {
        return [text](sql::Db& db) { db.exec(text); };
    }

    // The check of a copy of the store with `edit` applied to it, and what
    // it read of the index's records.
    std::optional<std::string> check_edited(const std::function<void(sql::Db&)>& edit, FullTextReading* reading = nullptr) {
        {
            sql::Db copied = copy();
            edit(copied);
        }
        EventStore reader = open_event_store_read_only(copy_path());
        return find_full_text_damage(reader.conn, reading);
    }

    std::optional<EventStore> store_;
    int next_ = 1;
};

// A store with each shape the edits below need: small pages (long row lists
// with indexes of their own), a segment per batch, a merge left half done
// (segments whose first pages are merged away), and rows deleted after it
// (deletions in the newest segment).
// With the module's merging as it is (a few segments, checked while they
// are merged), and with merging switched off (more segments than that,
// each checked on its own before the merge).
class EditedIndexTest : public FullTextCheckTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FullTextCheckTest::SetUp();
        const bool merging = GetParam();
        db().run("INSERT INTO events_fts(events_fts, rank) VALUES('pgsz', 64)");
        if (!merging) switch_merging_off();
        add_rows(500);
        for (int batch = 0; batch < (merging ? 8 : 24); ++batch) add_rows(12 + batch);
        db().exec("INSERT INTO events_fts(events_fts, rank) VALUES('merge', -60)");
        db().exec("DELETE FROM events WHERE id % 29 = 0");
        structure_ = full_text_editing::read_structure(db());
        segments_ = structure_.newest_first();
        if (!merging) ASSERT_GT(segments_.size(), 16u);
    }

    // The newest segment, the largest one, one with pages merged away.
    std::int64_t newest() const { return static_cast<std::int64_t>(segments_.front().id); }
    std::int64_t largest() {
        return count("SELECT segid FROM events_fts_idx GROUP BY segid ORDER BY count(*) DESC, segid LIMIT 1");
    }
    std::int64_t trimmed() const {
        for (const auto& s : segments_)
            if (s.first > 1) return static_cast<std::int64_t>(s.id);
        return 0;
    }
    std::int64_t first_page(std::int64_t segment) {
        return static_cast<std::int64_t>(structure_.segment(static_cast<std::uint64_t>(segment)).first);
    }
    std::int64_t last_page(std::int64_t segment) {
        return static_cast<std::int64_t>(structure_.segment(static_cast<std::uint64_t>(segment)).last);
    }

    full_text_editing::Structure structure_;
    std::vector<full_text_editing::Segment> segments_;
};

// Any edit of the index's records either is damage, found in the segment it
// lies in, or leaves an index that answers every look-up as an index
// rebuilt from the events' texts by the module's own rebuild does. The
// edits that hide events from the search are damage.
TEST_P(EditedIndexTest, EditsOfTheTermTableAndStructureAreDamageOrChangeNoAnswer) {
    ASSERT_EQ(check(), std::nullopt);
    ASSERT_GT(segments_.size(), 3u);
    ASSERT_NE(trimmed(), 0);

    const std::int64_t middle = full_text_editing::middle_row(db());
    std::vector<std::string> phrases, rebuilt_answers;
    {
        sql::Db rebuilt = copy();
        rebuilt.exec("INSERT INTO events_fts(events_fts) VALUES('rebuild')");
        phrases = sample_phrases(rebuilt);
        rebuilt_answers = full_text_editing::search_answers(rebuilt, phrases, middle);
    }
    ASSERT_GT(phrases.size(), 100u);

    const std::int64_t big = largest();
    const std::int64_t cut = trimmed();
    const std::string in_big = " WHERE segid = " + std::to_string(big);
    const auto sql = sql_edit;
    const auto move_segment_id = [&](std::int64_t segment) {
        return [this, segment](sql::Db& db) {
            auto s = structure_;
            s.segment(static_cast<std::uint64_t>(segment)).id += std::uint64_t{1} << 27;
            full_text_editing::write_structure(db, s);
        };
    };
    // The rows that name pages the segment still has.
    const std::string in_big_pages = in_big + " AND pgno >> 1 >= " + std::to_string(first_page(big));
    const std::string second_row_of_big =
        "(SELECT segid, term FROM events_fts_idx" + in_big_pages + " ORDER BY term LIMIT 1 OFFSET 1)";
    // The damage found in one of the segments with term table rows beyond
    // their first (which segment is found first depends on the order of
    // reading).
    const auto in_a_segment_with_rows = [&](const std::optional<std::string>& found) {
        for (const auto& s : segments_)
            if (s.first > 0 && count("SELECT count(*) FROM events_fts_idx WHERE segid = " + std::to_string(s.id)) > 1 &&
                found == segment_damage(static_cast<std::int64_t>(s.id)))
                return true;
        return false;
    };
    const std::string kAnySegment = "damage in one of several segments";
    struct Case {
        std::string name;
        std::function<void(sql::Db&)> edit;
        std::optional<std::string> damage;  // none: a sound index
    };
    const std::vector<Case> cases = {
        {"every term table row above the empty term deleted", sql("DELETE FROM events_fts_idx WHERE term > x''"),
         kAnySegment},
        {"a segment's pages made negative", sql("UPDATE events_fts_idx SET pgno = -pgno" + in_big), segment_damage(big)},
        {"a segment's pages put far beyond it", sql("UPDATE events_fts_idx SET pgno = pgno + 2000000" + in_big), segment_damage(big)},
        {"a segment's terms stored as text", sql("UPDATE events_fts_idx SET term = CAST(term AS TEXT)" + in_big), segment_damage(big)},
        {"a segment's last term table row deleted",
         sql("DELETE FROM events_fts_idx WHERE (segid, term) = (SELECT segid, max(term) FROM events_fts_idx" + in_big + ")"),
         segment_damage(big)},
        {"a segment's id moved beyond the ids the module uses", move_segment_id(big), segment_damage(big + (std::int64_t{1} << 27))},
        {"the id of the segment of deletions moved beyond the ids the module uses", move_segment_id(newest()),
         segment_damage(newest() + (std::int64_t{1} << 27))},
        // Of the same kind.
        {"a row moved to the next page", sql("UPDATE events_fts_idx SET pgno = pgno + 2 WHERE (segid, term) = " + second_row_of_big), segment_damage(big)},
        {"two rows' pages swapped",
         sql("UPDATE events_fts_idx SET pgno = (SELECT max(pgno) FROM events_fts_idx" + in_big +
             ") WHERE (segid, term) = " + second_row_of_big),
         segment_damage(big)},
        {"a row's page stored as a real number",
         sql("UPDATE events_fts_idx SET pgno = CAST(pgno AS REAL) WHERE (segid, term) = " + second_row_of_big), segment_damage(big)},
        {"a row's term stored as text",
         sql("UPDATE events_fts_idx SET term = CAST(term AS TEXT) WHERE (segid, term) = " + second_row_of_big), segment_damage(big)},
        {"a row of a segment the structure does not list",
         sql("INSERT INTO events_fts_idx(segid, term, pgno) VALUES(1999, X'3061', 4)"), segment_damage(1999)},
        {"a row whose segment is stored as text",
         sql("INSERT INTO events_fts_idx(segid, term, pgno) SELECT CAST(segid AS TEXT), term, pgno FROM events_fts_idx"
             " WHERE (segid, term) = " + second_row_of_big), kIndexDamage},
        {"a row naming a page merged away, after the rows of the pages left",
         sql("INSERT INTO events_fts_idx(segid, term, pgno) SELECT segid, term || X'00', 2 FROM events_fts_idx"
             " WHERE segid = " + std::to_string(cut) + " AND pgno >> 1 > " + std::to_string(first_page(cut)) +
             " ORDER BY term LIMIT 1"), segment_damage(cut)},
        {"a row's flag set for a doclist index its page has none of",
         sql("UPDATE events_fts_idx SET pgno = pgno | 1 WHERE (segid, term) = (SELECT segid, term FROM events_fts_idx"
             + in_big_pages + " AND pgno & 1 = 0 ORDER BY term LIMIT 1 OFFSET 1)"), segment_damage(big)},
        {"the index declared with another tokenizer",
         sql("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, 'trigram', 'unicode61') "
             "WHERE name = 'events_fts'"),
         kIndexDamage},
        // Edits that change nothing the module reads.
        {"the rows of pages merged away deleted",
         sql("DELETE FROM events_fts_idx WHERE segid = " + std::to_string(cut) + " AND pgno >> 1 < " +
             std::to_string(first_page(cut))), std::nullopt},
        {"a row's doclist index flag cleared",
         sql("UPDATE events_fts_idx SET pgno = pgno & ~1 WHERE (segid, term) = (SELECT segid, term FROM events_fts_idx"
             " WHERE pgno & 1 = 1 ORDER BY segid, term LIMIT 1)"), std::nullopt},
        {"the index merged into one segment", sql("INSERT INTO events_fts(events_fts) VALUES('optimize')"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> found = check_edited(c.edit);
        if (c.damage == kAnySegment)
            EXPECT_TRUE(in_a_segment_with_rows(found)) << found.value_or("no damage found");
        else
            EXPECT_EQ(found, c.damage);
        if (!found) {
            sql::Db edited = sql::Db::open(copy_path().string(), SQLITE_OPEN_READWRITE);
            EXPECT_EQ(full_text_editing::search_answers(edited, phrases, middle), rebuilt_answers);
        }
    }
}

// Shapes built to make a reader of the index loop, read records again and
// again or hold them whole: each is damage, found after reading no more of
// the index's records than the sound index takes to check.
TEST_P(EditedIndexTest, CraftedShapesAreDamageFoundInBoundedReading) {
    FullTextReading sound;
    ASSERT_EQ(check_edited([](sql::Db&) {}, &sound), std::nullopt);
    const std::uint64_t bound = sound.record_bytes + 256 * 1024;

    const std::int64_t big = largest();
    const std::int64_t big_last = last_page(big);
    // A page whose row list goes on with an index of its own, and that
    // index's first entry.
    const std::int64_t indexed_page =
        count("SELECT pgno >> 1 FROM events_fts_idx WHERE segid = " + std::to_string(big) + " AND pgno >> 1 >= " +
              std::to_string(first_page(big)) + " AND pgno & 1 = 1 ORDER BY term LIMIT 1");
    const std::string first_level = *full_text_editing::get_record(db(), full_text_editing::doclist_index_id(big, 0, indexed_page));
    std::size_t at = 1;
    const std::uint64_t listed_page = *full_text_editing::read_varint(first_level, at);
    const std::uint64_t listed_row = *full_text_editing::read_varint(first_level, at);

    const auto list_big_again = [&](sql::Db& db, int times) {
        auto st = structure_;
        st.list_again(static_cast<std::uint64_t>(big), times);
        full_text_editing::write_structure(db, st);
    };
    using full_text_editing::append_varint;
    struct Case {
        std::string name;
        std::function<void(sql::Db&)> edit;
        std::string damage;
    };
    const std::vector<Case> cases = {
        {"a doclist index of 18 levels, each record naming the one below twice",
         [&](sql::Db& db) {
             constexpr int kLevels = 18;
             for (int level = 0; level < kLevels; ++level) {
                 for (std::int64_t page : {indexed_page, indexed_page + 1}) {
                     // The first entry: the leaf page listed first (level 0),
                     // or the first record of the level below; above level
                     // 0, a second entry names the next record below.
                     std::string record(1, level + 1 < kLevels ? '\x01' : '\x00');
                     append_varint(record, level == 0 ? listed_page : static_cast<std::uint64_t>(indexed_page));
                     append_varint(record, listed_row);
                     if (level > 0) append_varint(record, 1);
                     full_text_editing::put_record(db, full_text_editing::doclist_index_id(big, level, page), record);
                 }
             }
         },
         segment_damage(big)},
        {"the structure listing one segment 200 times", [&](sql::Db& db) { list_big_again(db, 199); }, segment_damage(big)},
        {"a leaf grown to 4 MB",
         [&](sql::Db& db) { full_text_editing::grow_record(db, full_text_editing::leaf_id(big, first_page(big)), 4000000); },
         segment_damage(big)},
        {"a segment's first 30 leaves grown by 100 kB each, the segment listed 7 times",
         [&](sql::Db& db) {
             for (std::int64_t page = first_page(big); page < first_page(big) + 30; ++page)
                 full_text_editing::grow_record(db, full_text_editing::leaf_id(big, page), 100000);
             list_big_again(db, 6);
         },
         segment_damage(big)},
        {"term table rows whose pages fall back and forth",
         sql_edit("UPDATE events_fts_idx SET pgno = CASE WHEN rowid_order % 2 = 0 THEN 2 ELSE " +
                  std::to_string(big_last * 2) + " END FROM (SELECT segid AS s, term AS t, row_number() OVER (ORDER BY term) "
                  "AS rowid_order FROM events_fts_idx WHERE segid = " + std::to_string(big) +
                  ") WHERE segid = s AND term = t"),
         segment_damage(big)},
        {"a segment's last page set far beyond its leaves",
         [&](sql::Db& db) {
             auto st = structure_;
             st.segment(static_cast<std::uint64_t>(big)).last = 0x7FFFFFFF;
             full_text_editing::write_structure(db, st);
         },
         segment_damage(big)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FullTextReading reading;
        EXPECT_EQ(check_edited(c.edit, &reading), c.damage);
        EXPECT_LE(reading.record_bytes, bound);
    }
}

// Edits of the store around the full-text index (its settings, the
// tables' indexes, the schema) as an attacker with write access to the
// file would make them: each either is damage that verify's checks find,
// or leaves a store that answers every query the commands make as the
// store with every index rebuilt does.
TEST_P(EditedIndexTest, EditsOfTheStoreAreDamageOrChangeNoAnswer) {
    // The settings of this store are the ones it was made with (its page
    // size set by the test).
    const std::vector<FullTextSetting> settings = read_full_text_settings(db());
    StoreCheckOptions options;
    options.chain = false;  // rows written straight into the table hold no chain
    options.full_text_settings = &settings;
    const auto with_sql = [](std::string text) {
        return [text](const std::filesystem::path& db) { sql::Db::open(db.string(), SQLITE_OPEN_READWRITE).exec(text); };
    };
    // The index rebuilt by `sql`, then given back its definition in the
    // schema table (its entries stay those `sql` gave).
    const auto rebuilt_as = [](std::string name, std::string sql) {
        return [name, sql](const std::filesystem::path& db) {
            std::string definition;
            {
                sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
                definition = *conn.query_one<std::string>("SELECT sql FROM sqlite_schema WHERE name = ?", name);
                conn.exec("DROP INDEX " + name + "; " + sql);
            }
            sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
            conn.exec("PRAGMA writable_schema = ON");
            conn.run("UPDATE sqlite_schema SET sql = ? WHERE name = ?", definition, name);
        };
    };
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> edit;
        bool damage;
    };
    const std::vector<Case> cases = {
        {"a settings row added that the module reads as the version",
         with_sql("INSERT INTO events_fts_config(k, v) VALUES (CAST('version' AS BLOB), 5)"), true},
        {"a settings row added that changes how the module merges",
         with_sql("INSERT OR REPLACE INTO events_fts_config(k, v) VALUES ('usermerge', 5)"), true},
        {"entries removed from the time index", rebuilt_as("idx_events_ts", "CREATE INDEX idx_events_ts ON events(ts) WHERE id % 7 != 3"), true},
        {"an entry removed from a case-insensitive index",
         rebuilt_as("idx_events_target_lower",
                    "CREATE INDEX idx_events_target_lower ON events(lower(target), ts) WHERE id != 20"),
         true},
        {"entries under other keys",
         rebuilt_as("idx_events_cat_ts", "CREATE INDEX idx_events_cat_ts ON events(upper(category), ts)"), true},
        {"a trigger added", with_sql("CREATE TRIGGER watch AFTER INSERT ON events BEGIN SELECT 1; END"), true},
        {"the indexes rebuilt", with_sql("REINDEX"), false},
        {"the full-text index merged into one segment",
         with_sql("INSERT INTO events_fts(events_fts) VALUES('optimize')"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        copy();
        c.edit(copy_path());
        sql::Db edited = sql::Db::open(copy_path().string(), SQLITE_OPEN_READONLY);
        const Findings found = find_store_problems(edited, options);
        EXPECT_EQ(!found.empty(), c.damage) << (found.empty() ? std::string("none") : found.kept().front());
        if (found.empty()) {
            sql::Db rebuilt = store_answers::rebuilt_copy(edited);
            EXPECT_EQ(store_answers::command_answers(edited, rebuilt), store_answers::command_answers(rebuilt, rebuilt));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Merging, EditedIndexTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "FewSegments" : "ManySegments";
                         });

// The index is made by this program, which always records the format
// version it is stored in: an index without that record is damage.
TEST_F(FullTextCheckTest, AnIndexWithoutItsFormatVersionIsDamage) {
    add_rows(5);
    EXPECT_EQ(check_edited([](sql::Db& db) { db.exec("DELETE FROM events_fts_config WHERE k = 'version'"); }),
              kIndexDamage);
}

TEST_F(FullTextCheckTest, AStoreWithoutEventsPasses) { EXPECT_EQ(check(), std::nullopt); }

// Each shape of a sound index (one test each: under a sanitizer on a busy
// machine, all of them in one process came near its time limit).
class SoundShapeTest : public FullTextCheckTest, public testing::WithParamInterface<std::string> {};

TEST_P(SoundShapeTest, Passes) {
    struct Shape {
        std::string name;
        std::function<void()> build;
    };
    const std::vector<Shape> shapes = {
        // grown in small batches
        {"GrownInSmallBatches", [&] { build_grown_store(std::nullopt); }},
        // small pages: long row lists with indexes of their own, position
        // lists over several pages
        {"SmallPages",
         [&] {
             build_grown_store(64);
             // The store has what this case is for.
             EXPECT_GT(count("SELECT count(*) FROM events_fts_data WHERE (id >> 36) & 1 = 1"), 0);
             EXPECT_GT(count("SELECT count(*) FROM events_fts_data WHERE (id >> 36) & 1 = 1 AND (id >> 31) & 31 > 0"),
                       0);
         }},
        {"ASegmentForEachBatch", [&] { build_grown_store(64, true, false); }},
        {"MergedIntoOneSegment",
         [&] {
             build_grown_store(64);
             db().exec("INSERT INTO events_fts(events_fts) VALUES('optimize')");
         }},
        {"EmptiedThenIdsUsedAgain",
         [&] {
             build_grown_store(64);
             db().exec("DELETE FROM events");
             next_ += 5;  // other texts under the same ids
             add_rows(40);
         }},
    };
    const auto shape = std::find_if(shapes.begin(), shapes.end(), [](const Shape& s) { return s.name == GetParam(); });
    ASSERT_NE(shape, shapes.end());
    shape->build();
    ASSERT_FALSE(sqlite_finds_damage(db()));
    EXPECT_EQ(check(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(EveryShapeOfASoundIndex, SoundShapeTest,
                         testing::Values("GrownInSmallBatches", "SmallPages", "ASegmentForEachBatch",
                                         "MergedIntoOneSegment", "EmptiedThenIdsUsedAgain"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Indexes grown at random as the module grows them (batches of any size,
// deletions, merges of any size left half done or finished, settings of
// page size and merging that make many segments or long row lists): the
// check finds each of them sound, as SQLite's own check does. One test a
// seed, for the same reason as above.
class GrownAtRandomTest : public FullTextCheckTest, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(GrownAtRandomTest, Passes) {
    std::minstd_rand random(GetParam());
    const auto pick = [&](std::initializer_list<int> values) { return values.begin()[random() % values.size()]; };
    db().run("INSERT INTO events_fts(events_fts, rank) VALUES('pgsz', ?)", pick({32, 64, 100, 1000, 4050}));
    if (random() % 3 == 0) db().run("INSERT INTO events_fts(events_fts, rank) VALUES('automerge', ?)", pick({0, 2, 8}));
    if (random() % 3 == 0) db().run("INSERT INTO events_fts(events_fts, rank) VALUES('crisismerge', ?)", pick({3, 50}));
    if (random() % 3 == 0) db().run("INSERT INTO events_fts(events_fts, rank) VALUES('usermerge', ?)", pick({2, 16}));
    for (int step = 0, steps = 5 + static_cast<int>(random() % 30); step < steps; ++step) {
        const int op = static_cast<int>(random() % 20);
        if (op < 12) {
            add_rows(1 + static_cast<int>(random() % 150));
        } else if (op < 15) {
            db().run("DELETE FROM events WHERE id IN (SELECT id FROM events ORDER BY random() LIMIT ?)",
                     1 + static_cast<int>(random() % 40));
        } else if (op < 19) {
            db().run("INSERT INTO events_fts(events_fts, rank) VALUES('merge', ?)", pick({-1, -5, -30, 2, 10, -400}));
        } else {
            db().exec("INSERT INTO events_fts(events_fts) VALUES('optimize')");
        }
    }
    ASSERT_FALSE(sqlite_finds_damage(db()));
    EXPECT_EQ(check(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(IndexesGrownAtRandom, GrownAtRandomTest, testing::Range(std::uint32_t{1}, std::uint32_t{17}),
                         [](const testing::TestParamInfo<std::uint32_t>& info) { return "Seed" + std::to_string(info.param); });

// Texts of plain ASCII are split without the module's tokenizer, as it
// splits them: letters of both cases (folded alike), punctuation, control
// characters, NULs (where the tokenizer stops) and texts too short for a
// token. The index of such texts is sound to both checks; a letter changed
// under the index is damage, its case changed is not (the index folds
// case).
TEST_F(FullTextCheckTest, AsciiTextsOfEveryShapeAgreeWithTheIndex) {
    const std::string alphabet = std::string("aAbBzZ09 .,-_\\\t\x7f~") + std::string(1, '\0');
    std::minstd_rand random(7);
    const auto text = [&] {
        std::string t;
        for (std::size_t n = random() % 14; n > 0; --n) t += alphabet[random() % alphabet.size()];
        return t;
    };
    {
        sql::Transaction tx(db());
        for (int i = 0; i < 400; ++i)
            db().run("INSERT INTO events(ts, host, category, action, outcome, severity, message, command_line, target, "
                     "prev_hash, hash) VALUES('t', 'h', 'auth', 'a', 'success', 0, ?, ?, ?, '', '')",
                     text(), text(), text());
        tx.commit();
    }
    ASSERT_FALSE(sqlite_finds_damage(db()));
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(check_edited(sql_edit("UPDATE events SET message = 'ABCDEFGH' WHERE id = 5; "
                                    "INSERT INTO events_fts(events_fts) VALUES('rebuild'); "
                                    "UPDATE events SET message = 'abcdefgh' WHERE id = 5")),
              std::nullopt);
    EXPECT_EQ(check_edited(sql_edit("UPDATE events SET message = 'abcdefgh' WHERE id = 5; "
                                    "INSERT INTO events_fts(events_fts) VALUES('rebuild'); "
                                    "UPDATE events SET message = 'abcdefgx' WHERE id = 5")),
              kIndexDamage);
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
class SqliteDamageTest : public FullTextCheckTest, public testing::WithParamInterface<bool> {};

TEST_P(SqliteDamageTest, DamageThatSqlitesCheckFindsIsFound) {
    build_grown_store(64, true, GetParam());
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
        EXPECT_TRUE(is_index_damage(check(copy_path())));
    }
}

INSTANTIATE_TEST_SUITE_P(Merging, SqliteDamageTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? "FewSegments" : "ManySegments";
});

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
            EXPECT_TRUE(is_index_damage(check(copy_path())));
        }
        write(id, original);
    }
    EXPECT_GT(found_by_sqlite, 30);
    EXPECT_EQ(check(copy_path()), std::nullopt);
}

}  // namespace
}  // namespace tw
