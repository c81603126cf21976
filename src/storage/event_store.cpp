#include "storage/event_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <system_error>

#include "config/config.hpp"
#include "platform/private_files.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

constexpr auto kWriterBusyTimeout = std::chrono::milliseconds(10000);
constexpr auto kReaderBusyTimeout = std::chrono::milliseconds(5000);

// The database holds copies of watched files that may be readable by
// their owner alone: its directory (when created here) and the file itself
// are the agent account's only. An SQLite URI ("file:...") or a memory
// database names no file of its own and is left to SQLite.
void prepare_private_database_file(const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.empty() || text == ":memory:" || text.rfind("file:", 0) == 0) return;
    const auto parent = path.parent_path();
    if (!parent.empty())
        with_context(fmt::format("creating {}", parent.string()),
                     [&] { platform::create_private_directories(parent); });
    with_context(fmt::format("opening event store {}", text), [&] { platform::make_private_file(path); });
}

}  // namespace

std::filesystem::path database_path(std::string_view security_database,
                                    const std::filesystem::path& storage_base_dir) {
    if (!security_database.empty()) return std::filesystem::path(security_database);
    return storage_base_dir / kDatabaseFileName;
}

EventStore open_event_store(const std::filesystem::path& path) {
    prepare_private_database_file(path);
    sql::Db conn = with_context(fmt::format("opening event store {}", path.string()), [&] {
        return sql::Db::open(path.string(),
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    });
    conn.set_busy_timeout(kWriterBusyTimeout);

    // SQLite answers with the mode in force rather than failing when WAL
    // cannot be used (some network file systems).
    const auto mode = conn.query_one<std::string>("PRAGMA journal_mode=WAL");
    if (mode && *mode != "wal")
        log::warn("event store is not in write-ahead-log mode", {{"path", path.string()}, {"mode", *mode}});
    conn.exec("PRAGMA synchronous=NORMAL");

    const auto version = conn.query_one<std::int64_t>("PRAGMA user_version").value_or(0);
    if (version > SCHEMA_VERSION)
        throw Error(fmt::format("event store schema v{} is newer than this agent understands (v{}); upgrade the agent",
                                version, SCHEMA_VERSION));
    with_context("creating event store schema", [&] { conn.exec(kEventStoreSchema); });
    conn.exec(fmt::format("PRAGMA user_version={}", SCHEMA_VERSION));

    std::string head = read_chain_head(conn);
    return EventStore{std::move(head), std::move(conn)};
}

EventStore open_event_store_read_only(const std::filesystem::path& path) {
    sql::Db conn = with_context(
        fmt::format("opening event store {} (has the agent run yet on this host, and do you have permission to read it?)",
                    path.string()),
        [&] { return sql::Db::open(path.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX); });
    conn.set_busy_timeout(kReaderBusyTimeout);
    std::string head = read_chain_head(conn);
    return EventStore{std::move(head), std::move(conn)};
}

EventStore open_existing_event_store_read_only(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found)
        throw Error(fmt::format(
            "no event store at {} \u2014 start the agent first (`tarnwick run`), or pass the same --config the service uses",
            path.string()));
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
