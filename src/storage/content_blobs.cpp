#include "storage/content_blobs.hpp"

#include "core/sha256.hpp"
#include "storage/raw_deflate.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

// The fastest level: any raw-DEFLATE reader reads it like any other. Over
// the texts of a first baseline it takes about a fifth of level 6's time
// and stores about two fifths more bytes (bench/fim_bench.cpp,
// StoredTextDeflate), and the compression was most of such a scan's work.
constexpr int kStoredLevel = 1;

}  // namespace

std::string store_blob(sql::Db& conn, std::string_view content, const Clock& clock) {
    return store_prepared_blob(conn, content, prepare_blob(content, false), clock);
}

PreparedBlob prepare_blob(std::string_view content, bool compress, std::string_view stored_key) {
    return prepare_keyed_blob(sha256_hex(content), content, compress, stored_key);
}

PreparedBlob prepare_keyed_blob(std::string key, std::string_view content, bool compress,
                                std::string_view stored_key) {
    PreparedBlob blob{std::move(key), std::nullopt};
    if (compress && blob.key != stored_key) blob.data = raw_deflate(content, kStoredLevel);
    return blob;
}

std::string store_prepared_blob(sql::Db& conn, std::string_view content, PreparedBlob blob, const Clock& clock) {
    // The lookup comes before any compression here: unchanged files cost
    // one indexed read.
    if (conn.query_one<std::int64_t>("SELECT 1 FROM blobs WHERE sha256 = ?", blob.key)) return std::move(blob.key);
    if (!blob.data) blob.data = raw_deflate(content, kStoredLevel);
    auto st = conn.cached("INSERT OR IGNORE INTO blobs(sha256, size, created_at, data) VALUES (?, ?, ?, ?)");
    st->bind_all(blob.key, content.size(), storage_timestamp(clock.now_utc()));
    st->bind_blob_in_place(4, *blob.data);  // `blob` outlives the statement's guard
    st->run();
    return std::move(blob.key);
}

std::optional<std::string> load_blob(sql::Db& conn, std::string_view key) {
    auto st = conn.cached("SELECT data FROM blobs WHERE sha256 = ?");
    st->bind_all(key);
    if (!st->step()) return std::nullopt;
    return raw_inflate(st->blob_view(0));
}

}  // namespace tw
