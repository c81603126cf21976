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
//
// The rows may be read in parts (ranges of ids, side by side, see
// event_rows.hpp); the parts are then joined, each part's first row linked
// to the last row of the part before it, into the report that one reading
// of all rows gives.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/chain/event_writer.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/findings.hpp"
#include "storage/verify/process_columns.hpp"

namespace tw {

// What the chain check found.
struct ChainReport {
    std::uint64_t rows_read = 0;
    std::int64_t first_id = 0;
    std::int64_t last_id = 0;
    Findings problems;

    bool intact() const { return problems.empty(); }
};

// The columns the chain reads, in this order at the start of a statement
// over `events` ordered by id: every column of the table, the id first.
extern const std::string_view kChainColumns;

// The chain of one range of ids, read row by row in id order.
class ChainPart {
public:
    ChainPart();

    // Checks the current row of `row`, whose first columns are
    // kChainColumns.
    void add_row(const sql::Statement& row);

private:
    friend ChainReport join_chain(std::vector<ChainPart>& parts, const std::optional<std::string>& anchor);

    // A problem of the part, and whether it reports a gap (gaps are kept
    // only while fewer than the problems shown have been found before
    // them, which depends on the parts before this one).
    struct Entry {
        bool gap = false;
        std::string text;
    };
    void add(bool gap, std::string text);

    std::vector<Entry> kept_;
    std::uint64_t more_problems_ = 0;  // beyond those kept, gaps left out
    std::uint64_t rows_ = 0;
    std::int64_t first_id_ = 0;
    std::string first_prev_hash_;
    std::int64_t last_id_ = 0;
    std::string last_hash_;
    ProcessColumnsCheck process_columns_;
    ChainHasher hasher_;
};

// The report of the parts (in id order) read.
ChainReport join_chain(std::vector<ChainPart>& parts, const std::optional<std::string>& anchor);

// The recorded retention anchor, read through `conn`.
std::optional<std::string> chain_anchor(sql::Db& conn);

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
