#include "storage/verify/stored_contents.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/clock.hpp"
#include "core/sha256.hpp"
#include "storage/raw_deflate.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/verify/stored_value.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace tw {

namespace {

constexpr std::string_view kMissing = "is missing";

// A link's stored text is its target between "-> " and a line break; a
// target is at most a few thousand characters, each written in at most a
// few bytes.
constexpr std::uint64_t kLinkTextBytes = 64 * 1024;
// A hidden value becomes "***" (in its quotes when it had them), a private
// key a shorter marker: a text grows by at most two bytes for each byte of
// the value it hides, which is at least one byte.
constexpr std::uint64_t kRedactionGrowth = 3;
// Retention removes a content nothing names once it was first stored this
// long ago.
constexpr auto kRetainedUnnamed = std::chrono::hours(24);

// What vouches for the contents, by key in SQLite's order: the largest
// size that the file events naming each recorded for it, or the baseline
// row naming it. A size that is not a count vouches for nothing. A size is
// read (from the event's details) only for a content recorded as larger
// than the stored text of an empty file may be: only they need one.
constexpr std::string_view kVouchedSql =
    "SELECT key, max(CASE WHEN typeof(size) = 'integer' AND size >= 0 THEN size END) FROM ("
    "SELECT key, CASE WHEN key IN (SELECT sha256 FROM blobs WHERE typeof(size) != 'integer' OR size > ?1) "
    "AND json_valid(details) THEN json_extract(details, CASE side WHEN 0 THEN '$.size_before' ELSE '$.size_after' END) "
    "ELSE 0 END AS size FROM (SELECT CASE side WHEN 0 THEN before_sha ELSE after_sha END AS key, side, details "
    "FROM events CROSS JOIN (SELECT 0 AS side UNION ALL SELECT 1) WHERE category = 'file') WHERE key IS NOT NULL "
    "UNION ALL SELECT blob_sha, size FROM fim_files WHERE blob_sha IS NOT NULL) GROUP BY key ORDER BY key";
constexpr std::string_view kContentsSql = "SELECT sha256, size, created_at, data FROM blobs ORDER BY sha256";

// The content held more bytes than it may.
struct TooLarge {};

// Why a stored content is not the content of its key, or nothing when it
// is. The content is inflated piece by piece into the digest, no further
// than `bound` bytes, so a content of any size (or a forged stream that
// inflates without end) is checked in fixed memory and bounded time.
std::optional<std::string> content_fault(const sql::Statement& row, std::uint64_t bound, std::string_view allows,
                                         Sha256& digest) {
    constexpr int kKey = 0, kSize = 1, kData = 3;
    if (row.column_type(kData) != sql::ColumnType::Blob)
        return fmt::format("cannot be read (stored as {}, not as compressed bytes)",
                           sql::column_type_name(row.column_type(kData)));
    // The recorded length is the first bound: a content is not inflated
    // past it, nor past what vouches for it.
    const bool sized = row.column_type(kSize) == sql::ColumnType::Integer && row.int64(kSize) >= 0;
    if (sized && static_cast<std::uint64_t>(row.int64(kSize)) > bound)
        return fmt::format("is recorded as {} bytes, more than the {} {} allows", row.int64(kSize), bound, allows);
    if (sized) bound = static_cast<std::uint64_t>(row.int64(kSize));
    std::uint64_t inflated = 0;
    try {
        raw_inflate_pieces(row.blob_view(kData), [&](std::string_view piece) {
            inflated += piece.size();
            if (inflated > bound) throw TooLarge{};
            digest.update(piece);
        });
    } catch (const TooLarge&) {
        (void)digest.finish_hex();
        if (sized) return fmt::format("holds more than the {} bytes recorded for it", bound);
        return fmt::format("holds more than the {} bytes {} allows", bound, allows);
    } catch (const Error& e) {
        (void)digest.finish_hex();
        return fmt::format("cannot be read ({})", e.what());
    }
    const Sha256Hex found = digest.finish_hex();
    if (row.column_type(kKey) != sql::ColumnType::Text ||
        row.text_view(kKey) != std::string_view(found.data(), found.size()))
        return std::string("does not match its hash (it was changed after it was stored)");
    if (sized && inflated != bound) return fmt::format("holds {} bytes, not the {} recorded for it", inflated, bound);
    return std::nullopt;
}

// A key as people see it.
std::string shown_key(const sql::Statement& row, int col) {
    if (row.column_type(col) == sql::ColumnType::Text) return escape_for_display(row.text_view(col));
    return fmt::format("of kind {}", sql::column_type_name(row.column_type(col)));
}

struct Damaged {
    std::string shown;   // the key, for a content no event names
    std::string reason;  // what is wrong with it
    bool named = false;  // a file event names it
};

struct EventProblem {
    std::int64_t id;
    std::string text;
};

// The keys and what vouches for them, walked beside the contents in the
// same order.
class Vouchers {
public:
    explicit Vouchers(sql::Db& conn) : st_(conn.prepare(kVouchedSql)) {
        st_.bind_int64(1, static_cast<std::int64_t>(largest_stored_text(0)));
        advance();
    }

