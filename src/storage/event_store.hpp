// The audit database: where it lives, how connections to it are opened
// (read-write with schema creation for the agent's own threads, read-only
// for the query commands and start-up readers) and the chain head.
//
// Every thread that touches the database opens its own `EventStore`; a
// store may be opened on one thread and handed to the one that uses it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "storage/event_schema.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "util/error.hpp"

namespace tw {

struct Config;

// The previous hash of the first event of a chain that was never pruned.
inline constexpr std::string_view GENESIS_HASH =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline constexpr std::string_view kDatabaseFileName = "brennock.db";

// The file at the store's path exists and can be opened, but it cannot be
// read as an event store: its header or pages are damaged, or it holds no
// events table (an empty file, say). The message names the path and the
// problem.
class StoreDamagedError : public Error {
public:
    using Error::Error;
};

// The file at the store's path holds no table at all: a store whose first
// start did not complete (the empty file the agent makes before SQLite
// writes it, on a disk with no room left for more). It is not damaged:
// the next start that can write makes it.
class StoreNotMadeError : public Error {
public:
    using Error::Error;
};

struct EventStore {
    // The hash of the event with the largest id, or GENESIS_HASH. Only a
    // committed batch moves it (see EventWriter).
    std::string head;
    sql::Db conn;
};

// The security section's `database` text when it is not empty, used as
// written (a path like any other: "file:..." is never read as a URI);
// otherwise the storage base directory joined with the file name.
std::filesystem::path database_path(std::string_view security_database,
                                    const std::filesystem::path& storage_base_dir);

// The same rule over the loaded configuration.
std::filesystem::path database_path(const Config& config);

// Read-write open: creates the parent directories (owner-only) and the
// file (owner-only, never through a link: a link at the path is refused),
// switches
// to WAL, checks the schema version, runs the schema batch and writes the
// version. Busy timeout 10 s; temporary data in memory and a page cache of
// 64 MiB for this connection.
EventStore open_event_store(const std::filesystem::path& path);

// Read-only open with a busy timeout of 5 s; no check or schema. A file
// that cannot be read as a store throws StoreDamagedError; one that holds
// no table at all, StoreNotMadeError.
//
// It needs no room on the disk: when the write-ahead log's shared index
// ("-shm") cannot be created or grown (a full disk, a folder this account
// may not write), the store is read with an index of the connection's own
// built from the log, through the "-shm" file as it stands; and when that
// file is missing too, a store whose log holds nothing is read from the
// database file alone, as it stands. A store that cannot be read in any
// of these ways fails with the reason of the first.
EventStore open_event_store_read_only(const std::filesystem::path& path);

// The read-only open for commands: fails with "no event store at ..." and
// creates nothing when the file is missing or cannot be examined; a path
// this account may not reach is told as such, with the account needed.
EventStore open_existing_event_store_read_only(const std::filesystem::path& path);

// The read-only open of the configured database, for the query commands.
EventStore open_configured_event_store(const Config& config);

// The hash of the event with the largest id, or GENESIS_HASH.
std::string read_chain_head(sql::Db& conn);

}  // namespace tw
