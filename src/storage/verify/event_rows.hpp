// The events read once for every check that reads each event: the chain
// (event_chain.hpp), the texts the full-text index was built from
// (full_text/indexed_texts.hpp) and the keys of the events' indexes
// (table_indexes.hpp). The events are the largest table; reading them once
// instead of once per check halves what `verify` reads. The ids are cut
// into ranges, read side by side on connections reading one snapshot, each
// range's rows handed to each check in id order.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/event_chain.hpp"
#include "storage/verify/full_text/full_text_check.hpp"
#include "storage/verify/table_indexes.hpp"

namespace tw {

class EventRows {
public:
    // Plans the reading through `first` (in its open read transaction):
    // `parts` ranges of ids, their rows for the chain when `chain`, for the
    // full-text check when given (made to have its texts read elsewhere)
    // and for the index check when given (made to have the events read
    // elsewhere).
    EventRows(sql::Db& first, std::size_t parts, bool chain, FullTextCheck* full_text, TableIndexesCheck* indexes);

    // One piece per range, to run on connections reading the same
    // snapshot as `first`. A failure of the reading itself (rows that
    // cannot be read) is the chain's (thrown by the piece) and ends the
    // other checks' reading as well.
    std::vector<std::function<void(sql::Db&)>> pieces();

    // After every piece ran: the chain's report.
    ChainReport chain_report();

private:
    struct Range {
        std::int64_t first = 0, last = 0;
        TableIndexesCheck::Rows* index_rows = nullptr;
    };
    void read(sql::Db& conn, std::size_t range);

    bool chain_;
    FullTextCheck* full_text_;
    TableIndexesCheck* indexes_;
    std::optional<std::string> anchor_;
    std::string sql_;
    std::int64_t root_ = 0;
    std::vector<Range> ranges_;
    std::vector<ChainPart> chain_parts_;
};

}  // namespace tw
