#include "storage/sqlite/sqlite_connection.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <string_view>
#include <utility>

#include "storage/sqlite/sqlite_error.hpp"
#include "util/text.hpp"

namespace tw::sql {

namespace {

// SQLite reads a name that begins with "file:" as a URI (whose parameters
// may choose another file, a VFS or the shared cache) unless told not to;
// "./" in front keeps it the relative path it is.
std::string plain_file_name(const std::string& path) {
    return ascii_lower(std::string_view(path).substr(0, 5)) == "file:" ? "./" + path : path;
}

// "file:" and the path with every byte but the unreserved ones written
// %HH ('/', '\\', ':', '?', '#' and '%' among them), then "?" and the
// options.
std::string file_uri(std::string_view path, std::string_view options) {
    std::string uri = "file:";
    for (const char c : path) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            uri += c;
        else
            uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    uri += '?';
    uri += options;
    return uri;
}

}  // namespace

Db Db::open_name(const std::string& name, int flags) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite hands out a handle even on failure; it carries the message.
        if (!handle) throw SqliteError(sqlite3_errstr(rc), rc);
        SqliteError error = last_error(handle, false);
        sqlite3_close_v2(handle);
        throw error;
    }
    sqlite3_extended_result_codes(handle, 1);
    return Db(handle);
}

Db Db::open(const std::string& path, int flags) {
    if (path.find('\0') != std::string::npos) throw Error("the path holds a NUL byte");
    return open_name(plain_file_name(path), flags & ~SQLITE_OPEN_URI);
}

Db Db::open_with_options(const std::string& path, int flags, std::string_view options) {
    if (path.find('\0') != std::string::npos) throw Error("the path holds a NUL byte");
    return open_name(file_uri(path, options), flags | SQLITE_OPEN_URI);
}

Db::Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Db::~Db() { close(); }

void Db::close() noexcept {
    // Cached statements are finalized before the connection; close_v2 lets
    // any statement a caller still holds finish the close later.
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Db::set_busy_timeout(std::chrono::milliseconds timeout) {
    sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

void Db::exec(std::string_view sql) {
    const std::string text(sql);
    const bool was_in_transaction = in_transaction();
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    SqliteError error = last_error(db_, was_in_transaction);
    if (message) {
        error = SqliteError(message, error.extended_code(), error.transaction_lost());
        sqlite3_free(message);
    }
    throw error;
}

namespace {

sqlite3_stmt* prepare_raw(sqlite3* db, std::string_view sql, unsigned flags) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
    if (rc != SQLITE_OK) throw last_error(db, false);
    if (!stmt) throw Error("the SQL text holds no statement");
    const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
        sqlite3_finalize(stmt);
        throw Error("the SQL text holds more than one statement");
    }
    return stmt;
}

}  // namespace

Statement Db::prepare(std::string_view sql) { return Statement(db_, prepare_raw(db_, sql, 0)); }

CachedStatement Db::cached(std::string_view sql) {
    auto found = cache_.find(sql);
    if (found == cache_.end()) {
        auto st = std::make_unique<Statement>(db_, prepare_raw(db_, sql, SQLITE_PREPARE_PERSISTENT));
        found = cache_.emplace(std::string(sql), std::move(st)).first;
    }
    return CachedStatement(*found->second);
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace tw::sql
