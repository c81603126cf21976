#include "storage/event_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <tuple>
#include <vector>

#include "storage/chain/event_writer.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/store_fixture.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using Column = std::tuple<std::string, std::string, bool, int>;  // name, type, notnull, pk

// Returns one Column per column of the table in declaration order (ORDER BY cid), so a comparison
// checks the order as well as the names. pk is the column's 1-based place in the primary key and 0
// elsewhere, so a two-column key reads as 1 and 2.
std::vector<Column> table_columns(sql::Db& db, const std::string& table) {
    std::vector<Column> out;
    // notnull is quoted because NOTNULL is an SQL keyword.
    auto st = db.prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid");
    st.bind_all(table);
    while (st.step()) out.emplace_back(st.text(0), st.text(1), st.int64(2) != 0, static_cast<int>(st.int64(3)));
    return out;
}

// Names of one kind of schema object, sorted by name. SQLite's own objects such as
// sqlite_autoindex_* are skipped, so only objects the store creates are compared.
std::vector<std::string> schema_names(sql::Db& db, const std::string& type) {
    std::vector<std::string> out;
    auto st = db.prepare("SELECT name FROM sqlite_schema WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name");
    st.bind_all(type);
    while (st.step()) out.push_back(st.text(0));
    return out;
}

// count(*) always yields exactly one row, so the result is dereferenced without a check.
std::int64_t event_count(sql::Db& db) { return *db.query_one<std::int64_t>("SELECT count(*) FROM events"); }

