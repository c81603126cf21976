// Every index must hold exactly one entry for each row of its table, under
// the row's key, in SQLite's order, and nothing else: an index rebuilt
// without some rows and given back its definition, an entry removed,
// added or under another key, or entries out of order, each make a search
// answer otherwise than the index rebuilt from its table, and each is
// damage. The check reads each index's own entries: the statements it runs
// read the index alone.
#include "storage/verify/table_indexes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "storage/verify/store_schema.hpp"
#include "storage/verify/verify_fixture.hpp"

namespace tw {
namespace {

using namespace verify_fixture;

// Gives the index `name` the definition `sql` in the schema table, as
// writing the file would, without changing its entries; the next
// connection reads the definition.
void define(const std::filesystem::path& db, const std::string& name, const std::string& sql) {
    sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
    conn.exec("PRAGMA writable_schema = ON");
    conn.run("UPDATE sqlite_schema SET sql = ? WHERE name = ?", sql, name);
    conn.exec("PRAGMA writable_schema = OFF");
}

// The program's own definition of the index `name`.
std::string definition_of(const std::string& name) {
    sql::Db made = made_schema();
    return *made.query_one<std::string>("SELECT sql FROM sqlite_schema WHERE name = ?", name);
}

// Makes the index `name` anew as `sql` makes it, then gives it back the
// program's definition: its entries are those `sql` gives.
std::function<void(const std::filesystem::path&)> rebuilt_as(const std::string& name, const std::string& sql) {
    return [name, sql](const std::filesystem::path& db) {
        {
            sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
            conn.exec("DROP INDEX " + name + "; " + sql);
        }
        define(db, name, definition_of(name));
    };
}

// Hides the index `name` behind a definition whose rows it never holds
// (so SQLite leaves its entries as they are), runs `edit`, then gives it
// back the program's definition.
std::function<void(const std::filesystem::path&)> edited_behind(const std::string& name, const std::string& edit) {
    return [=](const std::filesystem::path& db) {
        define(db, name, definition_of(name) + " WHERE 0");
        {
            sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
            conn.exec(edit);
        }
        define(db, name, definition_of(name));
    };
}

class TableIndexesTest : public VerifyTest {
protected:
    void SetUp() override {
        VerifyTest::SetUp();
        std::vector<Event> events;
        for (int i = 0; i < 12; ++i) {
            Event e = full_event(i);
            e.user = i % 3 == 0 ? "Bob" : i % 3 == 1 ? "alice" : "carol";
            events.push_back(std::move(e));
        }
        append_events(*store_, events);
        sql("INSERT INTO sessions VALUES ('s1', 'h', 'u', 'rdp', NULL, NULL, NULL, NULL, '2024-01-01T00:00:00.000000Z', "
            "NULL, '2024-01-01T00:00:00.000000Z', 'active', NULL, '[]', 0, 0, 0, 0, 0, 0), ('s2', 'h', 'u', 'rdp', "
            "NULL, NULL, NULL, NULL, '2024-01-01T00:00:00.000000Z', NULL, '2024-01-01T00:00:00.000000Z', 'ended', "
            "NULL, '[]', 0, 0, 0, 0, 0, 0)");
    }

