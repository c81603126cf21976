#include "storage/verify/keyed_hash.hpp"

#include <sqlite3.h>

#include <cstring>

#include "platform/random_bytes.hpp"

namespace tw {

HashKey random_hash_key() {
    std::array<std::uint8_t, sizeof(HashKey)> bytes{};
    platform::fill_random_bytes(bytes);
    HashKey key{};
    std::memcpy(key.data(), bytes.data(), bytes.size());
    return key;
}

std::uint64_t keyed_column_hash(const HashKey& key, sqlite3_stmt* st, int col) {
    const int type = sqlite3_column_type(st, col);
    // The type goes into the seed of the value's hash.
    const std::uint64_t tag = static_cast<std::uint64_t>(type) * (key[3] | 1);
    switch (type) {
        case SQLITE_INTEGER:
            return mix64(mix64(key[2] ^ tag) ^ static_cast<std::uint64_t>(sqlite3_column_int64(st, col)));
        case SQLITE_FLOAT: {
            const double d = sqlite3_column_double(st, col);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            return mix64(mix64(key[2] ^ tag) ^ bits);
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, col))
                                                   : sqlite3_column_blob(st, col);
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, col));
            return mix64(tag ^ keyed_bytes_hash(key, std::string_view(static_cast<const char*>(data), data ? size : 0)));
        }
        default:
            return mix64(key[2] ^ tag ^ 0x9e3779b97f4a7c15ULL);
    }
}

}  // namespace tw
