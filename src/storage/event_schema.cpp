/*
 * Holds the schema as two batches of CREATE ... IF NOT EXISTS statements. kFirstBatch makes every
 * table and index, plus events_fts, an external-content full-text table that stores no text of its
 * own. Its insert and delete triggers therefore mirror each row change, and the delete trigger
 * passes the old values so their tokens can be removed. kLowerCaseIndexes adds the
 * case-insensitive indexes. Both are joined at compile time into kEventStoreSchema and also
 * exposed, in order, as kSchemaAdditions. Because every statement is IF NOT EXISTS, running the
 * whole batch on a store holding only the first part adds just what it lacks.
 */
#include "storage/event_schema.hpp"

#include <algorithm>

namespace tw {

namespace {

// Events are only ever inserted and deleted, never updated, so the
// full-text index has no update trigger. `id` has no AUTOINCREMENT: ids
// start at 1 again when retention has emptied the table.
constexpr std::string_view kFirstBatch = R"sql(
CREATE TABLE IF NOT EXISTS events (
    id INTEGER PRIMARY KEY,
    ts TEXT NOT NULL,
    host TEXT NOT NULL,
    category TEXT NOT NULL,
    action TEXT NOT NULL,
    outcome TEXT NOT NULL,
    severity INTEGER NOT NULL,
    user TEXT,
    src_ip TEXT,
    session_id TEXT,
    pid INTEGER,
    process_name TEXT,
    command_line TEXT,
    process TEXT,
    target TEXT,
    message TEXT NOT NULL,
    details TEXT,
    before_sha TEXT,
    after_sha TEXT,
    prev_hash TEXT NOT NULL,
    hash TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_events_ts ON events(ts);
CREATE INDEX IF NOT EXISTS idx_events_cat_ts ON events(category, ts);
CREATE INDEX IF NOT EXISTS idx_events_action ON events(action, ts);
CREATE INDEX IF NOT EXISTS idx_events_user ON events(user, ts);
CREATE INDEX IF NOT EXISTS idx_events_src_ip ON events(src_ip, ts);
CREATE INDEX IF NOT EXISTS idx_events_session ON events(session_id, ts);
CREATE INDEX IF NOT EXISTS idx_events_target ON events(target, ts);
CREATE VIRTUAL TABLE IF NOT EXISTS events_fts USING fts5(
    message, command_line, target,
    content='events', content_rowid='id', tokenize='trigram'
);
CREATE TRIGGER IF NOT EXISTS events_ai AFTER INSERT ON events BEGIN
    INSERT INTO events_fts(rowid, message, command_line, target)
    VALUES (new.id, new.message, new.command_line, new.target);
END;
CREATE TRIGGER IF NOT EXISTS events_ad AFTER DELETE ON events BEGIN
    INSERT INTO events_fts(events_fts, rowid, message, command_line, target)
    VALUES ('delete', old.id, old.message, old.command_line, old.target);
END;
CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    host TEXT NOT NULL,
    user TEXT NOT NULL,
    protocol TEXT NOT NULL,
    src_ip TEXT,
    src_port INTEGER,
    auth_method TEXT,
    key_fingerprint TEXT,
    start_ts TEXT NOT NULL,
    end_ts TEXT,
    last_activity TEXT NOT NULL,
    status TEXT NOT NULL,
    end_reason TEXT,
    keys TEXT NOT NULL,
    base_keys INTEGER NOT NULL,
    commands INTEGER NOT NULL,
    privileged INTEGER NOT NULL,
    file_changes INTEGER NOT NULL,
    alerts INTEGER NOT NULL,
    max_severity INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sessions_start ON sessions(start_ts);
CREATE INDEX IF NOT EXISTS idx_sessions_status ON sessions(status);
CREATE TABLE IF NOT EXISTS blobs (
    sha256 TEXT PRIMARY KEY,
    size INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    data BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS fim_files (
    path TEXT PRIMARY KEY,
    sha256 TEXT,
    size INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    mode INTEGER,
    uid INTEGER,
    blob_sha TEXT
);
CREATE TABLE IF NOT EXISTS known_sources (
    user TEXT NOT NULL,
    src_ip TEXT NOT NULL,
    first_seen TEXT NOT NULL,
    last_seen TEXT NOT NULL,
    count INTEGER NOT NULL,
    PRIMARY KEY (user, src_ip)
);
CREATE TABLE IF NOT EXISTS state (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Case-insensitive indexes for the field searches.
constexpr std::string_view kLowerCaseIndexes = R"sql(CREATE INDEX IF NOT EXISTS idx_events_user_lower ON events(lower(user), ts);
CREATE INDEX IF NOT EXISTS idx_events_src_ip_lower ON events(lower(src_ip), ts);
CREATE INDEX IF NOT EXISTS idx_events_session_lower ON events(lower(session_id), ts);
CREATE INDEX IF NOT EXISTS idx_events_target_lower ON events(lower(target), ts);
CREATE INDEX IF NOT EXISTS idx_events_action_lower ON events(lower(action), ts);
CREATE INDEX IF NOT EXISTS idx_events_category_lower ON events(lower(category), ts);
)sql";

// Copies both texts into one constexpr array, so the joined schema exists at compile time and no
// string is built at start-up. The array's size is the sum of the two lengths, leaving no room for
// a terminator.
constexpr auto kJoined = [] {
    std::array<char, kFirstBatch.size() + kLowerCaseIndexes.size()> all{};
    std::copy(kFirstBatch.begin(), kFirstBatch.end(), all.begin());
    std::copy(kLowerCaseIndexes.begin(), kLowerCaseIndexes.end(), all.begin() + kFirstBatch.size());
    return all;
}();

}  // namespace

// The array holds no terminating NUL, so the view takes its length explicitly and must not be
// passed where a C string is expected.
const std::string_view kEventStoreSchema(kJoined.data(), kJoined.size());

// Same order as the join: index 0 is the first batch, index 1 the later additions; the array's
// size is kSchemaGenerations.
const std::array<std::string_view, kSchemaGenerations> kSchemaAdditions = {kFirstBatch, kLowerCaseIndexes};

}  // namespace tw
