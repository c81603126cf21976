// The full-text index's records as the store holds them: its data records
// read through one blob handle moved from record to record (as the
// full-text module reads them), each of them bytes as the module writes
// them, and its term table read by SQL, each row
// with the types it is stored as (a row is taken as the module writes it
// only when its term is bytes of a length the index can hold and its
// segment and page are integers; a term of any other kind is not read
// whole).
#pragma once

#include <cstdint>
#include <memory>

#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/verify/full_text/full_text_records.hpp"

struct sqlite3_blob;

namespace tw {

// What the reading read of the index's records.
struct FullTextReading {
    std::uint64_t record_bytes = 0;  // bytes read
    std::uint64_t record_reads = 0;  // pieces read
};

class StoredRecords final : public FullTextRecords {
public:
    StoredRecords(sql::Db& conn, FullTextReading& reading) : conn_(conn), reading_(reading) {}
    StoredRecords(const StoredRecords&) = delete;
    StoredRecords& operator=(const StoredRecords&) = delete;
    ~StoredRecords() override { close(); }

    std::optional<std::int64_t> size(std::int64_t id) override;
    void read(std::int64_t id, std::int64_t offset, std::span<std::uint8_t> out) override;
    std::unique_ptr<TermRows> term_rows(std::int64_t segment, std::size_t max_term_bytes) override;
    void term_table_segments(const std::function<void(std::optional<std::int64_t>)>& visit) override;

private:
    // Moves the blob handle to record `id`; false when there is no such
    // record, or it holds neither bytes nor text.
    bool move_to(std::int64_t id);
    void close() noexcept;
    [[noreturn]] void fail();

    sql::Db& conn_;
    FullTextReading& reading_;
    sqlite3_blob* blob_ = nullptr;
    std::int64_t current_ = 0;
};

}  // namespace tw
