// One record of the full-text index, read piece by piece.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "storage/verify/full_text/record_format.hpp"

namespace tw::full_text {

// One record, read piece by piece: at most two windows of it are held, so
// a reader keeps little of a large record and reads on where it left off.
class RecordView {
public:
    RecordView(FullTextRecords& records, std::optional<std::int64_t> segment)
        : records_(&records), segment_(segment) {}

    // Moves to record `id`; false when there is none.
    bool open(std::int64_t id) {
        const auto size = records_->size(id);
        if (!size) return false;
        id_ = id;
        size_ = *size;
        forget_windows();
        return true;
    }
    // Moves to record `id`, which must be there.
    void require(std::int64_t id) {
        if (!open(id)) fail();
    }

    std::int64_t size() const { return size_; }
    [[noreturn]] void fail() const { corrupt(segment_); }

    std::uint8_t byte(std::int64_t at) {
        if (at < 0 || at >= size_) fail();
        return *fetch(at, 1);
    }
    int u16(std::int64_t at) { return (byte(at) << 8) | byte(at + 1); }

    // The varint that begins at `at`, which must end at or before `end`
    // and take at most `max_bytes`; moves `at` past it.
    std::uint64_t varint(std::int64_t& at, std::int64_t end, int max_bytes = kMaxVarintBytes) {
        if (at < 0 || at >= end || end > size_) fail();
        const std::int64_t available = std::min<std::int64_t>(kMaxVarintBytes, end - at);
        const std::uint8_t* bytes = fetch(at, available);
        if (bytes[0] < 0x80) {
            ++at;
            return bytes[0];
        }
        std::uint64_t value = 0;
        const int used = decode_varint(bytes, available, value);
        if (used == 0 || used > max_bytes) fail();
        at += used;
        return value;
    }

    // Calls `take(bytes, count)` over the bytes [at, at + count), piece by
    // piece.
    template <class F>
    void pieces(std::int64_t at, std::int64_t count, F&& take) {
        if (at < 0 || count < 0 || count > size_ - at) fail();
        while (count > 0) {
            const std::int64_t n = std::min(count, kWindowBytes);
            take(fetch(at, n), n);
            at += n;
            count -= n;
        }
    }

private:
    struct Window {
        std::int64_t start = 0;
        std::vector<std::uint8_t> bytes;
        std::uint64_t used = 0;
    };

    // The record's bytes from `at` on, at least `want` of them (at most
    // kWindowBytes, all within the record).
    const std::uint8_t* fetch(std::int64_t at, std::int64_t want) {
        // Most reads go on in the window read last.
        if (at >= last_start_ && at + want <= last_end_) return last_bytes_ + (at - last_start_);
        ++clock_;
        for (Window& w : windows_) {
            if (at >= w.start && at + want <= w.start + static_cast<std::int64_t>(w.bytes.size())) return use(w, at);
        }
        Window& w = windows_[0].used <= windows_[1].used ? windows_[0] : windows_[1];
        w.bytes.resize(static_cast<std::size_t>(std::min(kWindowBytes, size_ - at)));
        w.start = at;
        records_->read(id_, at, w.bytes);
        return use(w, at);
    }

    const std::uint8_t* use(Window& w, std::int64_t at) {
        w.used = clock_;
        last_start_ = w.start;
        last_end_ = w.start + static_cast<std::int64_t>(w.bytes.size());
        last_bytes_ = w.bytes.data();
        return last_bytes_ + (at - last_start_);
    }

    void forget_windows() {
        for (Window& w : windows_) w.bytes.clear();
        last_start_ = 0;
        last_end_ = 0;
        last_bytes_ = nullptr;
    }

    FullTextRecords* records_;
    std::optional<std::int64_t> segment_;
    std::int64_t id_ = 0;
    std::int64_t size_ = 0;
    std::array<Window, 2> windows_;
    std::uint64_t clock_ = 0;
    // The window read last.
    std::int64_t last_start_ = 0;
    std::int64_t last_end_ = 0;
    const std::uint8_t* last_bytes_ = nullptr;
};

}  // namespace tw::full_text
