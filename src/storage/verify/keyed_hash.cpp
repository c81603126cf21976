/*
 * Draws a random key and hashes single stored values under it. keyed_value_hash folds a per-type
 * tag into the seed, so equal bits of different types hash apart. keyed_column_hash reads a
 * statement column by its SQLite type and hands the value on.
 */
#include "storage/verify/keyed_hash.hpp"

#include <sqlite3.h>

#include <cstring>

#include "platform/random_bytes.hpp"

namespace tw {

HashKey random_hash_key() {
    std::array<std::uint8_t, sizeof(HashKey)> bytes{};
    platform::fill_random_bytes(bytes);
    HashKey key{};
    // The two arrays have the same size, so the whole key is filled from random bytes.
    std::memcpy(key.data(), bytes.data(), bytes.size());
    return key;
}

std::uint64_t keyed_value_hash(const HashKey& key, sql::ColumnType type, std::int64_t integer, double real,
                               std::string_view bytes) {
    // The type goes into the seed of the value's hash.
    const std::uint64_t tag = (static_cast<std::uint64_t>(type) + 1) * (key[3] | 1);
    // Adding 1 keeps a zero enumerator from giving a zero tag. Multiplying by an odd factor is
    // one-to-one modulo 2^64, so distinct types always get distinct tags.
    switch (type) {
        case sql::ColumnType::Integer: return mix64(mix64(key[2] ^ tag) ^ static_cast<std::uint64_t>(integer));
        case sql::ColumnType::Float: {
            std::uint64_t bits = 0;
            // The raw bit pattern is hashed, so 0.0 and -0.0 give different hashes.
            std::memcpy(&bits, &real, sizeof bits);
            return mix64(mix64(key[2] ^ tag) ^ bits);
        }
        case sql::ColumnType::Text:
        // Text and blob share the byte hash and differ only through the tag.
        case sql::ColumnType::Blob: return mix64(tag ^ keyed_bytes_hash(key, bytes));
        case sql::ColumnType::Null: break;
    }
    // Null, and any enumerator not listed above, lands here.
    return mix64(key[2] ^ tag ^ 0x9e3779b97f4a7c15ULL);
}

std::uint64_t keyed_column_hash(const HashKey& key, sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_INTEGER:
            return keyed_value_hash(key, sql::ColumnType::Integer, sqlite3_column_int64(st, col), 0, {});
        case SQLITE_FLOAT:
            return keyed_value_hash(key, sql::ColumnType::Float, 0, sqlite3_column_double(st, col), {});
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
            // The size is read after the pointer, as SQLite's API expects for these two calls.
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
            // A null pointer is hashed as an empty value.
            return keyed_value_hash(key, sql::ColumnType::Text, 0, 0, std::string_view(text ? text : "", text ? size : 0));
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(st, col));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
            return keyed_value_hash(key, sql::ColumnType::Blob, 0, 0, std::string_view(blob ? blob : "", blob ? size : 0));
        }
        default: return keyed_value_hash(key, sql::ColumnType::Null, 0, 0, {});
    }
}

}  // namespace tw
