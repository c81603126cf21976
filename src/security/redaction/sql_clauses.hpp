// Password clauses of SQL, in any text (scripts, command lines, messages):
// IDENTIFIED [WITH plugin] BY (with Oracle's REPLACE), WITH [ENCRYPTED]
// PASSWORD, PASSWORD '…' in user and role statements, SET PASSWORD [FOR
// user] = '…' (or PASSWORD('…')), CONNECT TO … USER … USING, and the
// system procedures that take a login's password as an argument
// (sp_addlogin, sp_password, sp_addlinkedsrvlogin, …, and the document
// store's changeUserPassword and auth). A literal keeps its quotes (and
// N); a bare word is hidden only inside a user statement; NULL, a
// variable and a parameter are kept.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> sql_clause_rules();

// Whether the name at [begin, end) is the PASSWORD of SET PASSWORD, whose
// value the SQL clause reads.
bool is_sql_set_password(std::string_view text, std::size_t begin, std::size_t end);

// Whether a value is SQL's PASSWORD('…') (or OLD_PASSWORD), whose literal
// the SQL clause hides.
bool is_sql_password_call(std::string_view value);

}  // namespace tw::redaction
