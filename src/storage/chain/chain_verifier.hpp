// Verification of the stored hash chain (the `verify` command).
//
// Re-reads every event in id order and proves that nothing was changed,
// removed or inserted since it was written, or lists what was: a chain
// must start at the genesis value or at the anchor that retention records,
// every row must link to its predecessor's stored hash, ids must have no
// holes, every row's hash must match its stored texts, and no hashed text
// may hold the byte that separates them (hashed_text.hpp). The process
// columns that searches filter on (`pid`, `process_name`, `command_line`)
// are not hashed themselves, so they are checked against the hashed
// process record. The database file's structure, the full-text index and
// the stored file contents are checked too: damage that the chain cannot
// show (an index page, a content rewritten under its key) is reported as
// such. Runs beside a live agent and never writes: every check reads on a
// read-only connection of its own, in read transactions, and none takes
// the store's write lock, so the agent goes on committing meanwhile and a
// store this account may only read verifies as well.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

struct Config;

// Checks the chain of an open database and prints the report to `out`.
// True when the chain is intact (also for an empty store). A read error
// throws before anything is printed.
bool verify_chain(sql::Db& conn, std::ostream& out);

// The first problem that SQLite's structural check of the database file
// (`PRAGMA quick_check`) finds, on one line, or nothing when the file is
// sound. Damage that stops the check itself is its problem; any other
// failure throws. Only reads.
std::optional<std::string> find_store_damage(sql::Db& conn);

// `verify` over the database at `path`: the chain check, and beside it,
// each on a connection and a thread of its own, the checks of what the
// chain does not cover: the file's structure, the full-text index (see
// find_full_text_damage) and the stored file contents. Each problem they
// find is printed after the chain's report as "✗ store damaged:
// {problem}". Rows that cannot be read because the file is damaged, and a
// file that exists but cannot be read as a store, print the damage alone.
// True when the chain is intact and nothing is damaged. A check that
// cannot run throws, unless something was found already.
bool verify_store(const std::filesystem::path& path, std::ostream& out);

// The `verify` command over the configured database: exit code 0 when the
// chain is intact and the file sound, 1 when altered or damaged, 2 when the
// store cannot be read (the error chain then goes to `err` after "error: ").
int run_verify(const Config& config, std::ostream& out, std::ostream& err);

}  // namespace tw
