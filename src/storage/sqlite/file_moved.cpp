/*
 * Asks SQLite's file control whether the main database file has moved, treating any failure as not
 * moved.
 */
#include "storage/sqlite/file_moved.hpp"

#include <sqlite3.h>

namespace tw::sql {

bool file_moved(const Db& conn) {
    int moved = 0;
    return sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

}  // namespace tw::sql
