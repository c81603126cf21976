// Verification of the stored hash chain (the `verify` command).
//
// Re-reads every event in id order and proves that nothing was changed,
// removed or inserted since it was written, or lists what was: a chain
// must start at the genesis value or at the anchor that retention records,
// every row must link to its predecessor's stored hash, ids must have no
// holes, and every row's hash must match its stored texts. The process
// columns that searches filter on (`pid`, `process_name`, `command_line`)
// are not hashed themselves, so they are checked against the hashed
// process record. Runs beside a live agent on a read-only connection.
#pragma once

#include <iosfwd>

#include "storage/sqlite_connection.hpp"

namespace tw {

struct Config;

// Checks the chain of an open database and prints the report to `out`.
// True when the chain is intact (also for an empty store). A read error
// throws before anything is printed.
bool verify_chain(sql::Db& conn, std::ostream& out);

// The same over the configured database, opened read-only.
bool verify_chain(const Config& config, std::ostream& out);

// The `verify` command: exit code 0 when intact, 1 when altered, 2 when the
// store cannot be read (the error chain then goes to `err` after "error: ").
int run_verify(const Config& config, std::ostream& out, std::ostream& err);

}  // namespace tw
