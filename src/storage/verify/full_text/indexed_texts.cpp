#include "storage/verify/full_text/indexed_texts.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "storage/verify/full_text/entry_sum.hpp"
#include "storage/verify/full_text/full_text_index.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

constexpr int kColumns = kFullTextColumns;
constexpr const char* kTokenizer = "trigram";
constexpr std::string_view kIndexedTextsSql =
    "SELECT id, message, command_line, target FROM events WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
// A row's stored token counts are read only when they are bytes of a
// length that can hold them: anything else is damage, and is not read
// whole.
constexpr std::string_view kSizesSql =
    "SELECT id, CASE WHEN typeof(sz) = 'blob' THEN CASE WHEN length(sz) <= ?1 THEN sz END END "
    "FROM events_fts_docsize WHERE id BETWEEN ?2 AND ?3 ORDER BY id";

// The main index's terms are stored behind this byte.
constexpr char kMainIndexByte = '0';

// The index does not hold what the events' texts give.
[[noreturn]] void index_differs() { throw FullTextIndexCorrupt(); }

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

// A text of ASCII characters only.
bool is_ascii(std::string_view text) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i) high |= static_cast<std::uint8_t>(text[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The tokens the trigram tokenizer gives an ASCII text, without calling
// it: every run of three characters, letters folded to lower case, one at
// each position, up to the first NUL (where the tokenizer stops).
template <class F>
void ascii_trigrams(std::string_view text, F&& token) {
    text = text.substr(0, text.find('\0'));
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        const char trigram[3] = {folded(text[i]), folded(text[i + 1]), folded(text[i + 2])};
        token(std::string_view(trigram, 3), static_cast<int>(i));
    }
}

// Whether `ascii_trigrams` gives what the tokenizer gives, for texts of
// every shape it meets (every ASCII character but NUL at each place of a
// trigram, letters of both cases, NULs, texts too short for a token): it
// is used only then.
bool ascii_trigrams_agree(Tokenizer& tokenizer) {
    using Tokens = std::vector<std::pair<std::string, int>>;
    std::vector<std::string> probes = {"", "a", "aB", "abc", "ABCdef", std::string("a\0bcd", 5),
                                       std::string("abc\0def", 7), "Hello, World! 1234 ~_`\x7f\t\n",
                                       "MiXeD CaSe tExT with  double  spaces"};
    std::string every;
    for (int c = 1; c < 0x80; ++c) every += static_cast<char>(c);
    probes.push_back(every);
    probes.emplace_back(every.rbegin(), every.rend());
    for (const std::string& probe : probes) {
        Tokens given, computed;
        struct Collect {
            Tokens* out;
            int count = 0;
        } collect{&given};
        tokenizer.tokenize(probe, &collect, [](void* context, int flags, const char* token, int size, int, int) {
            auto& c = *static_cast<Collect*>(context);
            if ((flags & FTS5_TOKEN_COLOCATED) == 0 || c.count == 0) ++c.count;
            c.out->emplace_back(std::string(token, static_cast<std::size_t>(size)), c.count - 1);
            return SQLITE_OK;
        });
        ascii_trigrams(probe, [&](std::string_view token, int position) { computed.emplace_back(token, position); });
        if (given != computed) return false;
    }
    return true;
}

std::string_view column_text(sqlite3_stmt* st, int col) {
    // As the full-text module reads values: anything but NULL as its text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

}  // namespace

struct IndexedTextsPart::Reading {
    Reading(sql::Db& conn, const HashKey& key, std::int64_t first, std::int64_t last)
        : tokenizer(conn), ascii_fast(ascii_trigrams_agree(tokenizer)), sizes(conn.prepare(kSizesSql)), sum(key) {
        sizes.bind_int64(1, kColumns * kFullTextSizesBytesPerColumn);
        sizes.bind_int64(2, first);
        sizes.bind_int64(3, last);
        tokens.sum = &sum;
        size_row = sizes.step();
    }

    Tokenizer tokenizer;
    bool ascii_fast;  // ASCII texts are split without the tokenizer
    sql::Statement sizes;
    bool size_row = false;
    FullTextEntrySum sum;
    ColumnTokens tokens;
};

IndexedTextsPart::IndexedTextsPart(sql::Db& conn, const HashKey& key, std::int64_t first, std::int64_t last)
    : reading_(std::make_unique<Reading>(conn, key, first, last)) {}

IndexedTextsPart::~IndexedTextsPart() = default;

void IndexedTextsPart::add_row(std::int64_t id, sqlite3_stmt* st, const std::array<int, kFullTextColumns>& columns) {
    Reading& r = *reading_;
    sqlite3_stmt* s = r.sizes.handle();
    while (r.size_row && sqlite3_column_int64(s, 0) < id) {
        ++texts_.size_rows;
        r.size_row = r.sizes.step();
    }
    // Each indexed row has its token counts, one per column.
    if (!r.size_row || sqlite3_column_int64(s, 0) != id) index_differs();
    std::array<int, kColumns> stored{};
    const auto* record = static_cast<const char*>(sqlite3_column_blob(s, 1));
    const auto record_size = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
    if (!read_full_text_sizes(record ? std::string_view(record, record_size) : std::string_view(), stored))
        index_differs();
    ColumnTokens& tokens = r.tokens;
    for (int col = 0; col < kColumns; ++col) {
        tokens.row = id;
        tokens.column = col;
        tokens.count = 0;
        const std::string_view text = column_text(st, columns[static_cast<std::size_t>(col)]);
        if (r.ascii_fast && is_ascii(text)) {
            ascii_trigrams(text, [&](std::string_view token, int position) {
                r.sum.add(id, col, position, r.sum.term_hash(kMainIndexByte, token));
            });
            const std::size_t end = std::min(text.find('\0'), text.size());
            tokens.count = end >= 3 ? static_cast<int>(end - 2) : 0;
        } else {
            r.tokenizer.tokenize(text, &tokens, add_token);
        }
        if (tokens.count != stored[static_cast<std::size_t>(col)]) index_differs();
        texts_.tokens[static_cast<std::size_t>(col)] += tokens.count;
    }
    ++texts_.size_rows;
    r.size_row = r.sizes.step();
}

IndexedTexts IndexedTextsPart::finish() {
    Reading& r = *reading_;
    for (; r.size_row; r.size_row = r.sizes.step()) ++texts_.size_rows;
    texts_.entries = r.sum.value();
    return texts_;
}

IndexedTexts read_indexed_texts(sql::Db& conn, const HashKey& key, std::int64_t first, std::int64_t last) {
    IndexedTextsPart part(conn, key, first, last);
    sql::Statement rows = conn.prepare(kIndexedTextsSql);
    rows.bind_int64(1, first);
    rows.bind_int64(2, last);
    while (rows.step()) part.add_row(rows.int64(0), rows.handle(), {1, 2, 3});
    return part.finish();
}

void IndexedTexts::add(const IndexedTexts& other) {
    entries += other.entries;
    for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] += other.tokens[i];
    size_rows += other.size_rows;
}

}  // namespace tw
