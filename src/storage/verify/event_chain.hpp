// The check of the stored hash chain, the heart of `verify`.
//
// Re-reads every event in id order and proves that nothing was changed,
// removed or inserted since it was written, or lists what was: a chain
// must start at the genesis value or at the anchor that retention records,
// every row must link to its predecessor's stored hash, ids must have no
// holes, every row's hash must match its stored texts, and no hashed text
// may hold the byte that separates them (hashed_text.hpp). Every value
// must be of the type this program writes into its column (a blob `ts`
// hashes like its text, but is no time a search finds): another type means
// the row was modified. The process columns that searches filter on
// (`pid`, `process_name`, `command_line`) are not hashed themselves, so
// they are checked against the hashed process record
// (process_columns.hpp).
#pragma once

#include <cstdint>
#include <iosfwd>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/findings.hpp"

namespace tw {

// What the chain check found.
struct ChainReport {
    std::uint64_t rows_read = 0;
    std::int64_t first_id = 0;
    std::int64_t last_id = 0;
    Findings problems;

    bool intact() const { return problems.empty(); }
};

// Checks the chain through `conn`, whose open read transaction gives the
// anchor and the rows one snapshot. A read error throws.
ChainReport check_event_chain(sql::Db& conn);

// The report as `verify` prints it: the rows checked, then the verdict and
// the first problems.
void print_chain_report(std::ostream& out, const ChainReport& report);

// Checks the chain of an open database in a read transaction of its own
// and prints the report to `out`. True when the chain is intact (also for
// an empty store). A read error throws before anything is printed.
bool verify_chain(sql::Db& conn, std::ostream& out);

}  // namespace tw
