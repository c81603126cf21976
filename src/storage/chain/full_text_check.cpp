#include "storage/chain/full_text_check.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>

#include "storage/chain/full_text_index.hpp"
#include "storage/event_schema.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

// The index as the schema declares it: its columns in the index's order,
// over the events keyed by `id`, and the tokenizer that splits them.
constexpr std::string_view kIndexedTextsSql = "SELECT id, message, command_line, target FROM events ORDER BY id";
constexpr int kColumns = 3;
constexpr const char* kTokenizer = "trigram";
// The longest term the index holds: the byte naming the index, and a
// trigram of three characters, each written in at most four bytes.
constexpr std::size_t kMaxTermBytes = 1 + 3 * 4;
// The index's own tables. A row's stored token counts are read only when
// they are bytes of a length that can hold them, and a term table row's
// term only when it is bytes of a length the index can hold: anything
// else is damage, and is not read whole.
constexpr const char* kDataTable = "events_fts_data";
// (The length of a text is its characters, which SQLite counts by reading
// it: only a value's type is asked before it is known to be bytes.)
constexpr std::string_view kSizesSql =
    "SELECT id, CASE WHEN typeof(sz) = 'blob' THEN CASE WHEN length(sz) <= ? THEN sz END END "
    "FROM events_fts_docsize ORDER BY id";
constexpr std::string_view kTermRowsSql =
    "SELECT CASE WHEN typeof(segid) = 'integer' AND typeof(term) = 'blob' AND typeof(pgno) = 'integer' "
    "THEN length(term) <= ?2 ELSE 0 END, "
    "CASE WHEN typeof(term) = 'blob' THEN CASE WHEN length(term) <= ?2 THEN term END END, pgno "
    "FROM events_fts_idx WHERE segid = ?1 ORDER BY segid, term";
constexpr std::string_view kTermTableSegmentsSql = "SELECT DISTINCT segid FROM events_fts_idx";
constexpr std::string_view kDeclarationSql = "SELECT sql FROM sqlite_schema WHERE name = 'events_fts'";

// The main index's terms are stored behind this byte.
constexpr char kMainIndexByte = '0';

// The version of the index's stored form that the full-text module of this
// SQLite writes and reads, and that the check reads.
constexpr int kFormatVersion = 4;

// The index does not hold what the events' texts give.
[[noreturn]] void index_differs() { throw FullTextIndexCorrupt(); }

// The index's records in the store, read through one blob handle moved
// from record to record, as the full-text module reads them.
class StoredRecords final : public FullTextRecords {
public:
    StoredRecords(sql::Db& conn, FullTextReading& reading) : conn_(conn), reading_(reading) {}
    StoredRecords(const StoredRecords&) = delete;
    StoredRecords& operator=(const StoredRecords&) = delete;
    ~StoredRecords() override { close(); }

    std::optional<std::int64_t> size(std::int64_t id) override {
        if (!move_to(id)) return std::nullopt;
        return sqlite3_blob_bytes(blob_);
    }

    void read(std::int64_t id, std::int64_t offset, std::span<std::uint8_t> out) override {
        if (!move_to(id)) throw FullTextIndexCorrupt();
        ++reading_.record_reads;
        reading_.record_bytes += out.size();
        if (!out.empty() &&
            sqlite3_blob_read(blob_, out.data(), static_cast<int>(out.size()), static_cast<int>(offset)) != SQLITE_OK)
            fail();
    }

    std::unique_ptr<TermRows> term_rows(std::int64_t segment, std::size_t max_term_bytes) override {
        sql::Statement st = conn_.prepare(kTermRowsSql);
        st.bind_int64(1, segment);
        st.bind_int64(2, static_cast<std::int64_t>(max_term_bytes));
        return std::make_unique<StoredTermRows>(std::move(st));
    }

