#include "storage/content_blobs.hpp"

#include "storage/raw_deflate.hpp"
#include "util/helpers.hpp"

namespace tw {

std::string store_blob(sql::Db& conn, std::string_view content, const Clock& clock) {
    std::string key = sha256_hex(content);
    // The lookup comes before the compression: unchanged files cost one
    // indexed read.
    if (conn.query_one<std::int64_t>("SELECT 1 FROM blobs WHERE sha256 = ?", key)) return key;
    auto st = conn.cached("INSERT OR IGNORE INTO blobs(sha256, size, created_at, data) VALUES (?, ?, ?, ?)");
    st->bind_all(key, content.size(), storage_timestamp(clock.now_utc()));
    st->bind_blob(4, raw_deflate(content, 6));
    st->run();
    return key;
}

std::optional<std::string> load_blob(sql::Db& conn, std::string_view key) {
    auto st = conn.cached("SELECT data FROM blobs WHERE sha256 = ?");
    st->bind_all(key);
    if (!st->step()) return std::nullopt;
    return raw_inflate(st->blob_view(0));
}

}  // namespace tw
