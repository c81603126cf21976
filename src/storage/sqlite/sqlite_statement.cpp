/*
 * Wraps one prepared statement: binds go straight to SQLite and turn a failing result code into a
 * SqliteError, step drives execution, and the readers check each column's SQL type before fetching
 * it. The object owns its sqlite3_stmt and finalizes it on destruction or move-assignment, while
 * db_ only serves to read error state and autocommit mode. Views from the readers point into
 * SQLite's row buffer.
 */
#include "storage/sqlite/sqlite_statement.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "storage/sqlite/sqlite_error.hpp"

namespace tw::sql {

namespace {

// SQLite reads a null text pointer as SQL NULL, so empty values get a
// pointer to a static empty string.
const char* non_null(std::string_view v) { return v.data() ? v.data() : ""; }

}  // namespace

// Names used in type errors; a REAL column is named "Real", and an enum value outside the list
// falls back to "Null".
std::string_view column_type_name(ColumnType t) {
    switch (t) {
        case ColumnType::Integer:
            return "Integer";
        case ColumnType::Float:
            return "Real";
        case ColumnType::Text:
            return "Text";
        case ColumnType::Blob:
            return "Blob";
        case ColumnType::Null:
            return "Null";
    }
    return "Null";
}

// The source keeps its db_ but loses its statement, so its destructor finalizes a null pointer,
// which SQLite ignores.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalized before taking over the other's; the self-check
        // keeps it from finalizing the very statement it would take.
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {

void check_bind(sqlite3* db, int rc) {
    // Binding runs nothing, so it can never cost a transaction: hence false.
    if (rc != SQLITE_OK) throw last_error(db, false);
}

}  // namespace

void Statement::bind_null(int index) { check_bind(db_, sqlite3_bind_null(stmt_, index)); }

void Statement::bind_int64(int index, std::int64_t value) {
    check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
}

void Statement::bind_double(int index, double value) {
    check_bind(db_, sqlite3_bind_double(stmt_, index, value));
}

void Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT has SQLite copy the text before the call returns, so the caller's buffer
    // need not outlive it.
    check_bind(db_, sqlite3_bind_text64(stmt_, index, non_null(value), value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

namespace {

void bind_blob_bytes(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view bytes,
                     sqlite3_destructor_type keep) {
    // An empty view may carry a null data pointer, which SQLite would bind as NULL; a zero-length
    // zeroblob stays a BLOB and needs no buffer at all.
    if (bytes.empty()) {
        check_bind(db, sqlite3_bind_zeroblob(stmt, index, 0));
        return;
    }
    check_bind(db, sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), keep));
}

}  // namespace

void Statement::bind_blob(int index, std::string_view bytes) {
    bind_blob_bytes(db_, stmt_, index, bytes, SQLITE_TRANSIENT);
}

void Statement::bind_blob_in_place(int index, std::string_view bytes) {
    // SQLITE_STATIC tells SQLite to read the caller's bytes where they lie, without copying them.
    bind_blob_bytes(db_, stmt_, index, bytes, SQLITE_STATIC);
}

bool Statement::step() {
    // Read before stepping: after a failure SQLite may already be back in autocommit, and
    // last_error compares the two states to set transaction_lost.
    const bool was_in_transaction = sqlite3_get_autocommit(db_) == 0;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other code, busy included, is thrown; the statement is not reset here.
    throw last_error(db_, was_in_transaction);
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() noexcept {
    // Reset alone keeps the bound values; clearing them as well means a reused statement binds
    // NULL for any parameter the next caller leaves unbound.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return name ? std::string_view(name) : std::string_view();
}

namespace {

ColumnType column_type_of(int sqlite_type) {
    // SQLITE_NULL and any code not listed both map to Null.
    switch (sqlite_type) {
        case SQLITE_INTEGER:
            return ColumnType::Integer;
        case SQLITE_FLOAT:
            return ColumnType::Float;
        case SQLITE_TEXT:
            return ColumnType::Text;
        case SQLITE_BLOB:
            return ColumnType::Blob;
        default:
            return ColumnType::Null;
    }
}

}  // namespace

ColumnType Statement::column_type(int col) const { return column_type_of(sqlite3_column_type(stmt_, col)); }

void Statement::expect_type(int col, ColumnType wanted) const {
    const ColumnType actual = column_type(col);
    if (actual != wanted) throw_type_error(col, actual);
}

void Statement::throw_type_error(int col, ColumnType actual) const {
    throw Error(fmt::format("invalid column type {} at index {}, name {}", column_type_name(actual),
                            col, column_name(col)));
}

std::int64_t Statement::int64(int col) const {
    expect_type(col, ColumnType::Integer);
    return sqlite3_column_int64(stmt_, col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) const { return get<std::optional<std::int64_t>>(col); }

double Statement::real(int col) const {
    // An INTEGER 3 reads as 3.0; a TEXT such as '3.5' fails the Float check and throws instead of
    // being converted.
    if (column_type(col) != ColumnType::Integer) expect_type(col, ColumnType::Float);
    return sqlite3_column_double(stmt_, col);
}

std::optional<double> Statement::opt_real(int col) const { return get<std::optional<double>>(col); }

// Text reads take the column's value once and read its type, bytes and
// length from it: a verification reads every column of every row.
std::string_view Statement::text_view(int col) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, col);
    const ColumnType type = column_type_of(sqlite3_value_type(value));
    if (type != ColumnType::Text) throw_type_error(col, type);
    return text_of(col, value);
}

std::optional<std::string_view> Statement::opt_text_view(int col) const {
    sqlite3_value* value = sqlite3_column_value(stmt_, col);
    const ColumnType type = column_type_of(sqlite3_value_type(value));
    if (type == ColumnType::Null) return std::nullopt;
    if (type != ColumnType::Text) throw_type_error(col, type);
    return text_of(col, value);
}

std::string_view Statement::text_of(int col, sqlite3_value* value) const {
    // The length is read after the text pointer, since sqlite3_value_bytes counts the bytes of the
    // form the text call produced.
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    int size = sqlite3_value_bytes(value);
    if (!data) {
        // A read through the value does not record its error on the
        // connection: read again through the statement, which does.
        data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        size = sqlite3_column_bytes(stmt_, col);
    }
    if (!data) {
        // Only an out-of-memory condition gives a null pointer for a TEXT.
        if (sqlite3_errcode(db_) == SQLITE_NOMEM) throw last_error(db_, false);
        // With no out-of-memory error recorded, a null pointer is read as an empty text.
        return {};
    }
    return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::opt_text(int col) const { return get<std::optional<std::string>>(col); }

std::string_view Statement::blob_view(int col) const {
    expect_type(col, ColumnType::Blob);
    const void* data = sqlite3_column_blob(stmt_, col);
    const int size = sqlite3_column_bytes(stmt_, col);
    // A zero-length BLOB comes back as a null pointer.
    if (!data || size <= 0) return {};
    return std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::opt_blob(int col) const {
    // blob checks the type again, so a TEXT or INTEGER here throws; a BLOB is copied into the
    // string.
    if (is_null(col)) return std::nullopt;
    return blob(col);
}

std::string_view Statement::sql() const {
    // The SQL text the statement was prepared from, or an empty view when SQLite returns none.
    const char* text = sqlite3_sql(stmt_);
    return text ? std::string_view(text) : std::string_view();
}

}  // namespace tw::sql