    // What vouches for the content `key`: the size recorded for it (none
    // when nothing names it; 0 when it is named with no size).
    std::optional<std::uint64_t> for_key(const StoredValue& key) {
        while (more_ && compare_stored(key_, key) < 0) {
            if (!matched_last_) named_but_missing_ = true;
            advance();
        }
        if (!more_ || !(key_ == key)) return std::nullopt;
        matched_last_ = true;
        return size_;
    }

    // After the last content: whether a key named no stored content.
    bool named_but_missing() {
        if (more_ && !matched_last_) named_but_missing_ = true;
        while (more_) {
            advance();
            if (more_) named_but_missing_ = true;
        }
        return named_but_missing_;
    }

private:
    void advance() {
        matched_last_ = false;
        more_ = st_.step();
        if (!more_) return;
        key_.read(st_.handle(), 0);
        size_ = st_.column_type(1) == sql::ColumnType::Integer ? static_cast<std::uint64_t>(st_.int64(1)) : 0;
    }

    sql::Statement st_;
    bool more_ = false;
    bool matched_last_ = false;
    bool named_but_missing_ = false;
    StoredValue key_;
    std::uint64_t size_ = 0;
};

}  // namespace

std::uint64_t largest_stored_text(std::uint64_t file_size) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    if (file_size > (most - kLinkTextBytes) / kRedactionGrowth) return most;
    return file_size * kRedactionGrowth + kLinkTextBytes;
}

Findings check_stored_contents(sql::Db& conn, const ContentLimits& limits) {
    const std::shared_ptr<const Clock> clock = limits.clock ? limits.clock : system_clock();
    const std::string retained_since = storage_timestamp(clock->now_utc() - kRetainedUnnamed);

    std::vector<Damaged> damaged;
    std::unordered_map<std::string, std::size_t> damaged_by_key;
    bool missing = false;
    {
        Sha256 digest;
        Vouchers vouchers(conn);
        StoredValue key;
        sql::Statement row = conn.prepare(kContentsSql);
        while (row.step()) {
            key.read(row.handle(), 0);
            const std::optional<std::uint64_t> vouched = vouchers.for_key(key);
            std::optional<std::string> fault;
            if (vouched) {
                fault = content_fault(row, largest_stored_text(*vouched), "the recorded size of its file", digest);
            } else if (row.column_type(2) == sql::ColumnType::Text && row.text_view(2) < retained_since) {
                fault = "is named by no file event and no baseline row, and retention would have removed it";
            } else {
                fault = content_fault(row, largest_stored_text(limits.kept_text_bytes),
                                      "the largest text the file-integrity monitor keeps", digest);
            }
            if (!fault) continue;
            if (key.type == sql::ColumnType::Text) damaged_by_key.emplace(key.bytes, damaged.size());
            damaged.push_back(Damaged{shown_key(row, 0), std::move(*fault)});
        }
        missing = vouchers.named_but_missing();
    }

    // The file events that name a content (few beside all events: the
    // category index finds them), with whether each named content exists.
    std::vector<EventProblem> event_problems;
    if (missing || !damaged.empty()) {
        sql::Statement row = conn.prepare(
            "SELECT id, before_sha, after_sha, "
            "before_sha IS NOT NULL AND NOT EXISTS (SELECT 1 FROM blobs WHERE sha256 = events.before_sha), "
            "after_sha IS NOT NULL AND NOT EXISTS (SELECT 1 FROM blobs WHERE sha256 = events.after_sha) "
            "FROM events WHERE category = 'file' AND (before_sha IS NOT NULL OR after_sha IS NOT NULL)");
        while (row.step()) {
            const std::int64_t id = row.int64(0);
            for (const auto& [key_col, missing_col, side] :
                 {std::tuple{1, 3, "before"}, std::tuple{2, 4, "after"}}) {
                std::string_view reason;
                if (row.int64(missing_col) != 0) {
                    reason = kMissing;
                } else if (row.column_type(key_col) == sql::ColumnType::Text) {
                    const auto found = damaged_by_key.find(std::string(row.text_view(key_col)));
                    if (found == damaged_by_key.end()) continue;
                    damaged[found->second].named = true;
                    reason = damaged[found->second].reason;
                } else {
                    continue;
                }
                event_problems.push_back(
                    EventProblem{id, fmt::format("event {}: the content stored {} the change {}", id, side, reason)});
            }
        }
    }

    std::stable_sort(event_problems.begin(), event_problems.end(),
                     [](const EventProblem& a, const EventProblem& b) { return a.id < b.id; });
    Findings problems;
    for (EventProblem& p : event_problems) problems.add(std::move(p.text));
    for (const Damaged& d : damaged)
        if (!d.named) problems.add(fmt::format("stored content {} {}", d.shown, d.reason));
    return problems;
}

std::vector<std::string> find_content_damage(sql::Db& conn, const ContentLimits& limits) {
    // The contents and the events that name them come from one snapshot: a
    // content is stored before the event that names it, and retention
    // removes both together.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    const Findings found = check_stored_contents(conn, limits);
    snapshot.commit();
    std::vector<std::string> out = found.kept();
    return out;
}

}  // namespace tw
