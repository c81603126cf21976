// A transaction on one connection that is rolled back unless committed.
//
//     sql::Transaction tx(db, sql::Transaction::Kind::Immediate);
//     ... statements ...
//     tx.commit();
//
// After a failed statement, `db.in_transaction()` (or the error's
// `transaction_lost`) tells whether SQLite already rolled back the whole
// transaction; the guard then has nothing left to roll back.
#pragma once

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw::sql {

class Transaction {
public:
    enum class Kind { Deferred, Immediate };

    // Runs BEGIN DEFERRED or BEGIN IMMEDIATE; a failure (busy, locked)
    // throws and leaves no transaction open.
    explicit Transaction(Db& db, Kind kind = Kind::Immediate);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Rolls back when neither committed nor rolled back.
    ~Transaction();

    // COMMIT. A failure throws; the destructor then rolls back whatever is
    // still open.
    void commit();
    // ROLLBACK, only while the connection still has a transaction open.
    void rollback();

private:
    Db& db_;
    bool finished_ = false;
};

}  // namespace tw::sql
