// Every check of the store as pieces of work: the chain, the file's
// structure, the schema, the full-text index's settings and records, the
// types of stored values, every table's indexes and the stored contents.
// The pieces read one snapshot through any connections and may run side by
// side (store_verifier.hpp runs them so) or one after the other (tests and
// fuzz targets do); afterwards `damage` gathers what they found.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/event_chain.hpp"
#include "storage/verify/event_rows.hpp"
#include "storage/verify/findings.hpp"
#include "storage/verify/full_text/full_text_check.hpp"
#include "storage/verify/full_text/full_text_settings.hpp"
#include "storage/verify/stored_contents.hpp"
#include "storage/verify/table_indexes.hpp"

namespace tw {

struct StoreCheckOptions {
    ContentLimits contents;
    // The rows the full-text index's settings must hold; the program's
    // when none.
    const std::vector<FullTextSetting>* full_text_settings = nullptr;
    // Whether the chain is checked (a store built for a test of the other
    // checks holds no chain).
    bool chain = true;
    // How many pieces the scans of large tables are cut into.
    std::size_t parts = 1;
};

class StoreChecks {
public:
    using Piece = std::function<void(sql::Db&)>;

    // Plans the checks through `first`, in its open read transaction.
    StoreChecks(sql::Db& first, const StoreCheckOptions& options);
    StoreChecks(const StoreChecks&) = delete;
    StoreChecks& operator=(const StoreChecks&) = delete;

    // Each piece runs once, on a connection reading the same snapshot as
    // `first`; the longest first.
    const std::vector<Piece>& pieces() const { return pieces_; }

    // After every piece ran.
    struct Verdict {
        // The chain's report; nothing when its rows could not be read.
        std::optional<ChainReport> chain;
        // Damage the chain's reading met (rows of damaged pages).
        Findings chain_damage;
        // What the checks beside the chain found, in the order of the
        // checks.
        Findings damage;
        // A check that failed otherwise than on damage: the chain's, and
        // the first of the others.
        std::exception_ptr chain_error;
        std::exception_ptr error;
    };
    Verdict verdict();

private:
    // What one check found: damage (each problem on one line) or an error
    // that kept it from finishing.
    struct Outcome {
        Findings damage;
        std::exception_ptr error;
    };

    Piece guarded(Outcome& outcome, Piece piece);
    void record_failure(Outcome& outcome, std::exception_ptr failure);

    StoreCheckOptions options_;
    std::mutex mutex_;
    std::vector<Piece> pieces_;
    Outcome chain_, file_, schema_, settings_, types_, full_text_, indexes_, contents_;
    std::vector<Findings> type_findings_;
    std::optional<FullTextCheck> full_text_check_;
    std::optional<TableIndexesCheck> indexes_check_;
    std::optional<EventRows> event_rows_;
};

// Every check through one connection, one after the other, in a read
// transaction of its own: the chain's problems (when asked for) and then
// the damage of the others. A check that cannot finish throws unless
// something was found.
Findings find_store_problems(sql::Db& conn, const StoreCheckOptions& options = {});

}  // namespace tw
