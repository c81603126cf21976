// Whether the file a connection opened is still the one at its path. A
// file moved or removed while a connection has it open (another file, or
// none, put at its path) is still written through that connection, and
// SQLite says nothing: what it commits goes into a file no one opens
// again.
#pragma once

#include "storage/sqlite/sqlite_connection.hpp"

namespace tw::sql {

// True when the connection's main file was moved or removed since it was
// opened; false where SQLite cannot tell.
bool file_moved(const Db& conn);

}  // namespace tw::sql
