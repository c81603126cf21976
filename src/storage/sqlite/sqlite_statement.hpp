// One prepared SQLite statement: binding, stepping and strict typed reads.
//
// Parameters are numbered from 1 (as in SQL), result columns from 0 (as in
// SQLite's API). Texts are bound with explicit lengths, so an empty text
// stays '' (never NULL) and NUL bytes survive. The getters are strict about
// SQL types: SQLite would otherwise convert silently, and readers of the
// audit trail must notice a value of the wrong kind.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace tw::sql {

enum class ColumnType { Integer, Float, Text, Blob, Null };

std::string_view column_type_name(ColumnType t);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // ---- binding (index from 1) ----
    void bind_null(int index);
    void bind_int64(int index, std::int64_t value);
    void bind_double(int index, double value);
    void bind_text(int index, std::string_view value);
    // Binds the bytes as a BLOB (an empty one stays a zero-length BLOB).
    void bind_blob(int index, std::string_view bytes);
    // `bind_blob` without a copy: the bytes must stay as they are until the
    // statement is reset (a cached statement's guard resets it).
    void bind_blob_in_place(int index, std::string_view bytes);

    template <std::integral T>
    void bind(int index, T value) {
        bind_int64(index, static_cast<std::int64_t>(value));
    }
    void bind(int index, double value) { bind_double(index, value); }
    void bind(int index, std::string_view value) { bind_text(index, value); }
    void bind(int index, const std::string& value) { bind_text(index, value); }
    void bind(int index, const char* value) { bind_text(index, value); }
    void bind(int index, std::nullopt_t) { bind_null(index); }
    template <class T>
    void bind(int index, const std::optional<T>& value) {
        if (value)
            bind(index, *value);
        else
            bind_null(index);
    }

    // Binds the arguments to the parameters 1, 2, ... in order.
    template <class... A>
    Statement& bind_all(const A&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // ---- running ----
    // One step: true when a row is ready, false when the statement is done.
    // A failure throws SqliteError (see its `transaction_lost`).
    bool step();
    // Steps until the statement is done, ignoring any rows.
    void run();
    // Ends the current run and clears the bindings, so the statement holds
    // no read transaction open and can be used again.
    void reset() noexcept;

    // ---- reading the current row (column index from 0) ----
    int column_count() const;
    std::string_view column_name(int col) const;
    ColumnType column_type(int col) const;
    bool is_null(int col) const { return column_type(col) == ColumnType::Null; }

    std::int64_t int64(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;
    // A REAL, or an INTEGER read as a double.
    double real(int col) const;
    std::optional<double> opt_real(int col) const;
    std::string text(int col) const { return std::string(text_view(col)); }
    std::optional<std::string> opt_text(int col) const;
    // Valid until the next step or reset.
    std::string_view text_view(int col) const;
    // A TEXT, or nothing for NULL; valid until the next step or reset.
    std::optional<std::string_view> opt_text_view(int col) const;
    std::string blob(int col) const { return std::string(blob_view(col)); }
    std::optional<std::string> opt_blob(int col) const;
    std::string_view blob_view(int col) const;

    // Typed read by the wanted C++ type: std::int64_t, double, std::string,
    // bool (an INTEGER) or std::optional of one of them (NULL allowed).
    template <class T>
    T get(int col) const {
        if constexpr (is_optional<T>::value) {
            if (is_null(col)) return std::nullopt;
            return get<typename T::value_type>(col);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return text(col);
        } else if constexpr (std::is_same_v<T, bool>) {
            return int64(col) != 0;
        } else if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(real(col));
        } else {
            static_assert(std::is_integral_v<T>, "unsupported column type");
            return static_cast<T>(int64(col));
        }
    }

    std::string_view sql() const;
    sqlite3_stmt* handle() const { return stmt_; }

private:
    // Throws the column-type error unless the column has the wanted type.
    void expect_type(int col, ColumnType wanted) const;
    [[noreturn]] void throw_type_error(int col, ColumnType actual) const;
    // The bytes of a column value known to be TEXT.
    std::string_view text_of(int col, sqlite3_value* value) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

}  // namespace tw::sql