    void term_table_segments(const std::function<void(std::optional<std::int64_t>)>& visit) override {
        sql::Statement st = conn_.prepare(kTermTableSegmentsSql);
        while (st.step())
            visit(st.column_type(0) == sql::ColumnType::Integer ? std::optional(st.int64(0)) : std::nullopt);
    }

private:
    class StoredTermRows final : public TermRows {
    public:
        explicit StoredTermRows(sql::Statement st) : st_(std::move(st)) {}

        bool next(TermRow& row) override {
            if (!st_.step()) return false;
            row.as_written = st_.column_type(0) == sql::ColumnType::Integer && st_.int64(0) != 0;
            if (row.as_written) {
                row.term = st_.blob(1);
                row.page_and_flag = st_.int64(2);
            }
            return true;
        }

    private:
        sql::Statement st_;
    };

    // Moves the blob handle to record `id`; false when there is no such
    // record, or it holds neither bytes nor text.
    bool move_to(std::int64_t id) {
        if (blob_ && id == current_) return true;
        int rc = SQLITE_OK;
        if (blob_) {
            rc = sqlite3_blob_reopen(blob_, id);
            if (rc != SQLITE_OK) close();
        }
        if (!blob_) rc = sqlite3_blob_open(conn_.handle(), "main", kDataTable, "block", id, 0, &blob_);
        if (rc == SQLITE_ERROR) {
            close();
            return false;
        }
        if (rc != SQLITE_OK) fail();
        current_ = id;
        return true;
    }

    void close() noexcept {
        if (blob_) sqlite3_blob_close(blob_);
        blob_ = nullptr;
    }

    [[noreturn]] void fail() {
        sql::SqliteError error = sql::last_error(conn_.handle(), false);
        close();
        throw error;
    }

    sql::Db& conn_;
    FullTextReading& reading_;
    sqlite3_blob* blob_ = nullptr;
    std::int64_t current_ = 0;
};

// The index's tokenizer, taken from SQLite's full-text module.
class Tokenizer {
public:
    using OnToken = int (*)(void* context, int flags, const char* token, int size, int start, int end);

