// The `verify` command: every check of the store, side by side.
//
// What `verify` covers reads from the files beside this one: the hash
// chain (event_chain.hpp) with the process columns (process_columns.hpp),
// the file's structure (file_structure.hpp), the schema (store_schema.hpp),
// the types of stored values (stored_types.hpp), every table's indexes
// (table_indexes.hpp), the full-text index and its settings (full_text/),
// and the stored file contents (stored_contents.hpp). When `verify` says
// the store is sound, every query the commands make returns what it would
// on a copy of the store whose indexes were all rebuilt.
//
// The checks are read-only scans of different parts of the file, so they
// run side by side, in pieces, on several read-only connections that read
// one snapshot of the store (store_snapshot.hpp). Verify runs beside a
// live agent and never writes: no connection takes the store's write lock,
// so the agent goes on committing meanwhile, and a store this account may
// only read verifies as well.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>

#include "storage/verify/file_structure.hpp"
#include "storage/verify/stored_contents.hpp"

namespace tw {

struct Config;

struct VerifyOptions {
    ContentLimits contents;
    // Connections (and threads) the checks run on; 0: one per processor
    // of the machine, within a fixed number.
    std::size_t connections = 0;
};

// `verify` over the database at `path`: the chain's report, then each
// problem the other checks found as "✗ store damaged: {problem}". Rows
// that cannot be read because the file is damaged, and a file that exists
// but cannot be read as a store, print the damage alone. True when the
// chain is intact and nothing is damaged. A check that cannot run throws,
// unless something was found already.
bool verify_store(const std::filesystem::path& path, std::ostream& out, const VerifyOptions& options = {});

// The `verify` command over the configured database: exit code 0 when the
// chain is intact and the file sound, 1 when altered or damaged, 2 when the
// store cannot be read (the error chain then goes to `err` after "error: ").
int run_verify(const Config& config, std::ostream& out, std::ostream& err);

}  // namespace tw