TEST_F(StoreTest, FreshStoreHasExactlyTheSchema) {
    EventStore store = open();
    sql::Db& db = store.conn;
    // A store with no events has the genesis hash as its head.
    EXPECT_EQ(store.head, GENESIS_HASH);
    EXPECT_EQ(db.query_one<std::int64_t>("PRAGMA user_version"), 1);
    EXPECT_EQ(db.query_one<std::string>("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(db.query_one<std::int64_t>("PRAGMA synchronous"), 1);  // NORMAL
    // Connection settings of the writer (not stored in the file).
    EXPECT_EQ(db.query_one<std::int64_t>("PRAGMA temp_store"), 2);  // MEMORY
    // A negative cache_size is in KiB, so -65536 is 64 MiB; a larger cache is more negative, hence
    // LE rather than EQ.
    EXPECT_LE(db.query_one<std::int64_t>("PRAGMA cache_size"), -65536);  // at least 64 MiB
    // Readers keep no memory map: its pages would count as the command's memory.
    EXPECT_EQ(open_read_only().conn.query_one<std::int64_t>("PRAGMA mmap_size"), 0);

    const std::vector<Column> events = {
        {"id", "INTEGER", false, 1},      {"ts", "TEXT", true, 0},          {"host", "TEXT", true, 0},
        {"category", "TEXT", true, 0},    {"action", "TEXT", true, 0},      {"outcome", "TEXT", true, 0},
        {"severity", "INTEGER", true, 0}, {"user", "TEXT", false, 0},       {"src_ip", "TEXT", false, 0},
        {"session_id", "TEXT", false, 0}, {"pid", "INTEGER", false, 0},     {"process_name", "TEXT", false, 0},
        {"command_line", "TEXT", false, 0}, {"process", "TEXT", false, 0},  {"target", "TEXT", false, 0},
        {"message", "TEXT", true, 0},     {"details", "TEXT", false, 0},    {"before_sha", "TEXT", false, 0},
        {"after_sha", "TEXT", false, 0},  {"prev_hash", "TEXT", true, 0},   {"hash", "TEXT", true, 0}};
    const std::vector<Column> sessions = {
        {"id", "TEXT", false, 1},          {"host", "TEXT", true, 0},          {"user", "TEXT", true, 0},
        {"protocol", "TEXT", true, 0},     {"src_ip", "TEXT", false, 0},       {"src_port", "INTEGER", false, 0},
        {"auth_method", "TEXT", false, 0}, {"key_fingerprint", "TEXT", false, 0}, {"start_ts", "TEXT", true, 0},
        {"end_ts", "TEXT", false, 0},      {"last_activity", "TEXT", true, 0}, {"status", "TEXT", true, 0},
        {"end_reason", "TEXT", false, 0},  {"keys", "TEXT", true, 0},          {"base_keys", "INTEGER", true, 0},
        {"commands", "INTEGER", true, 0},  {"privileged", "INTEGER", true, 0}, {"file_changes", "INTEGER", true, 0},
        {"alerts", "INTEGER", true, 0},    {"max_severity", "INTEGER", true, 0}};
    const std::vector<Column> blobs = {{"sha256", "TEXT", false, 1},
                                       {"size", "INTEGER", true, 0},
                                       {"created_at", "TEXT", true, 0},
                                       {"data", "BLOB", true, 0}};
    const std::vector<Column> fim_files = {{"path", "TEXT", false, 1},    {"sha256", "TEXT", false, 0},
                                           {"size", "INTEGER", true, 0},  {"mtime", "INTEGER", true, 0},
                                           {"mode", "INTEGER", false, 0}, {"uid", "INTEGER", false, 0},
                                           {"blob_sha", "TEXT", false, 0}};
    // The primary key is the pair (user, src_ip), shown by pk 1 and 2.
    const std::vector<Column> known_sources = {{"user", "TEXT", true, 1},
                                               {"src_ip", "TEXT", true, 2},
                                               {"first_seen", "TEXT", true, 0},
                                               {"last_seen", "TEXT", true, 0},
                                               {"count", "INTEGER", true, 0}};
    const std::vector<Column> state = {{"key", "TEXT", false, 1}, {"value", "TEXT", true, 0}};
    EXPECT_EQ(table_columns(db, "events"), events);
    EXPECT_EQ(table_columns(db, "sessions"), sessions);
    EXPECT_EQ(table_columns(db, "blobs"), blobs);
    EXPECT_EQ(table_columns(db, "fim_files"), fim_files);
    EXPECT_EQ(table_columns(db, "known_sources"), known_sources);
    EXPECT_EQ(table_columns(db, "state"), state);

    // The FTS5 table's own shadow tables are listed with it.
    EXPECT_EQ(schema_names(db, "table"),
              (std::vector<std::string>{"blobs", "events", "events_fts", "events_fts_config", "events_fts_data",
                                        "events_fts_docsize", "events_fts_idx", "fim_files", "known_sources",
                                        "sessions", "state"}));
    EXPECT_EQ(schema_names(db, "index"),
              (std::vector<std::string>{"idx_events_action", "idx_events_action_lower", "idx_events_cat_ts",
                                        "idx_events_category_lower", "idx_events_session",
                                        "idx_events_session_lower", "idx_events_src_ip", "idx_events_src_ip_lower",
                                        "idx_events_target", "idx_events_target_lower", "idx_events_ts",
                                        "idx_events_user", "idx_events_user_lower", "idx_sessions_start",
                                        "idx_sessions_status"}));
    // Both triggers are on events; the deletion test below checks that a delete reaches the
    // full-text index.
    EXPECT_EQ(schema_names(db, "trigger"), (std::vector<std::string>{"events_ad", "events_ai"}));

    auto index_columns = [&](const std::string& index) {
        std::vector<std::string> out;
        auto st = db.prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
        st.bind_all(index);
        while (st.step()) out.push_back(st.text(0));
        return out;
    };
    EXPECT_EQ(index_columns("idx_events_ts"), std::vector<std::string>{"ts"});
    // Each field index is the field followed by ts, so rows matching one value come out already in
    // time order.
    for (auto [index, column] : {std::pair{"idx_events_cat_ts", "category"}, {"idx_events_action", "action"},
                                 {"idx_events_user", "user"}, {"idx_events_src_ip", "src_ip"},
                                 {"idx_events_session", "session_id"}, {"idx_events_target", "target"}})
        EXPECT_EQ(index_columns(index), (std::vector<std::string>{column, "ts"})) << index;
    // The field searches' case-insensitive indexes.
    for (auto [index, column] : {std::pair{"idx_events_user_lower", "user"}, {"idx_events_src_ip_lower", "src_ip"},
                                 {"idx_events_session_lower", "session_id"}, {"idx_events_target_lower", "target"},
                                 {"idx_events_action_lower", "action"}, {"idx_events_category_lower", "category"}})
        EXPECT_EQ(db.query_one<std::string>("SELECT sql FROM sqlite_schema WHERE name = ?", index),
                  fmt::format("CREATE INDEX {} ON events(lower({}), ts)", index, column));
    EXPECT_EQ(index_columns("idx_sessions_start"), std::vector<std::string>{"start_ts"});
    EXPECT_EQ(index_columns("idx_sessions_status"), std::vector<std::string>{"status"});
    const auto fts_sql = db.query_one<std::string>("SELECT sql FROM sqlite_schema WHERE name = 'events_fts'");
    // With external content the FTS table keeps no copy of the text and reads it from events by
    // id; trigram tokens allow substring matches.
    EXPECT_NE(fts_sql->find("content='events', content_rowid='id', tokenize='trigram'"), std::string::npos);
}

TEST_F(StoreTest, ReopenKeepsRowsAndHeadIsHashOfLargestId) {
    std::string second_hash;
    {
        EventStore store = open();
        // Two events in one commit; the head then is the hash of the second.
        insert_committed(store, {"one", "two"});
        second_hash = store.head;
    }
    {
        EventStore store = open();
        EXPECT_EQ(store.head, second_hash);
        EXPECT_EQ(event_count(store.conn), 2);
        EXPECT_EQ(open_read_only().head, second_hash);
        const auto first_hash = store.conn.query_one<std::string>("SELECT hash FROM events WHERE id = 1");
        // With id 2 gone, the head is read again from the rows: the largest remaining id is 1, so
        // its hash is returned.
        store.conn.run("DELETE FROM events WHERE id = 2");
        EXPECT_EQ(read_chain_head(store.conn), *first_hash);
    }
}

TEST_F(StoreTest, NewerSchemaVersionIsRefusedForWritingButReadable) {
    {
        EventStore store = open();
        // A version above the one this code knows, as a later build would leave it.
        store.conn.exec("PRAGMA user_version=2");
    }
    try {
        open();
        FAIL() << "opened a newer schema";
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e), "event store schema v2 is newer than this agent understands (v1); upgrade the agent");
    }
    // The read-only open still accepts v2; with no events its head is the genesis hash.
    EXPECT_EQ(open_read_only().head, GENESIS_HASH);
}

