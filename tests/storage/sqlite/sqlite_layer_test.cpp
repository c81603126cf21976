/*
 * Tests the SQLite wrapper: Db with its prepare, cached, exec, run and query_one calls, the
 * statement getters, Transaction, and SqliteError, which carries a failing call's code and
 * message. Most cases run on an in-memory database holding one untyped table, t(a, b), while the
 * open tests use real files. They pin down how values bind and read back, that cached statements
 * come back reset, when a failed statement loses the transaction, and that open keeps a path
 * intact when options are added.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/path_text.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "storage/sqlite/sqlite_transaction.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw::sql {
namespace {

class SqliteLayerTest : public ::testing::Test {
protected:
    // Each test gets a fresh in-memory database, and t has no declared column types, so each value
    // keeps the SQL type it was bound with.
    SqliteLayerTest() : db_(Db::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        db_.exec("CREATE TABLE t(a, b)");
    }
    // A count query always returns one row, so dereferencing the optional holds.
    std::int64_t count() { return *db_.query_one<std::int64_t>("SELECT count(*) FROM t"); }

    Db db_;
};

TEST_F(SqliteLayerTest, EmptyTextsAndBlobsStayEmptyNotNull) {
    // A default string_view has a null data pointer, yet both arguments still bind as empty text,
    // not NULL.
    db_.run("INSERT INTO t VALUES (?, ?)", std::string_view{}, std::string());
    auto st = db_.cached("INSERT INTO t VALUES (?, ?)");
    // An empty blob stays a zero-length blob.
    st->bind_blob(1, std::string_view{});
    st->bind_null(2);
    st->run();

    auto rows = db_.prepare("SELECT typeof(a), typeof(b), length(a) FROM t ORDER BY rowid");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "text");
    EXPECT_EQ(rows.text(1), "text");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), "blob");
    EXPECT_EQ(rows.text(1), "null");
    // length() of the empty blob is 0.
    EXPECT_EQ(rows.int64(2), 0);
    EXPECT_FALSE(rows.step());
}

TEST_F(SqliteLayerTest, TextsAndBlobsKeepEmbeddedNulBytes) {
    const std::string text("a\0b", 3);
    auto st = db_.cached("INSERT INTO t VALUES (?, ?)");
    // Both binds carry the explicit size, so the NUL in the middle does not cut the value short.
    st->bind_text(1, text);
    st->bind_blob(2, text);
    st->run();
    auto rows = db_.prepare("SELECT a, b FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.text(0), text);
    EXPECT_EQ(rows.blob(1), text);
}

TEST_F(SqliteLayerTest, GettersAreStrictAboutSqlTypes) {
    db_.run("INSERT INTO t VALUES (?, ?)", 7, std::nullopt);
    auto rows = db_.prepare("SELECT a AS category, b FROM t");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.int64(0), 7);
    // real() converts the integer to 7.0, while text() and blob() of it throw.
    EXPECT_EQ(rows.real(0), 7.0);
    EXPECT_EQ(rows.opt_text(1), std::nullopt);
    EXPECT_EQ(rows.opt_int64(1), std::nullopt);
    try {
        (void)rows.text(0);
        FAIL() << "text of an integer column";
    } catch (const Error& e) {
        // The message names the SQL type, the column index and the name given by the AS alias.
        EXPECT_STREQ(e.what(), "invalid column type Integer at index 0, name category");
    }
    // int64() of NULL throws; only the opt_ getters turn NULL into nullopt.
    EXPECT_THROW((void)rows.int64(1), Error);
    EXPECT_THROW((void)rows.blob(0), Error);
}

TEST_F(SqliteLayerTest, OptionalArgumentsBindValueOrNull) {
    const std::optional<std::string> some = "x", none;
    db_.run("INSERT INTO t VALUES (?, ?)", some, none);
    // With an optional type, query_one nests two optionals: the outer one says whether a row came
    // back, the inner one whether its value was NULL.
    const auto b = db_.query_one<std::optional<std::string>>("SELECT b FROM t");
    ASSERT_TRUE(b);  // a row whose value is NULL
    EXPECT_EQ(*b, std::nullopt);
    EXPECT_EQ(db_.query_one<std::string>("SELECT a FROM t"), "x");
    // No row gives an empty optional rather than an error.
    EXPECT_EQ(db_.query_one<std::string>("SELECT a FROM t WHERE 0"), std::nullopt);
}

TEST_F(SqliteLayerTest, CachedStatementIsResetAfterEachUse) {
    db_.run("INSERT INTO t VALUES (1, 1), (2, 2)");
    {
        // Stepped once, so the statement is busy when this handle goes out of scope.
        auto st = db_.cached("SELECT a FROM t ORDER BY a");
        ASSERT_TRUE(st->step());
        EXPECT_NE(sqlite3_stmt_busy(st->handle()), 0);
    }
    // The same statement again, not left mid-run and without old bindings.
    auto st = db_.cached("SELECT a FROM t ORDER BY a");
    // Not busy, and stepping starts again from the first row.
    EXPECT_EQ(sqlite3_stmt_busy(st->handle()), 0);
    ASSERT_TRUE(st->step());
    EXPECT_EQ(st->int64(0), 1);
}

TEST_F(SqliteLayerTest, PrepareRefusesSeveralStatementsAndReportsSyntaxErrors) {
    // Two statements in one text are refused, but a trailing semicolon and blanks do not count as
    // a second statement.
    EXPECT_THROW(db_.prepare("SELECT 1; SELECT 2"), Error);
    EXPECT_NO_THROW(db_.prepare("SELECT 1;  "));
    try {
        db_.prepare("SELEC 1");
        FAIL();
    } catch (const SqliteError& e) {
        // The syntax error surfaces as SqliteError with SQLite's generic error code and SQLite's
        // message.
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos);
    }
}

// A failed statement either undoes itself only or SQLite rolls back the
// whole transaction; callers must be able to tell which.
TEST_F(SqliteLayerTest, FailedStatementTellsWhetherTheTransactionWasLost) {
    struct Case {
        const char* raise;
        bool lost;
    };
    // RAISE(ABORT) undoes only the failing insert, while RAISE(ROLLBACK) ends the whole
    // transaction and takes the earlier 'ok' row with it.
    for (const Case c : {Case{"ABORT", false}, Case{"ROLLBACK", true}}) {
        SCOPED_TRACE(c.raise);
        // Each pass clears t and recreates the trigger, so the second case sees neither the first
        // case's row nor its trigger.
        db_.exec("DELETE FROM t; DROP TRIGGER IF EXISTS boom");
        db_.exec(std::string("CREATE TEMP TRIGGER boom BEFORE INSERT ON t WHEN new.a = 'boom' BEGIN SELECT RAISE(") +
                 c.raise + ", 'forced'); END");
        Transaction tx(db_);
        db_.run("INSERT INTO t VALUES ('ok', 1)");
        try {
            db_.run("INSERT INTO t VALUES ('boom', 2)");
            FAIL();
        } catch (const std::exception& e) {
            // Found through a layer of context too.
            try {
                // Wraps the current exception in context; find_sqlite_error still finds the
                // SqliteError inside, and its message stays the trigger's text.
                rethrow_with_context("inserting");
            } catch (const std::exception& wrapped) {
                auto found = find_sqlite_error(wrapped);
                ASSERT_TRUE(found);
                EXPECT_EQ(found->transaction_lost(), c.lost);
                EXPECT_STREQ(found->what(), "forced");
            }
        }
        // After ABORT the transaction is still open and can be committed, but after ROLLBACK it is
        // gone, so commit is called only in the ABORT case.
        EXPECT_EQ(db_.in_transaction(), !c.lost);
        if (!c.lost) tx.commit();
        // ABORT keeps the 'ok' row; ROLLBACK keeps none.
        EXPECT_EQ(count(), c.lost ? 0 : 1);
    }
}

TEST_F(SqliteLayerTest, TransactionRollsBackUnlessCommitted) {
    {
        // Leaving this scope without commit rolls the insert back.
        Transaction tx(db_, Transaction::Kind::Deferred);
        db_.run("INSERT INTO t VALUES (1, 1)");
    }
    EXPECT_FALSE(db_.in_transaction());
    EXPECT_EQ(count(), 0);
    {
        Transaction tx(db_);
        db_.run("INSERT INTO t VALUES (1, 1)");
        // Only a committed transaction keeps its row.
        tx.commit();
    }
    EXPECT_EQ(count(), 1);
}

TEST(SqliteOpen, FailureCarriesSqliteMessageAndPathWithNulIsRefused) {
    // A file under a missing directory fails inside SQLite and throws SqliteError.
    EXPECT_THROW(Db::open("/nonexistent-dir/x/y.db", SQLITE_OPEN_READONLY), SqliteError);
    // A path with an embedded NUL is refused with Error.
    EXPECT_THROW(Db::open(std::string("a\0b", 3), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), Error);
}

// Options go into a URI built around the path, and the path stays the
// file's, whatever it holds: escapes that would name another file, URI
// delimiters, blanks and letters beyond ASCII.
TEST(SqliteOpen, OptionsLeaveThePathAsItIs) {
    TempDir dir;
    // The folder name holds a blank, a %20 escape, #, &, =, ; and a non-ASCII letter, each of
    // which has a meaning in a URI.
    const std::string folder = platform::utf8_from_path(dir.path()) + "/a b%20#c&d=e;\u00fc";
    std::filesystem::create_directories(platform::path_from_utf8(folder));
    // Creates the file with one row; the Db goes out of scope when the lambda returns, before any
    // read-only open.
    auto make = [](const std::string& path, const std::string& text) {
        Db db = Db::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("CREATE TABLE t(a)");
        db.run("INSERT INTO t VALUES (?)", text);
    };
    // URI percent-decoding of s%41.db would give sA.db, so the next file is a decoy holding
    // different text that only a wrongly built URI would reach.
    const std::string path = folder + "/s%41.db";
    make(path, "the file asked for");
    make(folder + "/sA.db", "the file an unescaped name would reach");
    // Each option string opens the file read-only through the URI and must still reach the file
    // asked for.
    for (const char* options : {"immutable=1", "readonly_shm=1", "immutable=1&readonly_shm=1"}) {
        SCOPED_TRACE(options);
        Db db = Db::open_with_options(path, SQLITE_OPEN_READONLY, options);
        EXPECT_EQ(db.query_one<std::string>("SELECT a FROM t"), "the file asked for");
    }
    // A NUL in the path is refused when options are given too.
    EXPECT_THROW(Db::open_with_options(std::string("a\0b", 3), SQLITE_OPEN_READONLY, "immutable=1"), Error);
}

}  // namespace
}  // namespace tw::sql
