#include "storage/chain/content_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/sha256.hpp"
#include "storage/raw_deflate.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

constexpr std::string_view kMissing = "is missing";

// Why a stored content does not hold the bytes of its key, or nothing when
// it does. The content is inflated piece by piece into the digest, so a
// content of any size (or a forged stream that inflates without end) is
// checked in fixed memory.
std::optional<std::string> content_fault(const sql::Statement& row, int key_col, int data_col, Sha256& digest) {
    if (row.column_type(data_col) != sql::ColumnType::Blob)
        return fmt::format("cannot be read (stored as {}, not as compressed bytes)",
                           sql::column_type_name(row.column_type(data_col)));
    try {
        raw_inflate_pieces(row.blob_view(data_col), [&](std::string_view piece) { digest.update(piece); });
    } catch (const Error& e) {
        (void)digest.finish_hex();
        return fmt::format("cannot be read ({})", e.what());
    }
    const Sha256Hex found = digest.finish_hex();
    if (row.column_type(key_col) == sql::ColumnType::Text &&
        row.text_view(key_col) == std::string_view(found.data(), found.size()))
        return std::nullopt;
    return std::string("does not match its hash (it was changed after it was stored)");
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

}  // namespace

std::vector<std::string> find_content_damage(sql::Db& conn) {
    // The contents and the events that name them come from one snapshot: a
    // content is stored before the event that names it, and retention
    // removes both together.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);

    std::vector<Damaged> damaged;
    std::unordered_map<std::string, std::size_t> damaged_by_key;
    {
        Sha256 digest;
        sql::Statement row = conn.prepare("SELECT sha256, data FROM blobs");
        while (row.step()) {
            std::optional<std::string> fault = content_fault(row, 0, 1, digest);
            if (!fault) continue;
            if (row.column_type(0) == sql::ColumnType::Text)
                damaged_by_key.emplace(std::string(row.text_view(0)), damaged.size());
            damaged.push_back(Damaged{shown_key(row, 0), std::move(*fault)});
        }
    }

    // The file events that name a content (few beside all events: the
    // category index finds them), with whether each named content exists.
    std::vector<EventProblem> event_problems;
    {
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
    snapshot.commit();

    std::stable_sort(event_problems.begin(), event_problems.end(),
                     [](const EventProblem& a, const EventProblem& b) { return a.id < b.id; });
    std::vector<std::string> problems;
    for (EventProblem& p : event_problems) problems.push_back(std::move(p.text));
    for (const Damaged& d : damaged)
        if (!d.named) problems.push_back(fmt::format("stored content {} {}", d.shown, d.reason));
    return problems;
}

}  // namespace tw
