// Password clauses of SQL in any text (scripts, command lines, messages):
// IDENTIFIED BY, WITH PASSWORD, PASSWORD '…' in user and role statements,
// SET PASSWORD … =, USING after a CONNECT's user, and the system
// procedures that take a login's password as an argument. SQL that only
// names passwords stays.
#include <gtest/gtest.h>

#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::sql_clauses {
namespace {

// Value-parameterized fixture: GoogleTest runs the test below once for each RedactionCase or
// kept(...) row listed in the instantiation, and GetParam() returns that row.
class SqlClausesTable : public ::testing::TestWithParam<RedactionCase> {};
// The comparison lives in expect_redacted_as_given from redaction_cases.hpp, so this body only
// passes the row along and adding a row needs no new test code.
TEST_P(SqlClausesTable, RedactsAsTheClauseSays) { expect_redacted_as_given(GetParam()); }

// Each row pairs an input with the text it should become, and the rows show what is hidden. Only
// the characters inside the quotes change: quotes and an N prefix stay, so N'Zq9' becomes N'***'.
// A bare value is replaced up to the next blank, so "BY Zq3 DEFAULT" becomes "BY *** DEFAULT".
// Only the password arguments of the procedures change: in sp_password NULL, N'Zq16', 'sa', the
// NULL and the login 'sa' stay, and in sp_addlinkedsrvlogin only the fifth argument changes.
// Literals that follow the password, such as the VALID UNTIL date, are untouched. The rows also
// cover SQL inside sqlcmd -Q and psql -c arguments, and a statement spread over three lines.
INSTANTIATE_TEST_SUITE_P(
    Clauses, SqlClausesTable,
    ::testing::Values(
        RedactionCase{"IdentifiedByQuoted", "CREATE USER 'app'@'%' IDENTIFIED BY 'Zq1';",
                      "CREATE USER 'app'@'%' IDENTIFIED BY '***';"},
        RedactionCase{"IdentifiedWithPluginBy", "ALTER USER 'app'@'localhost' IDENTIFIED WITH mysql_native_password BY 'Zq2';",
                      "ALTER USER 'app'@'localhost' IDENTIFIED WITH mysql_native_password BY '***';"},
        RedactionCase{"IdentifiedByBare", "CREATE USER app IDENTIFIED BY Zq3 DEFAULT TABLESPACE users;",
                      "CREATE USER app IDENTIFIED BY *** DEFAULT TABLESPACE users;"},
        RedactionCase{"IdentifiedByReplace", "alter user app identified by \"Zq4\" replace \"Zq5\";",
                      "alter user app identified by \"***\" replace \"***\";"},
        RedactionCase{"WithPassword", "ALTER USER app WITH PASSWORD 'Zq6';", "ALTER USER app WITH PASSWORD '***';"},
        RedactionCase{"RolePassword", "CREATE ROLE app LOGIN PASSWORD 'Zq7' VALID UNTIL '2026-01-01';",
                      "CREATE ROLE app LOGIN PASSWORD '***' VALID UNTIL '2026-01-01';"},
        RedactionCase{"EncryptedPassword", "ALTER ROLE app WITH ENCRYPTED PASSWORD 'Zq8';",
                      "ALTER ROLE app WITH ENCRYPTED PASSWORD '***';"},
        RedactionCase{"LoginWithPasswordNational", "CREATE LOGIN app WITH PASSWORD = N'Zq9', CHECK_POLICY = OFF;",
                      "CREATE LOGIN app WITH PASSWORD = N'***', CHECK_POLICY = OFF;"},
        RedactionCase{"StatementAcrossLines", "CREATE USER app\n  WITH LOGIN\n  PASSWORD 'Zq10';",
                      "CREATE USER app\n  WITH LOGIN\n  PASSWORD '***';"},
        RedactionCase{"SetPasswordFor", "SET PASSWORD FOR 'app'@'%' = 'Zq11';", "SET PASSWORD FOR 'app'@'%' = '***';"},
        RedactionCase{"SetPasswordFunction", "SET PASSWORD = PASSWORD('Zq12');", "SET PASSWORD = PASSWORD('***');"},
        RedactionCase{"AddLogin", "EXEC sp_addlogin 'app', 'Zq13', 'shop';", "EXEC sp_addlogin 'app', '***', 'shop';"},
        RedactionCase{"ChangePassword", "EXEC sp_password 'Zq14', 'Zq15', 'app';", "EXEC sp_password '***', '***', 'app';"},
        RedactionCase{"ChangePasswordNullOld", "exec sp_password NULL, N'Zq16', 'sa'", "exec sp_password NULL, N'***', 'sa'"},
        RedactionCase{"LinkedServerLogin", "EXEC sp_addlinkedsrvlogin 'srv2', 'false', NULL, 'rmt', 'Zq17';",
                      "EXEC sp_addlinkedsrvlogin 'srv2', 'false', NULL, 'rmt', '***';"},
        RedactionCase{"LinkedServerNamedArguments",
                      "EXEC sp_addlinkedsrvlogin @rmtsrvname = 'srv2', @useself = 'false', @rmtuser = 'rmt', @rmtpassword = 'Zq18';",
                      "EXEC sp_addlinkedsrvlogin @rmtsrvname = 'srv2', @useself = 'false', @rmtuser = 'rmt', @rmtpassword = '***';"},
        RedactionCase{"DocumentStoreChangePassword", R"(db.changeUserPassword("app", "Zq19"))",
                      R"(db.changeUserPassword("app", "***"))"},
        RedactionCase{"DocumentStoreCreateUser", R"(db.createUser({user: "app", pwd: "Zq20", roles: ["readWrite"]}))",
                      R"(db.createUser({user: "app", pwd: "***", roles: ["readWrite"]}))"},
        RedactionCase{"ConnectUsing", "CONNECT TO shop USER app USING Zq21;", "CONNECT TO shop USER app USING ***;"},
        RedactionCase{"InACommandLine", R"(sqlcmd -S db01 -E -Q "ALTER LOGIN sa WITH PASSWORD = 'Zq22'")",
                      R"(sqlcmd -S db01 -E -Q "ALTER LOGIN sa WITH PASSWORD = '***'")"},
        RedactionCase{"InAShellCommand", R"(psql -c "ALTER USER app WITH PASSWORD 'Zq23'")",
                      R"(psql -c "ALTER USER app WITH PASSWORD '***'")"},
        kept("SqlThatNamesPasswords",
             "SELECT user_id, password_hash FROM users;\nALTER USER app WITH PASSWORD NULL;\n"
             "CREATE USER app IDENTIFIED EXTERNALLY;\nUPDATE users SET password_changed_at = NOW();\n"),
        kept("ProseWithTheSameWords", "The account identified by its SID was locked.\n"
                                      "Users sign in with password authentication.\n"
                                      "Use SET PASSWORD to change it.\n")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::sql_clauses
