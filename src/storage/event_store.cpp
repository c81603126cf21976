#include "storage/event_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <system_error>

#include "config/config.hpp"
#include "platform/owner_only_files.hpp"
#include "platform/path_text.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

constexpr auto kWriterBusyTimeout = std::chrono::milliseconds(10000);
constexpr auto kReaderBusyTimeout = std::chrono::milliseconds(5000);

// Connection settings only: nothing here is stored in the file.
//
// Every insert into `events` runs a trigger, so SQLite keeps a statement
// journal for it; in memory that costs nothing, in a temporary file it is
// a write per page touched. The large cache keeps the indexes' hot pages
// (and the full-text segments being merged) across batches. A negative
// cache size is in KiB.
constexpr std::string_view kWriterSettings = "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-65536;";

// Readers keep no memory map of the file: every page a command touched
// through a map counts as the command's resident memory (a search that
// scans a large store would show most of the file), and the commands are
// as fast reading through SQLite's small page cache.
constexpr std::string_view kReaderSettings = "PRAGMA mmap_size=0;";

void create_parent_directories(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    if (parent.empty()) return;
    with_reason(fmt::format("creating {}", platform::utf8_from_path(parent)),
                 [&] { platform::create_directories_owner_only(parent); });
}

std::string_view kind_name(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::directory: return "a directory";
        case file_type::fifo: return "a FIFO";
        case file_type::socket: return "a socket";
        case file_type::block: return "a block device";
        case file_type::character: return "a character device";
        default: return "not a regular file";
    }
}

// A path that exists and is not a regular file is never handed to SQLite:
// opening a FIFO would block for ever.
void refuse_unless_regular_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return;
    throw Error(fmt::format("event store {} is not a regular file (it is {}); refusing to open it", platform::utf8_from_path(path),
                            kind_name(status.type())));
}

// The agent's own store is never reached through a link: SQLite would
// create or write the file at the link's target (and put its log and
// shared-memory files beside it).
void refuse_link(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return;
    throw Error(fmt::format("event store {} is a symbolic link; refusing to open it", platform::utf8_from_path(path)));
}

bool needs_the_agents_account(const sql::SqliteError& e) {
    const int code = e.code();
    return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM || code == SQLITE_AUTH;
}

constexpr std::string_view kAgentAccountHint = "reading it needs the account the agent runs as";


// A file SQLite reads as a database, but without the events table: an
// empty file (SQLite takes it for an empty database) or another program's.
bool lacks_events_table(sql::Db& conn) {
    try {
        return !conn.query_one<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'events'");
    } catch (const std::exception&) {
        return false;
    }
}

// One without any table at all: not made yet, rather than another
// program's.
bool holds_no_table(sql::Db& conn) {
    try {
        return !conn.query_one<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE type = 'table' LIMIT 1");
    } catch (const std::exception&) {
        return false;
    }
}

// The first read of a read-only connection is where SQLite really opens
// the files; its failure names the store. A file that is there but is no
// readable store is told apart from one that cannot be reached.
std::string read_chain_head_of(sql::Db& conn, const std::filesystem::path& path) {
    try {
        return read_chain_head(conn);
    } catch (...) {
        const auto sqlite = sql::find_sqlite_error(std::current_exception());
        if (sqlite && sqlite->is_damage())
            throw StoreDamagedError(fmt::format("{} cannot be read as an event store: {}", platform::utf8_from_path(path),
                                                sqlite->what()));
        if (sqlite && sqlite->code() == SQLITE_ERROR && holds_no_table(conn))
            throw StoreNotMadeError(fmt::format("{} holds no events yet: the agent's first start on it did not complete",
                                                platform::utf8_from_path(path)));
        if (sqlite && sqlite->code() == SQLITE_ERROR && lacks_events_table(conn))
            throw StoreDamagedError(
                fmt::format("{} holds no event store (it has no events table)", platform::utf8_from_path(path)));
        if (sqlite && needs_the_agents_account(*sqlite))
            rethrow_with_reason(fmt::format("reading event store {} ({})", platform::utf8_from_path(path), kAgentAccountHint));
        rethrow_with_reason(fmt::format("reading event store {}", platform::utf8_from_path(path)));
    }
}

// How a read-only connection finds the committed pages that are still in
// the write-ahead log ("-wal" beside the database): through the log's
// index, which readers and the writer share in the "-shm" file.
enum class LogIndex {
    // SQLite's way: the shared file, created or grown by whoever needs it
    // first. Readers and the writer see each other's snapshots at once.
    Shared,
    // The shared file only read (it must exist, at whatever size); the
    // reader builds its own index from the log, in memory, as the store
    // stands when each read begins.
    Private,
    // No index: the database file alone, read as it stands and without
    // locks, for a store whose log holds nothing.
    None,
};

sql::Db open_connection(const std::filesystem::path& path, LogIndex index) {
    const std::string name = platform::utf8_from_path(path);
    constexpr int kFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
    switch (index) {
        case LogIndex::Private: return sql::Db::open_with_options(name, kFlags, "readonly_shm=1");
        case LogIndex::None: return sql::Db::open_with_options(name, kFlags, "immutable=1");
        case LogIndex::Shared: break;
    }
    return sql::Db::open(name, kFlags);
}

