// Keyed hashes for the sums `verify` compares: two parts of the store
// (an index and its table, the full-text index and the texts it was built
// from) each add up a hash of every entry they hold, and the sums must
// agree. The same entries give the same sum in any order; an entry
// missing, added or changed changes it. The key is drawn anew for every
// run from the system's random source, so nobody can choose entries whose
// sum equals that of others.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "storage/sqlite/sqlite_statement.hpp"

struct sqlite3_stmt;

namespace tw {

// A seed and factors for lengths, rows and places.
using HashKey = std::array<std::uint64_t, 4>;

HashKey random_hash_key();

// A 64-bit finalizer: a bijection, every bit of the result depends on every
// bit of `x`.
inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Hashes bytes eight at a time, from a seed that holds their length (times
// a secret odd factor, so that no two texts of different lengths can be
// chosen to start alike).
class KeyedBytesHash {
public:
    KeyedBytesHash(const HashKey& key, std::size_t length)
        : hash_(key[0] ^ (static_cast<std::uint64_t>(length) * (key[1] | 1))) {}

    void add(std::string_view bytes) {
        for (const char c : bytes) {
            word_ |= std::uint64_t{static_cast<std::uint8_t>(c)} << (8 * filled_);
            if (++filled_ == 8) {
                hash_ = mix64(hash_ ^ word_);
                word_ = 0;
                filled_ = 0;
            }
        }
    }
    std::uint64_t value() const { return mix64(hash_ ^ word_); }

private:
    std::uint64_t hash_;
    std::uint64_t word_ = 0;
    int filled_ = 0;
};

// Up to eight bytes as one word, the first the lowest.
inline std::uint64_t word_of(const char* p, std::size_t n) {
    const auto b = [p](std::size_t i) { return std::uint64_t{static_cast<std::uint8_t>(p[i])}; };
    if (n >= 8)
        return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24 | b(4) << 32 | b(5) << 40 | b(6) << 48 | b(7) << 56;
    std::uint64_t word = 0;
    for (std::size_t i = n; i-- > 0;) word = (word << 8) | b(i);
    return word;
}

// The same as a KeyedBytesHash given all of `bytes` at once, whole words
// at a time.
inline std::uint64_t keyed_bytes_hash(const HashKey& key, std::string_view bytes) {
    std::uint64_t hash = key[0] ^ (static_cast<std::uint64_t>(bytes.size()) * (key[1] | 1));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) hash = mix64(hash ^ word_of(p, 8));
    return mix64(hash ^ word_of(p, left));
}

// The hash of a stored value: its type and its value (a text and a blob of
// the same bytes differ, so do an integer and a real number of the same
// value). `integer`, `real` or `bytes` holds the value, by its type.
std::uint64_t keyed_value_hash(const HashKey& key, sql::ColumnType type, std::int64_t integer, double real,
                               std::string_view bytes);

// The same for column `col` of the statement's current row.
std::uint64_t keyed_column_hash(const HashKey& key, sqlite3_stmt* st, int col);

}  // namespace tw
