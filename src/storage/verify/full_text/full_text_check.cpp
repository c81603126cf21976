#include "storage/verify/full_text/full_text_check.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "storage/verify/id_ranges.hpp"
#include "storage/verify/store_schema.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

constexpr std::string_view kDeclarationSql = "SELECT sql FROM sqlite_schema WHERE name = 'events_fts'";

// The version of the index's stored form that the full-text module of this
// SQLite writes and reads, and that the check reads.
constexpr int kFormatVersion = 4;

// Rows of texts a part reads at least.
constexpr std::int64_t kRowsPerPart = 20'000;

// The index's declaration as this program writes it: the texts it indexes,
// in which order, and the tokenizer that splits them. An index declared
// otherwise (another tokenizer splits the words searched for otherwise)
// answers searches otherwise than the index the check reads.
const std::string& declared_index() {
    static const std::string declaration = [] {
        sql::Db db = made_schema();
        return db.query_one<std::string>(kDeclarationSql).value_or("");
    }();
    return declaration;
}

void require_declared_index(sql::Db& conn) {
    if (conn.query_one<std::optional<std::string>>(kDeclarationSql).value_or(std::nullopt) != declared_index())
        throw FullTextIndexCorrupt();
}

// As the module itself, the check reads no other version of the stored
// form. The index is made by this program, which always records the
// version: a missing record of it is damage.
void require_known_format(sql::Db& conn) {
    sql::Statement st = conn.prepare("SELECT v FROM events_fts_config WHERE k = 'version'");
    if (!st.step()) throw FullTextIndexCorrupt();
    const int version = sqlite3_column_int(st.handle(), 0);
    if (version != kFormatVersion)
        throw Error(fmt::format("the full-text index is stored in format version {}; this program reads version {}",
                                version, kFormatVersion));
}

std::string damage(std::string_view reason) {
    return escape_for_display(fmt::format("the full-text index fails its integrity check ({})", reason));
}

// The damage a failure stands for, or nothing when it is no damage.
std::optional<std::string> damage_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const FullTextIndexCorrupt& e) {
        // Worded as SQLite words damage to the index, after the segment
        // where it lies.
        if (e.segment()) return damage(fmt::format("segment {}: {}", *e.segment(), sqlite3_errstr(SQLITE_CORRUPT)));
        return damage(sqlite3_errstr(SQLITE_CORRUPT));
    } catch (...) {
        const auto sqlite = sql::find_sqlite_error(std::current_exception());
        if (sqlite && sqlite->is_damage()) return damage(sqlite->what());
    }
    return std::nullopt;
}

// The lowest and highest id of the events and of the index's size rows.
std::pair<std::int64_t, std::int64_t> id_range(sql::Db& conn) {
    sql::Statement st = conn.prepare(
        "SELECT min(a), max(b) FROM (SELECT min(id) AS a, max(id) AS b FROM events "
        "UNION ALL SELECT min(id), max(id) FROM events_fts_docsize)");
    if (!st.step() || st.is_null(0)) return {0, 0};
    return {st.int64(0), st.int64(1)};
}

}  // namespace

FullTextCheck::FullTextCheck(sql::Db& conn, std::size_t text_parts)
    : key_(random_hash_key()), index_entries_(key_) {
    try {
        require_declared_index(conn);
        require_known_format(conn);
    } catch (...) {
        declaration_failure_ = std::current_exception();
        return;
    }
    if (text_parts == 0) return;
    // Parts of equal spans of ids; the first and the last reach to the
    // ends, so every row is read by one of them.
    const auto [first, last] = id_range(conn);
    for (const IdRange& r : id_ranges(first, last, kRowsPerPart, text_parts, true))
        parts_.push_back(TextPart{r.first, r.last, {}, {}});
}

std::vector<std::function<void(sql::Db&)>> FullTextCheck::pieces() {
    std::vector<std::function<void(sql::Db&)>> out;
    if (declaration_failure_) return out;
    out.push_back([this](sql::Db& conn) {
        try {
            StoredRecords records(conn, reading_);
            sum_full_text_index(records, FullTextIndexShape{kFullTextColumns, kFullTextMaxTermBytes}, index_entries_);
            totals_ = read_full_text_totals(records, kFullTextColumns);
        } catch (...) {
            index_failure_ = std::current_exception();
        }
    });
    for (TextPart& part : parts_)
        out.push_back([this, &part](sql::Db& conn) {
            try {
                part.texts = read_indexed_texts(conn, key_, part.first, part.last);
            } catch (...) {
                part.failure = std::current_exception();
            }
        });
    return out;
}

void FullTextCheck::add_texts(const IndexedTexts& texts) {
    const std::lock_guard lock(mutex_);
    elsewhere_.add(texts);
}

void FullTextCheck::texts_failed(std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    if (!elsewhere_failure_) elsewhere_failure_ = std::move(failure);
}

std::optional<std::string> FullTextCheck::finish() const {
    // The first failure in the order of reading: the declaration, the
    // index's records (which name the segment where damage lies), the
    // texts.
    std::vector<std::exception_ptr> failures = {declaration_failure_, index_failure_, elsewhere_failure_};
    for (const TextPart& part : parts_) failures.push_back(part.failure);
    for (const std::exception_ptr& failure : failures) {
        if (!failure) continue;
        if (auto found = damage_of(failure)) return found;
        std::rethrow_exception(failure);
    }
    IndexedTexts texts = elsewhere_;
    for (const TextPart& part : parts_) texts.add(part.texts);
    if (texts.entries != index_entries_.value() || texts.tokens != totals_.tokens || texts.size_rows != totals_.rows)
        return damage(sqlite3_errstr(SQLITE_CORRUPT));
    return std::nullopt;
}

std::optional<std::string> find_full_text_damage(sql::Db& conn, FullTextReading* reading) {
    // The index and the events from one snapshot: a batch the agent commits
    // meanwhile changes both, and is not seen.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    std::optional<std::string> found;
    try {
        FullTextCheck check(conn);
        for (auto& piece : check.pieces()) piece(conn);
        found = check.finish();
        if (reading) *reading = check.reading();
    } catch (...) {
        if (auto damage = damage_of(std::current_exception())) return damage;
        throw;
    }
    snapshot.commit();
    return found;
}

}  // namespace tw
