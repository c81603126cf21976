#include "storage/sqlite/sqlite_transaction.hpp"

namespace tw::sql {

Transaction::Transaction(Db& db, Kind kind) : db_(db) {
    db_.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
    if (finished_) return;
    try {
        rollback();
    } catch (...) {
        // Nothing more can be done; SQLite ends the transaction when the
        // connection closes.
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    finished_ = true;
}

void Transaction::rollback() {
    finished_ = true;
    if (db_.in_transaction()) db_.exec("ROLLBACK");
}

}  // namespace tw::sql