    // The rows the index `index` finds for the user `user` on the store at
    // `db`, as the user filter of a search looks them up.
    static std::int64_t found(const std::filesystem::path& db, const std::string& index, const std::string& user) {
        EventStore reader = open_event_store_read_only(db);
        return *reader.conn.query_one<std::int64_t>(
            "SELECT count(*) FROM events INDEXED BY " + index + " WHERE lower(user) = ?", user);
    }
};

TEST_F(TableIndexesTest, AnIndexThatDoesNotHoldExactlyItsTablesRowsIsDamage) {
    ASSERT_EQ(verify().code, 0);
    const auto copy = dir_.path() / "edited.db";
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> edit;
        std::string problem;
        // The user a look-up through the index finds otherwise after the
        // edit, and how many rows it finds then (4 on the sound store).
        std::string user;
        std::int64_t answer = 0;
    };
    const std::vector<Case> cases = {
        {"the time index rebuilt without most events, its definition put back",
         rebuilt_as("idx_events_ts", "CREATE INDEX idx_events_ts ON events(ts) WHERE id > 9"),
         "index idx_events_ts holds 3 entries for the 12 rows of events"},
        {"one entry taken out of the user index",
         rebuilt_as("idx_events_user", "CREATE INDEX idx_events_user ON events(user, ts) WHERE id != 4"),
         "index idx_events_user holds 11 entries for the 12 rows of events"},
        {"one entry taken out of the case-insensitive user index",
         rebuilt_as("idx_events_user_lower",
                    "CREATE INDEX idx_events_user_lower ON events(lower(user), ts) WHERE id != 5"),
         "index idx_events_user_lower holds 11 entries for the 12 rows of events", "alice", 3},
        {"an entry under another key",
         rebuilt_as("idx_events_user_lower",
                    "CREATE INDEX idx_events_user_lower ON events(CASE id WHEN 5 THEN 'mallory' ELSE lower(user) END, "
                    "ts)"),
         "index idx_events_user_lower does not hold the rows of events under their keys (an entry's key or row "
         "differs)",
         "alice", 3},
        {"every entry under another key, the expression put back",
         rebuilt_as("idx_events_user_lower", "CREATE INDEX idx_events_user_lower ON events(upper(user), ts)"),
         "index idx_events_user_lower does not hold the rows of events under their keys (an entry's key or row "
         "differs)",
         "alice", 0},
        {"entries in another order (without case)",
         rebuilt_as("idx_events_user", "CREATE INDEX idx_events_user ON events(user COLLATE NOCASE, ts)"),
         "index idx_events_user holds its entries out of order (row 1 after row 11): a look-up misses entries"},
        {"an entry of a row that is gone",
         edited_behind("idx_sessions_status", "DELETE FROM sessions WHERE id = 's2'"),
         "index idx_sessions_status holds 2 entries for the 1 rows of sessions"},
        {"a key twice in the index of a unique key, made while the table's key was not unique",
         [](const std::filesystem::path& db) {
             define(db, "state", "CREATE TABLE state (key TEXT, value TEXT NOT NULL)");
             define(db, "sqlite_autoindex_state_1", "CREATE INDEX sqlite_autoindex_state_1 ON state(key)");
             sql::Db::open(db.string(), SQLITE_OPEN_READWRITE).exec("INSERT INTO state VALUES ('k', '1'), ('k', '2')");
             define(db, "state", definition_of("state"));
             sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
             conn.exec("PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = NULL "
                       "WHERE name = 'sqlite_autoindex_state_1'");
         },
         "index sqlite_autoindex_state_1 holds one key for two rows (1 and 2) of state, whose key is unique"},
        {"a row's key changed while its index looked away",
         edited_behind("idx_sessions_start", "UPDATE sessions SET start_ts = '2025-01-01T00:00:00.000000Z'"),
         "index idx_sessions_start does not hold the rows of sessions under their keys (an entry's key or row differs)"},
        {"the b-trees of two indexes of one shape swapped, every definition as this program makes it",
         [](const std::filesystem::path& db) {
             sql::Db conn = sql::Db::open(db.string(), SQLITE_OPEN_READWRITE);
             const auto root = [&](const std::string& name) {
                 return *conn.query_one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE name = ?", name);
             };
             const std::int64_t user = root("idx_events_user"), target = root("idx_events_target");
             conn.exec("PRAGMA writable_schema = ON");
             conn.run("UPDATE sqlite_schema SET rootpage = ? WHERE name = 'idx_events_user'", target);
             conn.run("UPDATE sqlite_schema SET rootpage = ? WHERE name = 'idx_events_target'", user);
             conn.exec("PRAGMA writable_schema = OFF");
         },
         "index idx_events_user does not hold the rows of events under their keys (an entry's key or row differs)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = verify_changed_copy(c.edit);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, testing::HasSubstr("\u2717 store damaged: " + c.problem + "\n"));
        EXPECT_EQ(r.out.find("the schema"), std::string::npos) << r.out;
        if (!c.user.empty()) EXPECT_EQ(found(copy, "idx_events_user_lower", c.user), c.answer);
    }
}

// The statements the check runs read what they check and nothing else: an
// index's keys from the index (never through its table), a table's rows
// from the table.
TEST_F(TableIndexesTest, EachIndexIsReadThroughItselfAlone) {
    EventStore reader = open_read_only();
    for (const IndexDefinition& d : indexes_this_program_makes()) {
        SCOPED_TRACE(d.name);
        std::string keys;
        for (const std::string& k : d.keys) keys += k + ", ";
        const auto root = [&](const std::string& name) {
            return *reader.conn.query_one<std::int64_t>("SELECT rootpage FROM sqlite_schema WHERE name = ?", name);
        };
        EXPECT_NO_THROW(require_reads_only(reader.conn,
                                           "SELECT " + keys + "rowid FROM \"" + d.table + "\" INDEXED BY \"" + d.name + "\"",
                                           root(d.name), root(d.table)));
        // A statement that also reads the table does not pass.
        EXPECT_ANY_THROW(require_reads_only(
            reader.conn, "SELECT " + keys + "rowid, * FROM \"" + d.table + "\" INDEXED BY \"" + d.name + "\"",
            root(d.name), root(d.table)));
    }
}

}  // namespace
}  // namespace tw