EventStore open_reader(const std::filesystem::path& path, LogIndex index) {
    sql::Db conn = with_reason(
        fmt::format("opening event store {} (has the agent run yet on this host, and do you have permission to read it?)",
                    platform::utf8_from_path(path)),
        [&] { return open_connection(path, index); });
    conn.set_busy_timeout(kReaderBusyTimeout);
    conn.exec(kReaderSettings);
    std::string head = read_chain_head_of(conn, path);
    return EventStore{std::move(head), std::move(conn)};
}

// The shared index could not be made: its file cannot be created or grown
// (a full disk answers a grown map with an I/O error; a folder this
// account may not write, with "cannot open"). The store itself may well be
// intact.
bool cannot_share_log_index(const std::exception_ptr& error) {
    const auto sqlite = sql::find_sqlite_error(error);
    if (!sqlite) return false;
    const int code = sqlite->code();
    return code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN || code == SQLITE_READONLY;
}

// Whether the write-ahead log may hold committed pages: it does not once
// it is shorter than its 32-byte header, and it is gone after the last
// connection closed cleanly. Anything unknown counts as frames.
bool log_may_hold_frames(const std::filesystem::path& path) {
    constexpr std::uintmax_t kLogHeaderSize = 32;
    std::filesystem::path log = path;
    log += "-wal";
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(log, ec);
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return size >= kLogHeaderSize;
}

}  // namespace

std::filesystem::path database_path(std::string_view security_database,
                                    const std::filesystem::path& storage_base_dir) {
    if (!security_database.empty()) return platform::path_from_utf8(security_database);
    return storage_base_dir / kDatabaseFileName;
}

EventStore open_event_store(const std::filesystem::path& path) {
    create_parent_directories(path);
    refuse_link(path);
    refuse_unless_regular_file(path);
    // Created here, owner-only and never through a link, so that SQLite
    // only ever opens a file that is already there. (SQLite's own
    // no-follow flag is not used: it also refuses a folder on the way that
    // is reached through a link, such as a `data` link to the store's
    // folder.)
    with_reason(fmt::format("opening event store {}", platform::utf8_from_path(path)),
                [&] { platform::create_file_owner_only(path); });
    sql::Db conn = with_reason(fmt::format("opening event store {}", platform::utf8_from_path(path)), [&] {
        return sql::Db::open(platform::utf8_from_path(path),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    });
    conn.set_busy_timeout(kWriterBusyTimeout);

    // SQLite answers with the mode in force rather than failing when WAL
    // cannot be used (some network file systems).
    const auto mode = conn.query_one<std::string>("PRAGMA journal_mode=WAL");
    if (mode && *mode != "wal")
        log::warn("event store is not in write-ahead-log mode", {{"path", platform::utf8_from_path(path)}, {"mode", *mode}});
    conn.exec("PRAGMA synchronous=NORMAL");
    conn.exec(kWriterSettings);

    const auto version = conn.query_one<std::int64_t>("PRAGMA user_version").value_or(0);
    if (version > SCHEMA_VERSION)
        throw Error(fmt::format("event store schema v{} is newer than this agent understands (v{}); upgrade the agent",
                                version, SCHEMA_VERSION));
    // One transaction: a store is never left with part of its schema.
    with_context("creating event store schema", [&] {
        sql::Transaction tx(conn, sql::Transaction::Kind::Immediate);
        conn.exec(kEventStoreSchema);
        conn.exec(fmt::format("PRAGMA user_version={}", SCHEMA_VERSION));
        tx.commit();
    });

    std::string head = read_chain_head(conn);
    return EventStore{std::move(head), std::move(conn)};
}

EventStore open_event_store_read_only(const std::filesystem::path& path) {
    refuse_unless_regular_file(path);
    try {
        return open_reader(path, LogIndex::Shared);
    } catch (...) {
        const std::exception_ptr shared = std::current_exception();
        if (!cannot_share_log_index(shared)) throw;
        // What is found reading the store without the shared index (its
        // damage) is the answer; a way that does not work leaves the first
        // failure as the reason.
        try {
            return open_reader(path, LogIndex::Private);
        } catch (const StoreDamagedError&) {
            throw;
        } catch (const StoreNotMadeError&) {
            throw;
        } catch (...) {
        }
        if (!log_may_hold_frames(path)) {
            try {
                return open_reader(path, LogIndex::None);
            } catch (const StoreDamagedError&) {
                throw;
            } catch (const StoreNotMadeError&) {
                throw;
            } catch (...) {
            }
        }
        std::rethrow_exception(shared);
    }
}

EventStore open_existing_event_store_read_only(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // It may well be there, in a directory only the agent's account may
    // enter: that is not told as a missing store.
    if (ec == std::errc::permission_denied)
        throw Error(fmt::format("event store {} cannot be reached: {}; {}", platform::utf8_from_path(path), ec.message(),
                                kAgentAccountHint));
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        throw Error(fmt::format(
            "no event store at {} \u2014 start the agent first (`tarnwick run`), or pass the same --config the service uses",
            platform::utf8_from_path(path)));
    }
    return open_event_store_read_only(path);
}

std::string read_chain_head(sql::Db& conn) {
    auto head = conn.query_one<std::string>("SELECT hash FROM events ORDER BY id DESC LIMIT 1");
    return head ? std::move(*head) : std::string(GENESIS_HASH);
}

std::filesystem::path database_path(const Config& config) {
    return database_path(config.security.database, config.storage.base_dir);
}

EventStore open_configured_event_store(const Config& config) {
    return open_existing_event_store_read_only(database_path(config));
}

}  // namespace tw
