#include "storage/chain/full_text_check.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>

#include "storage/chain/full_text_index.hpp"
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
// The index's own tables.
constexpr const char* kDataTable = "events_fts_data";
constexpr std::string_view kSizesSql = "SELECT id, sz FROM events_fts_docsize ORDER BY id";
constexpr std::string_view kTermPagesSql =
    "SELECT term, (pgno>>1), (pgno&1) FROM events_fts_idx WHERE segid = ? ORDER BY segid, term";

// The main index's terms are stored behind this byte.
constexpr char kMainIndexByte = '0';

// The version of the index's stored form that the full-text module of this
// SQLite writes and reads, and that the check reads.
constexpr int kFormatVersion = 4;

[[noreturn]] void index_differs() { throw FullTextIndexCorrupt("the full-text index does not match the events"); }

// The index's records in the store, read through one blob handle moved
// from record to record, as the full-text module reads them.
class StoredRecords final : public FullTextRecords {
public:
    explicit StoredRecords(sql::Db& conn) : conn_(conn), term_pages_(conn.prepare(kTermPagesSql)) {}
    StoredRecords(const StoredRecords&) = delete;
    StoredRecords& operator=(const StoredRecords&) = delete;
    ~StoredRecords() override { close(); }

    bool read(std::int64_t id, std::vector<std::uint8_t>& out) override {
        int rc = SQLITE_OK;
        if (blob_) {
            rc = sqlite3_blob_reopen(blob_, id);
            if (rc != SQLITE_OK) close();
        }
        if (!blob_) rc = sqlite3_blob_open(conn_.handle(), "main", kDataTable, "block", id, 0, &blob_);
        // No such record, or one that holds neither bytes nor text.
        if (rc == SQLITE_ERROR) {
            close();
            return false;
        }
        if (rc != SQLITE_OK) fail();
        const int size = sqlite3_blob_bytes(blob_);
        out.resize(static_cast<std::size_t>(size));
        if (size > 0 && sqlite3_blob_read(blob_, out.data(), size, 0) != SQLITE_OK) fail();
        return true;
    }

    std::vector<TermPage> term_pages(int segment) override {
        std::vector<TermPage> pages;
        term_pages_.bind_int64(1, segment);
        sqlite3_stmt* st = term_pages_.handle();
        while (term_pages_.step()) {
            const auto* term = static_cast<const char*>(sqlite3_column_blob(st, 0));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, 0));
            pages.push_back(TermPage{term ? std::string(term, size) : std::string(), sqlite3_column_int(st, 1),
                                     sqlite3_column_int(st, 2) != 0});
        }
        term_pages_.reset();
        return pages;
    }

private:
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
    sql::Statement term_pages_;
    sqlite3_blob* blob_ = nullptr;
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
               FullTextEntrySum::term_hash(kMainIndexByte, std::string_view(token, static_cast<std::size_t>(size))));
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

IndexedTexts read_indexed_texts(sql::Db& conn) {
    Tokenizer tokenizer(conn);
    sql::Statement rows = conn.prepare(kIndexedTextsSql);
    sql::Statement sizes = conn.prepare(kSizesSql);
    sqlite3_stmt* r = rows.handle();
    sqlite3_stmt* s = sizes.handle();

    IndexedTexts out;
    FullTextEntrySum sum;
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

// As the module itself, the check reads no other version of the stored form.
void require_known_format(sql::Db& conn) {
    sql::Statement st = conn.prepare("SELECT v FROM events_fts_config WHERE k = 'version'");
    const int version = st.step() ? sqlite3_column_int(st.handle(), 0) : 0;
    if (version != kFormatVersion)
        throw Error(fmt::format("the full-text index is stored in format version {}; this program reads version {}",
                                version, kFormatVersion));
}


std::string damage(std::string_view reason) {
    return escape_for_display(fmt::format("the full-text index fails its integrity check ({})", reason));
}

}  // namespace

std::optional<std::string> find_full_text_damage(sql::Db& conn) {
    // The index and the events from one snapshot: a batch the agent commits
    // meanwhile changes both, and is not seen.
    sql::Transaction snapshot(conn, sql::Transaction::Kind::Deferred);
    try {
        require_known_format(conn);
        std::uint64_t index_entries = 0;
        FullTextTotals totals;
        {
            StoredRecords records(conn);
            index_entries = sum_full_text_index(records);
            totals = read_full_text_totals(records, kColumns);
        }
        const IndexedTexts texts = read_indexed_texts(conn);
        if (texts.entries != index_entries || texts.tokens != totals.tokens || texts.size_rows != totals.rows)
            index_differs();
    } catch (const FullTextIndexCorrupt&) {
        // Worded as SQLite words damage to the index.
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
