/*
 * Damages an audit store's SQLite database from a second connection and undoes it again. damage
 * picks one way by kind: moving the file aside, running one schema statement, writing settings
 * rows into the full-text index, or overwriting the events table's root page on disk. repair
 * reverses the same kind and relies on damage having run first. For the page, the original bytes
 * and their offset stay in saved_page_ and saved_at_ until repair writes them back.
 */
#include "support/store_damage.hpp"

#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include "platform/path_text.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

sql::Db other_program(const std::filesystem::path& database) {
    sql::Db db = sql::Db::open(platform::utf8_from_path(database), SQLITE_OPEN_READWRITE);
    // The busy timeout lets this connection wait out the agent's own writes instead of failing at
    // once.
    db.set_busy_timeout(std::chrono::seconds(30));
    return db;
}

void write_at(const std::filesystem::path& file, long long at, const std::string& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(at);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw Error("writing " + platform::utf8_from_path(file));
}

// A write of the other program: every connection reads the file again
// before its next read.
void touch(sql::Db& db) {
    db.exec("INSERT INTO state(key, value) VALUES ('test.touch', '1') "
            "ON CONFLICT(key) DO UPDATE SET value = value + 1");
}

// Whether a new connection finds the events damaged.
bool events_damaged(const std::filesystem::path& database) {
    try {
        sql::Db reader = sql::Db::open(platform::utf8_from_path(database), SQLITE_OPEN_READONLY);
        // Reading the message lengths goes through the events table, so a damaged root page throws
        // here.
        reader.query_one<std::int64_t>("SELECT max(length(message)) FROM events");
        return false;
    } catch (const std::exception&) {
        return true;
    }
}

std::filesystem::path set_aside(const std::filesystem::path& database) {
    return std::filesystem::path(database) += ".set-aside";
}

}  // namespace

bool StoreDamage::damage() {
    if (kind_ == Kind::ReplacedByAFile) {
        std::error_code error;
        std::filesystem::rename(database_, set_aside(database_), error);
        if (error) return false;
        std::ofstream(database_, std::ios::binary) << "not a store\n";
        return true;
    }
    sql::Db db = other_program(database_);
    // The damages one statement does.
    const char* statement = nullptr;
    switch (kind_) {
        case Kind::RefusingTrigger:
            statement = "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'no'); END";
            break;
        case Kind::RollingBackTrigger:
            statement = "CREATE TRIGGER refuse BEFORE INSERT ON events BEGIN SELECT RAISE(ROLLBACK, 'no'); END";
            break;
        case Kind::TableRenamed:
            statement = "ALTER TABLE events RENAME TO events_moved";
            break;
        case Kind::FullTextTableTrigger:
            statement = "CREATE TRIGGER refuse BEFORE INSERT ON events_fts_docsize BEGIN SELECT RAISE(ABORT, 'no'); END";
            break;
        default:
            break;
    }
    if (statement != nullptr) {
        db.exec(statement);
        return true;
    }
    if (kind_ == Kind::FullTextSettingsRow) {
        db.exec("INSERT INTO events_fts(events_fts, rank) VALUES ('automerge', 4)");
        db.exec("INSERT INTO events_fts_config(k, v) VALUES (CAST('version' AS BLOB), 5)");
        return true;
    }
    // The agent may commit between the log's move into the file and the
    // overwrite; a page it wrote meanwhile hides the damage, which is then
    // done again.
    const auto page = *db.query_one<std::int64_t>("PRAGMA page_size");
    // Each try first checkpoints with TRUNCATE so the write-ahead log is moved into the main file
    // and the page on disk is the current one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const auto root = *db.query_one<std::int64_t>("SELECT rootpage FROM sqlite_master WHERE name = 'events'");
        // SQLite numbers pages from 1, so root page 2 with 4096-byte pages starts at byte 4096.
        saved_at_ = (root - 1) * page;
        saved_page_.assign(static_cast<std::size_t>(page), '\0');
        {
            std::ifstream in(database_, std::ios::binary);
            in.seekg(saved_at_);
            in.read(saved_page_.data(), page);
        }
        // The page is filled with one repeated byte, then the touch write makes other connections
        // read the file again before the check.
        write_at(database_, saved_at_, std::string(static_cast<std::size_t>(page), '\x5a'));
        touch(db);
        if (events_damaged(database_)) return true;
        // The damage was not seen, so the saved page goes back before the next try.
        write_at(database_, saved_at_, saved_page_);
    }
    throw Error("the events' page could not be damaged");
}

void StoreDamage::repair() {
    if (kind_ == Kind::ReplacedByAFile) {
        std::filesystem::rename(set_aside(database_), database_);
        return;
    }
    switch (kind_) {
        case Kind::RefusingTrigger:
        case Kind::RollingBackTrigger:
        case Kind::FullTextTableTrigger:
            // The three trigger kinds share the name refuse, so one DROP undoes each.
            return other_program(database_).exec("DROP TRIGGER refuse");
        case Kind::TableRenamed:
            return other_program(database_).exec("ALTER TABLE events_moved RENAME TO events");
        default:
            break;
    }
    if (kind_ == Kind::FullTextSettingsRow) {
        sql::Db db = other_program(database_);
        // Removes the planted blob-keyed version row and the automerge row the settings change
        // added.
        db.exec("DELETE FROM events_fts_config WHERE typeof(k) = 'blob' OR k = 'automerge'");
        return;
    }
    // The saved root page is written back, then a write makes connections read the file again.
    write_at(database_, saved_at_, saved_page_);
    sql::Db db = other_program(database_);
    touch(db);
}

std::string StoreDamage::name(Kind kind) {
    switch (kind) {
        case Kind::FullTextSettingsRow: return "FullTextSettingsRow";
        case Kind::DamagedPage: return "DamagedPage";
        case Kind::RefusingTrigger: return "RefusingTrigger";
        case Kind::RollingBackTrigger: return "RollingBackTrigger";
        case Kind::TableRenamed: return "TableRenamed";
        case Kind::FullTextTableTrigger: return "FullTextTableTrigger";
        case Kind::ReplacedByAFile: return "ReplacedByAFile";
    }
    // Reached only for a value outside the enum's listed kinds.
    return {};
}

}  // namespace tw
