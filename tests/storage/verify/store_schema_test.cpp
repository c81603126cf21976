// The schema of the store must be exactly what this program makes for the
// format version the store declares: an object it does not make, one
// missing or one defined otherwise is damage, named by the object. A store
// written by an earlier build, whose schema batch lacked objects a later
// one adds, is what this program makes as well.
#include "storage/verify/store_schema.hpp"

#include <gtest/gtest.h>

#include "storage/event_schema.hpp"
#include "storage/verify/verify_fixture.hpp"

namespace tw {
namespace {

using namespace verify_fixture;

std::string schema_damage(const std::string& problem) { return "\u2717 store damaged: the schema " + problem + "\n"; }

TEST_F(VerifyTest, TheSchemaIsExactlyWhatThisProgramMakes) {
    append(3);
    ASSERT_EQ(verify().code, 0);
    // Written back into the schema table, as the definitions SQLite keeps.
    const auto defined_as = [](const std::string& name, const std::string& sql) {
        return "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = '" + sql + "' WHERE name = '" + name +
               "'; PRAGMA writable_schema = OFF;";
    };
    struct Case {
        std::string name;
        std::string edit;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"a trigger that plants a second settings row of the full-text index whenever the agent starts",
         "CREATE TRIGGER plant AFTER UPDATE ON state BEGIN INSERT OR IGNORE INTO events_fts_config(k, v) "
         "VALUES (CAST('version' AS BLOB), 5); END",
         {"holds trigger plant, which this program does not make"}},
        {"a trigger on the events", "CREATE TRIGGER hide BEFORE INSERT ON events BEGIN SELECT 1; END",
         {"holds trigger hide, which this program does not make"}},
        {"a view", "CREATE VIEW recent AS SELECT id FROM events", {"holds view recent, which this program does not make"}},
        {"another table", "CREATE TABLE notes(x)", {"holds table notes, which this program does not make"}},
        {"another index", "CREATE INDEX idx_events_host ON events(host)",
         {"holds index idx_events_host, which this program does not make"}},
        {"the statistics of ANALYZE", "ANALYZE",
         {"holds table sqlite_stat1, which this program does not make"}},
        {"an index dropped", "DROP INDEX idx_events_target", {"lacks index idx_events_target"}},
        {"the full-text index's delete trigger dropped", "DROP TRIGGER events_ad", {"lacks trigger events_ad"}},
        {"an index made partial under its name",
         "DROP INDEX idx_events_ts; CREATE INDEX idx_events_ts ON events(ts) WHERE id > 1",
         {"defines index idx_events_ts otherwise than this program does"}},
        {"an index's collation changed under its name",
         "DROP INDEX idx_events_user; CREATE INDEX idx_events_user ON events(user COLLATE NOCASE, ts)",
         {"defines index idx_events_user otherwise than this program does"}},
        {"a column's constraint taken out of the table's definition",
         defined_as("events", "CREATE TABLE events (id INTEGER PRIMARY KEY, ts TEXT, host TEXT NOT NULL, category TEXT "
                              "NOT NULL, action TEXT NOT NULL, outcome TEXT NOT NULL, severity INTEGER NOT NULL, "
                              "user TEXT, src_ip TEXT, session_id TEXT, pid INTEGER, process_name TEXT, command_line "
                              "TEXT, process TEXT, target TEXT, message TEXT NOT NULL, details TEXT, before_sha TEXT, "
                              "after_sha TEXT, prev_hash TEXT NOT NULL, hash TEXT NOT NULL)"),
         {"defines table events otherwise than this program does"}},
        {"a trigger's body rewritten",
         defined_as("events_ai", "CREATE TRIGGER events_ai AFTER INSERT ON events BEGIN SELECT 1; END"),
         {"defines trigger events_ai otherwise than this program does"}},
        {"a version no build writes", "PRAGMA user_version = -1",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = verify_edited(c.edit);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "");
        std::string expected;
        for (const std::string& p : c.problems) expected += schema_damage(p);
        if (c.problems.empty())
            expected = "\u2717 store damaged: the store declares schema version -1, which no build of this program "
                       "writes\n";
        EXPECT_EQ(r.out, checked(3, 1, 3) + kIntact + expected);
    }
}

// A store written by a build whose schema batch had not yet added the
// case-insensitive indexes holds what that build made: sound. One that
// holds some of a later part's objects only is not.
TEST_F(VerifyTest, StoresOfEarlierBuildsHoldWhatTheyMade) {
    append(3);
    std::string drop_later;
    std::vector<std::string> later;
    {
        sql::Db first = made_schema(1);
        sql::Db all = made_schema();
        for (const SchemaObject& o : read_schema(all))
            if (!first.query_one<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE name = ?", o.name)) {
                later.push_back(o.name);
                drop_later += "DROP INDEX " + o.name + "; ";
            }
    }
    ASSERT_EQ(later.size(), 6u);
    Result r = verify_edited(drop_later);
    EXPECT_EQ(r.out, checked(3, 1, 3) + kIntact);
    EXPECT_EQ(r.code, 0);

    r = verify_edited("DROP INDEX " + later.front());
    EXPECT_EQ(r.out, checked(3, 1, 3) + kIntact + schema_damage("lacks index " + later.front()));
    EXPECT_EQ(r.code, 1);
}

// A store of a later format than this program reads cannot be checked.
TEST_F(VerifyTest, ALaterFormatVersionCannotBeChecked) {
    append(1);
    const Result r = verify_edited("PRAGMA user_version = 2");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("event store schema v2 is newer than this program understands (v1)"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace tw