TEST_F(StoreTest, UnversionedDatabaseGetsMissingTablesAndVersion) {
    std::filesystem::create_directories(db_path().parent_path());
    {
        // An older file with only a state table and user_version 0.
        auto db = sql::Db::open(db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("CREATE TABLE state(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                "INSERT INTO state VALUES ('k', 'v')");
    }
    // Opening adds the missing tables and sets version 1 while keeping the existing state row.
    EventStore store = open();
    EXPECT_EQ(store.conn.query_one<std::int64_t>("PRAGMA user_version"), 1);
    EXPECT_EQ(event_count(store.conn), 0);
    EXPECT_EQ(store.conn.query_one<std::string>("SELECT value FROM state WHERE key = 'k'"), "v");
}

TEST_F(StoreTest, OpenFailuresCarryTheirContext) {
    // A file where the parent directory should be.
    write_file(dir_.path() / "file", "x");
    try {
        // The parent directory cannot be created because a regular file sits in its path.
        // rfind(prefix, 0) == 0 is a starts-with test on the message.
        open_event_store(dir_.path() / "file" / "sub" / "brennock.db");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e).rfind("creating " + (dir_.path() / "file" / "sub").string() + ": ", 0), 0u)
            << error_chain(e);
    }
    // A file that is not a database.
    write_file(dir_.path() / "junk.db", std::string(4096, 'j'));
    EXPECT_THROW(open_event_store(dir_.path() / "junk.db"), std::exception);
    // Missing for the read-only open.
    try {
        // Nothing has been created in this test's directory, so the read-only open finds no file.
        open_read_only();
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e).rfind("opening event store " + db_path().string() +
                                           " (has the agent run yet on this host, and do you have permission to "
                                           "read it?): ",
                                       0),
                  0u)
            << error_chain(e);
    }
}

TEST_F(StoreTest, MissingStoreForCommandsIsReportedAndNothingIsCreated) {
    try {
        // Command-side open of a missing store: it fails with guidance, and the assertion below
        // shows that not even the directory is made.
        open_existing_event_store_read_only(db_path());
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e), "no event store at " + db_path().string() +
                                      " \u2014 start the agent first (`tarnwick run`), or pass the same --config the "
                                      "service uses");
    }
    EXPECT_FALSE(std::filesystem::exists(db_path().parent_path()));
}

