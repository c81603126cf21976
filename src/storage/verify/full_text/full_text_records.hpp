// The full-text index's stored records as the reader of the index asks
// for them (full_text_index.hpp): its data records by id, read piece by
// piece, and the rows of its term table, segment by segment. The store's
// records are read through stored_records.hpp; tests and fuzz targets hand
// the reader records of their own. Damage the reader finds throws
// FullTextIndexCorrupt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "util/error.hpp"

namespace tw {

// The index's stored records, as the reader asks for them.
class FullTextRecords {
public:
    virtual ~FullTextRecords() = default;

    // The size in bytes of the data record `id`, or nothing when there is
    // no such record (or it holds neither bytes nor text).
    virtual std::optional<std::int64_t> size(std::int64_t id) = 0;
    // Copies `out.size()` bytes of the data record `id`, from `offset` on
    // (they lie within it).
    virtual void read(std::int64_t id, std::int64_t offset, std::span<std::uint8_t> out) = 0;

    // One row of the term table as it is stored.
    struct TermRow {
        // The term is stored as bytes of at most the length asked for, and
        // the page as an integer: as the module writes them. The other
        // fields hold something only then.
        bool as_written = false;
        // The first term of a leaf page (or a shorter text that sorts
        // between it and the previous leaf's last term).
        std::string term;
        // That page, shifted left by one, plus 1 when the list of rows that
        // goes on from the page's last term has an index of its own.
        std::int64_t page_and_flag = 0;
    };
    class TermRows {
    public:
        virtual ~TermRows() = default;
        // The next row; false after the last one.
        virtual bool next(TermRow& row) = 0;
    };
    // The term table's rows of one segment, in the order of their terms as
    // SQLite orders them (the order the module's look-up sees them in).
    virtual std::unique_ptr<TermRows> term_rows(std::int64_t segment, std::size_t max_term_bytes) = 0;
    // Calls `visit` once for each segment the term table has rows of: its
    // id, or nothing when it is stored as something other than an integer.
    virtual void term_table_segments(const std::function<void(std::optional<std::int64_t>)>& visit) = 0;
};

class FullTextIndexCorrupt : public Error {
public:
    explicit FullTextIndexCorrupt(std::optional<std::int64_t> segment = std::nullopt);
    // The segment whose records or term table rows are damaged, when the
    // damage lies in one.
    const std::optional<std::int64_t>& segment() const { return segment_; }

private:
    std::optional<std::int64_t> segment_;
};

}  // namespace tw
