// An owned SQLite connection with a per-connection statement cache.
//
// Statements that run again and again (inserts, state reads) are prepared
// once with `cached` and handed out behind a guard that resets them after
// each use: a cached statement left mid-run would keep its read
// transaction, and on a long-lived reader that stops WAL checkpoints.
//
//     auto st = db.cached("SELECT value FROM state WHERE key = ?");
//     st->bind_all(key);
//     if (st->step()) return st->text(0);
//
// The short forms `run` and `query_one` do the same in one call.
// A connection is used by one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "storage/sqlite/sqlite_statement.hpp"

struct sqlite3;

namespace tw::sql {

// A cached statement lent out until the guard goes; the guard then resets
// it and clears its bindings.
class CachedStatement {
public:
    explicit CachedStatement(Statement& st) noexcept : st_(&st) {}
    CachedStatement(CachedStatement&& other) noexcept : st_(other.st_) { other.st_ = nullptr; }
    CachedStatement& operator=(CachedStatement&&) = delete;
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    ~CachedStatement() {
        if (st_) st_->reset();
    }

    Statement* operator->() const noexcept { return st_; }
    Statement& operator*() const noexcept { return *st_; }

private:
    Statement* st_;
};

class Db {
public:
    // Opens with sqlite3_open_v2 and the given SQLITE_OPEN_* flags. A path
    // holding a NUL byte is refused before SQLite sees it. The path is a
    // file's path, never a URI: one that begins with "file:" names a file
    // of that name relative to the working directory, as it would for any
    // other program (this SQLite reads such names as URIs by default).
    static Db open(const std::string& path, int flags);

    // The same, with SQLite options that only a URI file name can set
    // (`options` such as "immutable=1", several joined by '&'). The URI is
    // built here with every byte of the path percent-encoded, so the path
    // stays the file's path whatever characters it holds.
    static Db open_with_options(const std::string& path, int flags, std::string_view options);

    Db(Db&& other) noexcept;
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    sqlite3* handle() const noexcept { return db_; }

    void set_busy_timeout(std::chrono::milliseconds timeout);

    // Runs one or more statements that return nothing of interest
    // (schema batches, BEGIN, COMMIT, pragmas).
    void exec(std::string_view sql);

    // A new statement owned by the caller.
    Statement prepare(std::string_view sql);

    // The connection's statement for this SQL text, prepared on first use.
    CachedStatement cached(std::string_view sql);

    // Runs a cached statement with the arguments bound in order; returns
    // the number of rows it changed.
    template <class... A>
    std::int64_t run(std::string_view sql, const A&... args) {
        auto st = cached(sql);
        st->bind_all(args...);
        st->run();
        return changes();
    }

    // The first column of the first row as T (see Statement::get), or
    // nothing when there is no row.
    template <class T, class... A>
    std::optional<T> query_one(std::string_view sql, const A&... args) {
        auto st = cached(sql);
        st->bind_all(args...);
        if (!st->step()) return std::nullopt;
        return st->get<T>(0);
    }

    std::int64_t last_insert_rowid() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    // A transaction is open (the connection is not in autocommit mode).
    // After a failed statement this tells whether SQLite rolled back the
    // whole transaction by itself.
    bool in_transaction() const;

private:
    explicit Db(sqlite3* db) noexcept : db_(db) {}
    // sqlite3_open_v2 of the name as given.
    static Db open_name(const std::string& name, int flags);
    void close() noexcept;

    struct SqlHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>, SqlHash, std::equal_to<>> cache_;
};

}  // namespace tw::sql
