// One entry's position list of the full-text index.
#pragma once

#include <algorithm>
#include <cstdint>

#include "storage/verify/full_text/entry_sum.hpp"
#include "storage/verify/full_text/record_format.hpp"

namespace tw::full_text {

// Decodes a position list handed over in pieces, holds it to the form the
// module writes (positions rising: within a column by at least one,
// columns introduced by the byte 1 and their number in rising order), and
// adds its positions to a sum.
class PositionList {
public:
    explicit PositionList(int columns) : columns_(columns) {}

    // A new list, of `row` in `segment`: its positions go into `sum` with
    // `term_hash`, or are only checked when `sum` is null.
    void begin(std::int64_t segment, FullTextEntrySum* sum, std::uint64_t term_hash, std::int64_t row) {
        segment_ = segment;
        sum_ = sum;
        base_ = sum ? sum->list_base(row, term_hash) : 0;
        stage_ = Stage::Position;
        column_ = 0;
        position_ = -1;
        pending_ = 0;
        pending_bytes_ = 0;
    }

    void add(const std::uint8_t* bytes, std::int64_t count) {
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint8_t b = bytes[i];
            if (pending_bytes_ == 0 && b < 0x80) {
                value(b);
                continue;
            }
            pending_ = (pending_ << 7) | (b & 0x7f);
            if (b & 0x80) {
                if (++pending_bytes_ >= kFieldBytes) fail();
                continue;
            }
            value(pending_);
            pending_ = 0;
            pending_bytes_ = 0;
        }
    }

    void end() const {
        if (pending_bytes_ != 0 || stage_ != Stage::Position) fail();
    }

private:
    enum class Stage { Position, Column, FirstInColumn };

    [[noreturn]] void fail() const { corrupt(segment_); }

    void value(std::uint64_t v) {
        if (v > kMaxField) fail();
        switch (stage_) {
            case Stage::Position:
                if (v == 0) fail();
                if (v == 1) {
                    stage_ = Stage::Column;
                    return;
                }
                // The first position of the list may be 0, later ones rise.
                if (position_ >= 0 && v == 2) fail();
                position_ = std::max<std::int64_t>(position_, 0) + static_cast<std::int64_t>(v - 2);
                break;
            case Stage::Column:
                if (static_cast<std::int64_t>(v) <= column_ || v >= static_cast<std::uint64_t>(columns_)) fail();
                column_ = static_cast<int>(v);
                stage_ = Stage::FirstInColumn;
                return;
            case Stage::FirstInColumn:
                if (v < 2) fail();
                position_ = static_cast<std::int64_t>(v - 2);
                stage_ = Stage::Position;
                break;
        }
        if (position_ > static_cast<std::int64_t>(kMaxField)) fail();
        if (sum_) sum_->add_at(base_, column_, static_cast<int>(position_));
    }

    int columns_;
    std::int64_t segment_ = 0;
    FullTextEntrySum* sum_ = nullptr;
    std::uint64_t base_ = 0;  // of the list's term and row
    Stage stage_ = Stage::Position;
    int column_ = 0;
    std::int64_t position_ = -1;  // -1: none yet
    std::uint64_t pending_ = 0;   // a varint not yet complete
    int pending_bytes_ = 0;
};

}  // namespace tw::full_text