    explicit Tokenizer(sql::Db& conn) {
        fts5_api* api = nullptr;
        {
            sql::Statement st = conn.prepare("SELECT fts5(?1)");
            sqlite3_bind_pointer(st.handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
            st.step();
        }
        if (!api) throw Error("SQLite's full-text module is not available");
        void* user_data = nullptr;
        if (api->xFindTokenizer(api, kTokenizer, &user_data, &module_) != SQLITE_OK ||
            module_.xCreate(user_data, nullptr, 0, &tokenizer_) != SQLITE_OK)
            throw Error(fmt::format("the full-text tokenizer {} is not available", kTokenizer));
    }
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer() {
        if (tokenizer_) module_.xDelete(tokenizer_);
    }

    void tokenize(std::string_view text, void* context, OnToken on_token) {
        if (text.empty()) return;
        if (module_.xTokenize(tokenizer_, context, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                              on_token) != SQLITE_OK)
            throw Error("splitting an event's text into full-text tokens failed");
    }

private:
    fts5_tokenizer module_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

// One column of one row being split: its tokens go into the sum at their
// positions, as the index holds them.
struct ColumnTokens {
    FullTextEntrySum* sum = nullptr;
    std::int64_t row = 0;
    int column = 0;
    int count = 0;  // positions so far
};

int add_token(void* context, int flags, const char* token, int size, int, int) {
    auto& c = *static_cast<ColumnTokens*>(context);
    size = std::min(size, kFullTextMaxTokenBytes);
    // A token the tokenizer puts at the position of the previous one.
    if ((flags & FTS5_TOKEN_COLOCATED) == 0 || c.count == 0) ++c.count;
    c.sum->add(c.row, c.column, c.count - 1,
               c.sum->term_hash(kMainIndexByte, std::string_view(token, static_cast<std::size_t>(size))));
    return SQLITE_OK;
}

std::string_view column_text(sqlite3_stmt* st, int col) {
    // As the full-text module reads values: anything but NULL as its text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

// What the events' indexed texts give: the sum of their entries, and the
// tokens per column; every row's stored token counts are checked on the
// way.
struct IndexedTexts {
    std::uint64_t entries = 0;
    std::vector<std::int64_t> tokens = std::vector<std::int64_t>(kColumns, 0);
    std::int64_t size_rows = 0;  // rows of the index's size table
};

IndexedTexts read_indexed_texts(sql::Db& conn, const FullTextEntrySum::Key& key) {
    Tokenizer tokenizer(conn);
    sql::Statement rows = conn.prepare(kIndexedTextsSql);
    sql::Statement sizes = conn.prepare(kSizesSql);
    sizes.bind_int64(1, kColumns * kFullTextSizesBytesPerColumn);
    sqlite3_stmt* r = rows.handle();
    sqlite3_stmt* s = sizes.handle();

    IndexedTexts out;
    FullTextEntrySum sum(key);
    ColumnTokens tokens;
    tokens.sum = &sum;
    std::array<int, kColumns> stored{};
    bool size_row = sizes.step();
    while (rows.step()) {
        const std::int64_t id = sqlite3_column_int64(r, 0);
        while (size_row && sqlite3_column_int64(s, 0) < id) {
            ++out.size_rows;
            size_row = sizes.step();
        }
        // Each indexed row has its token counts, one per column.
        if (!size_row || sqlite3_column_int64(s, 0) != id) index_differs();
        const auto* record = static_cast<const char*>(sqlite3_column_blob(s, 1));
        const auto record_size = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
        if (!read_full_text_sizes(record ? std::string_view(record, record_size) : std::string_view(), stored))
            index_differs();
        for (int col = 0; col < kColumns; ++col) {
            tokens.row = id;
            tokens.column = col;
            tokens.count = 0;
            tokenizer.tokenize(column_text(r, col + 1), &tokens, add_token);
            if (tokens.count != stored[static_cast<std::size_t>(col)]) index_differs();
            out.tokens[static_cast<std::size_t>(col)] += tokens.count;
        }
        ++out.size_rows;
        size_row = sizes.step();
    }
    for (; size_row; size_row = sizes.step()) ++out.size_rows;
    out.entries = sum.value();
    return out;
}

// The index's declaration as this program writes it: the texts it indexes,
// in which order, and the tokenizer that splits them. An index declared
// otherwise (another tokenizer splits the words searched for otherwise)
// answers searches otherwise than the index the check reads.
const std::string& declared_index() {
    static const std::string declaration = [] {
        sql::Db db = sql::Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec(kEventStoreSchema);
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

}  // namespace

std::optional<std::string> find_full_text_damage(sql::Db& conn, FullTextReading* reading) {
    FullTextReading ignored;
    // The index and the events from one snapshot: a batch the agent commits
    // meanwhile changes both, and is not seen.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    try {
        require_declared_index(conn);
        require_known_format(conn);
        const FullTextEntrySum::Key key = random_full_text_key();
        FullTextEntrySum index_entries(key);
        FullTextTotals totals;
        {
            StoredRecords records(conn, reading ? *reading : ignored);
            sum_full_text_index(records, FullTextIndexShape{kColumns, kMaxTermBytes}, index_entries);
            totals = read_full_text_totals(records, kColumns);
        }
        const IndexedTexts texts = read_indexed_texts(conn, key);
        if (texts.entries != index_entries.value() || texts.tokens != totals.tokens || texts.size_rows != totals.rows)
            index_differs();
    } catch (const FullTextIndexCorrupt& e) {
        // Worded as SQLite words damage to the index, after the segment
        // where it lies.
        if (e.segment()) return damage(fmt::format("segment {}: {}", *e.segment(), sqlite3_errstr(SQLITE_CORRUPT)));
        return damage(sqlite3_errstr(SQLITE_CORRUPT));
    } catch (...) {
        const auto sqlite = sql::find_sqlite_error(std::current_exception());
        if (sqlite && sqlite->is_damage()) return damage(sqlite->what());
        throw;
    }
    snapshot.commit();
    return std::nullopt;
}

}  // namespace tw
