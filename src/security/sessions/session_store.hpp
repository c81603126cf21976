// Writing login sessions to the `sessions` table: the batch's upsert of a
// changed session, and the existence check behind unique session ids.
#pragma once

#include <string_view>

#include "security/sessions/login_session.hpp"
#include "storage/sqlite/sqlite_connection.hpp"

namespace tw {

// The upsert: a new row gets `host`; an existing row keeps its host and
// takes every other column.
extern const std::string_view kUpsertSessionSql;

void upsert_session(sql::Db& conn, std::string_view host, const LoginSession& session);

bool session_row_exists(sql::Db& conn, std::string_view id);

}  // namespace tw
