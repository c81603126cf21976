/*
 * Reads the full-text index's stored records for the verifier. Data records are read by id through
 * one SQLite incremental-blob handle, which move_to repositions and reuses across calls.
 * Term-table rows come from a statement wrapped in StoredTermRows. Every read is counted into the
 * shared FullTextReading. Any SQLite failure closes the handle before throwing, so the next call
 * opens a fresh one.
 */
#include "storage/verify/full_text/stored_records.hpp"

#include <sqlite3.h>

#include "storage/sqlite/sqlite_error.hpp"

namespace tw {

namespace {

constexpr const char* kDataTable = "events_fts_data";
// (The length of a text is its characters, which SQLite counts by reading
// it: only a value's type is asked before it is known to be bytes.)
constexpr std::string_view kTermRowsSql =
    "SELECT CASE WHEN typeof(segid) = 'integer' AND typeof(term) = 'blob' AND typeof(pgno) = 'integer' "
    "THEN length(term) <= ?2 ELSE 0 END, "
    "CASE WHEN typeof(term) = 'blob' THEN CASE WHEN length(term) <= ?2 THEN term END END, pgno "
    "FROM events_fts_idx WHERE segid = ?1 ORDER BY segid, term";
constexpr std::string_view kTermTableSegmentsSql = "SELECT DISTINCT segid FROM events_fts_idx";
constexpr std::string_view kRecordTypeSql = "SELECT typeof(block) FROM events_fts_data WHERE id = ?";

// Column 0 is nonzero only for a row whose segid and pgno are integers and whose term is a blob
// within the bound. Column 1 is null otherwise, so an oversized term is never fetched whole.
class StoredTermRows final : public FullTextRecords::TermRows {
public:
    explicit StoredTermRows(sql::Statement st) : st_(std::move(st)) {}

    bool next(FullTextRecords::TermRow& row) override {
        if (!st_.step()) return false;
        // For a row not taken as written, term and page_and_flag keep whatever the caller's row
        // held.
        row.as_written = st_.column_type(0) == sql::ColumnType::Integer && st_.int64(0) != 0;
        if (row.as_written) {
            row.term = st_.blob(1);
            row.page_and_flag = st_.int64(2);
        }
        return true;
    }

private:
    sql::Statement st_;
};

}  // namespace

std::optional<std::int64_t> StoredRecords::size(std::int64_t id) {
    if (!move_to(id)) return std::nullopt;
    // sqlite3_blob_bytes gives the record's length in bytes.
    return sqlite3_blob_bytes(blob_);
}

void StoredRecords::read(std::int64_t id, std::int64_t offset, std::span<std::uint8_t> out) {
    if (!move_to(id)) throw FullTextIndexCorrupt();
    // The read is counted before it happens, even for an empty span.
    ++reading_.record_reads;
    reading_.record_bytes += out.size();
    // An empty span skips the SQLite call. Offset and size are narrowed to int for the blob API.
    if (!out.empty() &&
        sqlite3_blob_read(blob_, out.data(), static_cast<int>(out.size()), static_cast<int>(offset)) != SQLITE_OK)
        fail();
}

std::unique_ptr<FullTextRecords::TermRows> StoredRecords::term_rows(std::int64_t segment,
                                                                    std::size_t max_term_bytes) {
    // Each call prepares its own statement, which the returned TermRows then owns.
    sql::Statement st = conn_.prepare(kTermRowsSql);
    st.bind_int64(1, segment);
    st.bind_int64(2, static_cast<std::int64_t>(max_term_bytes));
    return std::make_unique<StoredTermRows>(std::move(st));
}

void StoredRecords::term_table_segments(const std::function<void(std::optional<std::int64_t>)>& visit) {
    sql::Statement st = conn_.prepare(kTermTableSegmentsSql);
    // A segid stored as anything but an integer is reported as nullopt.
    while (st.step())
        visit(st.column_type(0) == sql::ColumnType::Integer ? std::optional(st.int64(0)) : std::nullopt);
}

bool StoredRecords::move_to(std::int64_t id) {
    // An open handle already on this id skips both the reopen and the type query.
    if (blob_ && id == current_) return true;
    int rc = SQLITE_OK;
    if (blob_) {
        rc = sqlite3_blob_reopen(blob_, id);
        // A failed reopen drops the handle, so the open below starts afresh.
        if (rc != SQLITE_OK) close();
    }
    if (!blob_) rc = sqlite3_blob_open(conn_.handle(), "main", kDataTable, "block", id, 0, &blob_);
    // SQLITE_ERROR from the open is taken as no readable record. Other failure codes go to fail.
    if (rc == SQLITE_ERROR) {
        close();
        return false;
    }
    if (rc != SQLITE_OK) fail();
    // The module writes its records as bytes; it would read a text as its
    // bytes, but this program never leaves one there.
    if (conn_.query_one<std::string>(kRecordTypeSql, id).value_or("") != "blob") {
        // Closing here leaves no handle on a record that failed the check. current_ is only
        // meaningful while blob_ is set.
        close();
        throw FullTextIndexCorrupt();
    }
    current_ = id;
    return true;
}

void StoredRecords::close() noexcept {
    if (blob_) sqlite3_blob_close(blob_);
    blob_ = nullptr;
}

void StoredRecords::fail() {
    // The error is taken before close so that closing cannot replace it.
    sql::SqliteError error = sql::last_error(conn_.handle(), false);
    close();
    throw error;
}

}  // namespace tw