// A store whose creation stops part-way (the agent killed, a disk error)
// must not be left with some tables and not others. A planted object that
// makes one statement of the batch fail stands in for the interruption.
TEST_F(StoreTest, SchemaBatchIsAllOrNothing) {
    // A table named like one of the schema's indexes makes that CREATE INDEX fail partway through
    // the batch.
    std::filesystem::create_directories(db_path().parent_path());
    {
        sql::Db planted = sql::Db::open(db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        planted.exec("CREATE TABLE idx_sessions_status (x)");
    }
    try {
        open();
        FAIL() << "the schema batch went through";
    } catch (const std::exception& e) {
        EXPECT_EQ(error_chain(e).rfind("creating event store schema: ", 0), 0u) << error_chain(e);
    }
    sql::Db db = sql::Db::open(db_path().string(), SQLITE_OPEN_READONLY);
    // Only the planted table survives and user_version stays 0, so every statement before the
    // failing one was rolled back.
    EXPECT_EQ(schema_names(db, "table"), std::vector<std::string>{"idx_sessions_status"});
    EXPECT_EQ(db.query_one<std::int64_t>("PRAGMA user_version"), 0);
}

// An empty first argument means the base directory plus brennock.db; any other value is used as
// given, even a relative path.
TEST(DatabasePath, SecuritySettingWinsOverBaseDirectory) {
    EXPECT_EQ(database_path("", "./data"), std::filesystem::path("./data/brennock.db"));
    EXPECT_EQ(database_path("D:\\audit\\x.db", "./data"), std::filesystem::path("D:\\audit\\x.db"));
    EXPECT_EQ(database_path("rel/x.db", "/var/lib"), std::filesystem::path("rel/x.db"));
}

TEST_F(StoreTest, DeletedEventsLeaveTheFullTextIndex) {
    EventStore store = open();
    insert_committed(store, {"alpha login", "beta login", "gamma login"});
    store.conn.run("DELETE FROM events WHERE id = 2");
    // This command checks the external-content index against events and reports corruption if they
    // disagree, such as a leftover entry for the deleted row 2.
    store.conn.exec("INSERT INTO events_fts(events_fts) VALUES('integrity-check')");
    std::vector<std::int64_t> ids;
    auto st = store.conn.prepare("SELECT rowid FROM events_fts WHERE events_fts MATCH 'login' ORDER BY rowid");
    while (st.step()) ids.push_back(st.int64(0));
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 3}));
}

// Where the shared index of the write-ahead log cannot be made at all
// (here a folder stands where it goes), a store whose log holds nothing,
// as a clean stop leaves it, is read from the database file alone.
TEST_F(StoreTest, AStoreIsReadWhereItsLogIndexCannotBeMade) {
    {
        // Closing the writer at the end of this block leaves the log empty.
        EventStore writer = open();
        insert_committed(writer, {"one", "two"});
    }
    std::filesystem::path index = db_path();
    index += "-shm";
    // A directory at the shared-memory file's path stops SQLite from creating that file.
    std::filesystem::create_directory(index);
    EventStore reader = open_read_only();
    EXPECT_EQ(reader.conn.query_one<std::int64_t>("SELECT COUNT(*) FROM events"), 2);
    // The head is still found from the largest id, 2.
    EXPECT_EQ(reader.head, reader.conn.query_one<std::string>("SELECT hash FROM events WHERE id = 2"));
}

TEST_F(StoreTest, ReadOnlyConnectionReadsWhileWriterWrites) {
    EventStore writer = open();
    insert_committed(writer, {"committed"});
    EventStore reader = open_read_only();

    // An open write transaction; the event inserted under it stays uncommitted until tx.commit().
    sql::Transaction tx(writer.conn);
    EventWriter batch{writer.head, writer.conn};
    Event e = sample_event("pending");
    insert_event(batch, e);
    // The reader is not blocked and sees the last committed state.
    EXPECT_EQ(event_count(reader.conn), 1);

    // A reader in the middle of a read transaction does not block COMMIT.
    sql::Transaction read_tx(reader.conn, sql::Transaction::Kind::Deferred);
    EXPECT_EQ(event_count(reader.conn), 1);
    // Under the write-ahead log the commit goes through while the reader holds its snapshot.
    tx.commit();
    EXPECT_EQ(event_count(reader.conn), 1);  // its snapshot
    // Ending the read transaction lets the next read see the committed row.
    read_tx.rollback();
    EXPECT_EQ(event_count(reader.conn), 2);
    // The head the EventWriter advanced to matches the head read back from the stored rows.
    EXPECT_EQ(read_chain_head(reader.conn), batch.head);
}

}  // namespace
}  // namespace tw
