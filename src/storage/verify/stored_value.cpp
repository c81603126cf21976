/*
 * Reads one column of a statement's current row together with its SQLite storage type, and
 * compares such values in SQLite's own order: NULL, then numbers by value, then texts, then blobs,
 * the last two by raw bytes. Equality is stricter than that order: an integer 1 and a real 1.0
 * compare as 0 but are not ==, since `==` requires the same type. `shown_value` turns a value into
 * the short, quoted or hexadecimal form used in the findings.
 */
#include "storage/verify/stored_value.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>

#include "util/display_text.hpp"

namespace tw {

namespace {

// NULL, numbers, texts, blobs.
int type_class(sql::ColumnType type) {
    // Integers and reals share a class so that they are compared by numeric value, not by type.
    switch (type) {
        case sql::ColumnType::Null: return 0;
        case sql::ColumnType::Integer:
        case sql::ColumnType::Float: return 1;
        case sql::ColumnType::Text: return 2;
        case sql::ColumnType::Blob: return 3;
    }
    return 0;
}

int compare_bytes(std::string_view a, std::string_view b) {
    // The empty check keeps `memcmp` away from a possibly null data pointer; on an equal prefix,
    // the shorter sorts first: "ab" against "abc" gives 0 from memcmp, then -1 by size.
    const int c = a.empty() || b.empty() ? 0 : std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <class T>
int order(T a, T b) {
    // Uses only `<`, so a NaN against anything comes out as 0.
    return a < b ? -1 : b < a ? 1 : 0;
}

// An integer against a real number, as SQLite compares them.
int compare_integer_real(std::int64_t i, double r) {
    if (r != r) return 1;  // NaN is stored as NULL; here it sorts below any integer
    // Beyond the range of a 64-bit integer, the real lies above or below every integer, so no
    // conversion is needed (or well defined).
    if (r < -9223372036854775808.0) return 1;
    if (r >= 9223372036854775808.0) return -1;
    // Truncation toward zero, then the fraction decides a tie: i = 3 against r = 3.5 gives whole 3
    // and fraction 0.5, so -1; i = -3 against r = -3.5 gives fraction -0.5, so 1.
    const auto whole = static_cast<std::int64_t>(r);
    if (i != whole) return order(i, whole);
    return order(static_cast<double>(0), r - static_cast<double>(whole));
}

}  // namespace

// Only the field of the value's type is written; the others keep whatever they held, which `==`
// and `compare_stored` never look at.
void StoredValue::read(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_INTEGER:
            type = sql::ColumnType::Integer;
            integer = sqlite3_column_int64(st, col);
            return;
        case SQLITE_FLOAT:
            type = sql::ColumnType::Float;
            real = sqlite3_column_double(st, col);
            return;
        case SQLITE_TEXT: {
            type = sql::ColumnType::Text;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
            // The text is fetched before its byte count, so the count is that of the UTF-8 form; a
            // null pointer is read as an empty text.
            bytes.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
            return;
        }
        case SQLITE_BLOB: {
            type = sql::ColumnType::Blob;
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(st, col));
            // A zero-length blob can come back as a null pointer; it is read as no bytes.
            bytes.assign(blob ? blob : "", blob ? static_cast<std::size_t>(sqlite3_column_bytes(st, col)) : 0);
            return;
        }
        default:
            type = sql::ColumnType::Null;
            return;
    }
}

bool StoredValue::operator==(const StoredValue& other) const {
    if (type != other.type) return false;
    switch (type) {
        case sql::ColumnType::Integer: return integer == other.integer;
        // A bitwise compare: 0.0 and -0.0 differ here, and a NaN equals a NaN with the same bits.
        case sql::ColumnType::Float: return std::memcmp(&real, &other.real, sizeof real) == 0;
        case sql::ColumnType::Text:
        case sql::ColumnType::Blob: return bytes == other.bytes;
        case sql::ColumnType::Null: return true;
    }
    return true;
}

int compare_stored(const StoredValue& a, const StoredValue& b) {
    const int ca = type_class(a.type), cb = type_class(b.type);
    if (ca != cb) return order(ca, cb);
    switch (ca) {
        case 0: return 0;
        case 1:
            if (a.type == sql::ColumnType::Integer && b.type == sql::ColumnType::Integer)
                return order(a.integer, b.integer);
            if (a.type == sql::ColumnType::Float && b.type == sql::ColumnType::Float) return order(a.real, b.real);
            if (a.type == sql::ColumnType::Integer) return compare_integer_real(a.integer, b.real);
            // A real on the left is compared with the operands swapped and the sign flipped.
            return -compare_integer_real(b.integer, a.real);
        // Texts and blobs are in different classes, so a text never meets a blob here.
        default: return compare_bytes(a.bytes, b.bytes);
    }
}

std::string shown_value(const StoredValue& v) {
    // A long text or blob is shown by its start.
    constexpr std::size_t kShownBytes = 64;
    const std::string_view start = std::string_view(v.bytes).substr(0, kShownBytes);
    const std::string_view more = v.bytes.size() > kShownBytes ? "..." : "";
    switch (v.type) {
        case sql::ColumnType::Integer: return std::to_string(v.integer);
        case sql::ColumnType::Float: return fmt::format("{}", v.real);
        case sql::ColumnType::Text: return fmt::format("'{}'{}", escape_for_display(start), more);
        case sql::ColumnType::Blob: {
            std::string hex = "x'";
            // Each byte becomes two lowercase hex digits: bytes 0x01 0xff show as x'01ff', with
            // "..." after the closing quote when more than 64 bytes were stored.
            for (const char c : start) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
            return fmt::format("{}'{}", hex, more);
        }
        case sql::ColumnType::Null: return "NULL";
    }
    return "NULL";
}

}  // namespace tw
