// One name principle for every syntax in which a name precedes its value:
// a password name (a password word among its parts, or glued in one case
// and ending in one) hides its value in options, assignments, settings
// keys, XML, variables, settings lines and name-then-value arguments; the
// same syntaxes keep the values of names that merely end so, of the
// shells' working folders and of names that describe a secret rather than
// hold one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::names {
namespace {

// A syntax: {n} is the name, {v} the value.
struct Syntax {
    // Names the syntax in failure messages.
    const char* label;
    // Template in which filled puts the name at each "{n}" and the value at "{v}".
    const char* text;
    // When true, both name tests skip the names that is_identifier rejects, such as "auth.token"
    // and "x-api-key" in "export {n}={v}".
    bool identifier_only;  // the syntax takes only names of letters, digits and "_"
};

// Each syntax is crossed with every name in both lists. Most templates put another option, key or
// element after the value ("-v", "/x", "port", "<Host>"). A redacted text must equal one of the
// hidden forms exactly, so hiding that runs past the value's end fails.
const Syntax kSyntaxes[] = {
    {"option -n v", "tool.exe -{n} {v} -v", false},
    {"option --n v", "tool.exe --{n} {v} -v", false},
    {"option --n=v", "tool.exe --{n}={v} -v", false},
    {"switch /n:v", "tool.exe /{n}:{v} /x", false},
    {"switch /n v", "tool.exe /{n} {v} /x", false},
    {"switch /n=\"v\"", "setup.exe /Q /{n}=\"{v}\" /x", false},
    {"option -n:v", "Set-Thing -{n}:{v} -Verbose", false},
    {"line n=v", "{n}={v}\nnext=1\n", false},
    {"ini n = v", "[db]\n{n} = {v}\nhost = db1\n", false},
    {"toml n = \"v\"", "[db]\n{n} = \"{v}\"\nport = 5432\n", false},
    {"yaml n: v", "db:\n  {n}: {v}\n  port: 5432\n", false},
    {"json", "{\"{n}\": \"{v}\", \"port\": 5432}", false},
    {"hash =>", "$cfg = array('{n}' => '{v}', 'port' => 5432);", false},
    {"go :=", "{n} := \"{v}\"", true},
    {"xml element", "<site><{n}>{v}</{n}><Host>h</Host></site>", false},
    {"xml attribute", "<site {n}=\"{v}\" Host=\"h\"/>", false},
    {"shell", "export {n}={v}", true},
    {"powershell variable", "${n} = '{v}'", true},
    {"environment variable", "$env:{n} = \"{v}\"", true},
    {"hashtable", "@{ {n} = '{v}'; User = 'bob' }", true},
    {"cmd set", "set {n}={v}", true},
    {"settings line", "{n} {v}\n", false},
    {"setx", "setx {n} \"{v}\" /M", true},
    {"function call", "[Environment]::SetEnvironmentVariable(\"{n}\", \"{v}\", \"Machine\")", false},
    {"define", "define('{n}', '{v}');", false},
    {"yaml siblings", "env:\n  - name: {n}\n    value: \"{v}\"\n  - name: LOG_LEVEL\n    value: debug\n", false},
    {"json siblings", "[{\"name\": \"{n}\", \"value\": \"{v}\"}, {\"name\": \"port\", \"value\": \"80\"}]", false},
    {"cmdlet name and value", "Set-Variable -Name {n} -Value '{v}' -Scope Global", true},
    {"service control n= v", "sc.exe config svc {n}= {v} start= auto", false},
};

// Names that hold a password: a password word among their parts, or
// glued in one case and ending in one.
const char* const kPasswordNames[] = {
    "password", "Pass",       "pass",          "SmtpPass",   "credential", "Passphrase",  "db_pw",
    "PW",       "SAPWD",      "requirepass",   "SQLSVCPASSWORD", "rootpw", "AdminPwd",    "ClientSecret",
    "auth.token", "AccessToken", "x-api-key", "NewPassword", "secret_key", "StorageAccountKey", "bindPW",
};

// Names that do not: English words that merely end so, the shells'
// previous working folder, and names whose last part describes a secret.
const char* const kOtherNames[] = {
    "bypass",          "compass",       "surpass",         "overpass",     "OLDPWD",        "password_file",
    "PasswordPath",    "secret_dir",    "MinPasswordLength", "MaxPasswordAge", "PasswordHistory", "PasswordPolicy",
    "token_max",       "pw_min",        "PasswordCount",   "PasswordExpires", "tokenizer",   "passport",
    "SortKey",
};

// The value planted under every name; OtherNamesKeepTheirValueInEverySyntax expects it to survive
// unchanged.
const std::string kSecret = "Zq9pLm2x";

// Looks only for "." and "-". In the names listed here those are the only characters outside
// letters, digits and "_", so finding neither is enough for identifier_only.
bool is_identifier(const std::string& name) { return name.find_first_of(".-") == std::string::npos; }

// Fills every "{n}" with name, then every "{v}" with value. For example, "tool.exe --{n}={v} -v"
// with "db_pw" becomes "tool.exe --db_pw=Zq9pLm2x -v".
std::string filled(std::string text, const std::string& name, const std::string& value) {
    // Names go in first, so a name containing "{v}" would be filled too; none in the lists does.
    // The 3 is the placeholder's length.
    for (std::size_t at; (at = text.find("{n}")) != std::string::npos;) text.replace(at, 3, name);
    // Each search restarts at the text's start, so value must not contain "{v}".
    for (std::size_t at; (at = text.find("{v}")) != std::string::npos;) text.replace(at, 3, value);
    return text;
}

// The value hidden in place (its quotes kept), or hidden with its quotes.
std::vector<std::string> hidden_forms(const std::string& syntax, const std::string& name) {
    // The first accepted form hides the value where it stands and keeps any quotes around it;
    // toml, for instance, gives "password = \"***\"".
    std::vector<std::string> forms{filled(syntax, name, "***")};
    // Each quoting style is tried in turn. A syntax whose value sits in that style gets a second
    // form in which the quotes are replaced by "***" as well.
    for (const char* quoted : {"\"{v}\"", "'{v}'"}) {
        std::string without = syntax;
        // Only the first match is found. Each template holds "{v}" once, so that match is the
        // value's place.
        const std::size_t at = without.find(quoted);
        // An unquoted template, such as "option -n v", yields the in-place form alone.
        if (at == std::string::npos) continue;
        // 5 is the length of "\"{v}\"" and of "'{v}'". For the hashtable template this yields "@{
        // password = ***; User = 'bob' }", the shape the HashtableKeys row expects.
        without.replace(at, 5, "***");
        forms.push_back(filled(without, name, "***"));
    }
    // One form for unquoted syntaxes and two for quoted ones, since no template quotes its value
    // both ways.
    return forms;
}

// A password name must hide its value in every syntax that accepts it, with or without the value's
// quotes.
TEST(RedactionNames, PasswordNamesHideTheirValueInEverySyntax) {
    for (const Syntax& syntax : kSyntaxes)
        for (const std::string name : kPasswordNames) {
            // Names with "." or "-" are left out where the syntax would not take them as one name.
            if (syntax.identifier_only && !is_identifier(name)) continue;
            const std::string text = filled(syntax.text, name, kSecret);
            const std::string redacted = redactor().redact(text);
            const std::vector<std::string> forms = hidden_forms(syntax.text, name);
            // Passes when the output equals any accepted form; the message shows the syntax, the
            // input and the output.
            EXPECT_TRUE(std::find(forms.begin(), forms.end(), redacted) != forms.end())
                << syntax.label << ": " << text << "\n=> " << redacted;
            // Redacting the output again must change nothing, so a "***" after a password name is
            // neither hidden again nor reshaped.
            EXPECT_EQ(redactor().redact(redacted), redacted) << text;
        }
}

// The same cross product, this time with names that hold no password. The output must equal the
// input, so no part of the line, the value included, may change.
TEST(RedactionNames, OtherNamesKeepTheirValueInEverySyntax) {
    for (const Syntax& syntax : kSyntaxes)
        for (const std::string name : kOtherNames) {
            // Every listed other name passes is_identifier, so this skip leaves none out.
            if (syntax.identifier_only && !is_identifier(name)) continue;
            const std::string text = filled(syntax.text, name, kSecret);
            // The label alone identifies the failing syntax; the name shows in the compared texts.
            EXPECT_EQ(redactor().redact(text), text) << syntax.label;
        }
}

// A value longer than a reading looks ahead is still hidden whole.
TEST(RedactionNames, AValueLongerThanAReadingReachesIsHiddenWhole) {
    // The value is 5004 characters long: 5000 letters "a" followed by "Zq30".
    const std::string value = std::string(5000, 'a') + "Zq30";
    // Three shapes in which the name comes far before the end of the value: a connection-string
    // key, a cmdlet's -Name and -Value pair, and an unquoted define argument.
    for (const std::string& text : {"Server=db1;Password=" + value + ";Database=x",
                                    "Set-Thing -Name DbPassword -Value " + value + " -Force",
                                    "define('DB_PASSWORD', " + value + ");"}) {
        const std::string redacted = redactor().redact(text);
        // No trace of the tail may remain, so hiding reaches the value's end.
        EXPECT_EQ(redacted.find("Zq30"), std::string::npos) << redacted.substr(0, 80);
        // No run of "a" may remain either, so the value's start is hidden as well as its last
        // part. Only the first 80 characters are printed, which keeps failures short.
        EXPECT_EQ(redacted.find("aaaa"), std::string::npos) << redacted.substr(0, 80);
    }
}

// Table of settings and script shapes, each row handed to expect_redacted_as_given.
class NamesTable : public ::testing::TestWithParam<RedactionCase> {};
// The rows include values both quoted and unquoted, a base64 value in an XML element, shortened
// PowerShell parameters such as "-NewPasswo", and name and value siblings in either order. The
// braced ODBC value "{Zq29;x}}y}" is hidden whole with its braces, and hiding stops only at
// ";Encrypt". The kept rows hold prose, password programs with their operands, and ordinary
// siblings.
TEST_P(NamesTable, RedactsAsThePrincipleSays) { expect_redacted_as_given(GetParam()); }

// The shapes an administrator keeps, each with the name principle's answer.
INSTANTIATE_TEST_SUITE_P(
    SettingsAndScripts, NamesTable,
    ::testing::Values(
        RedactionCase{"JsonKeyWithPassPart", R"({"SmtpHost": "mail", "SmtpPass": "Zq1", "SmtpPort": 25})",
                      R"({"SmtpHost": "mail", "SmtpPass": "***", "SmtpPort": 25})"},
        RedactionCase{"RcloneRemote", "[backup]\ntype = sftp\nhost = files.corp\nuser = bob\npass = Zq2\n",
                      "[backup]\ntype = sftp\nhost = files.corp\nuser = bob\npass = ***\n"},
        RedactionCase{"FtpClientSiteList",
                      "<Server><Host>ftp.corp</Host><User>bob</User><Pass encoding=\"base64\">WnEzCg==</Pass></Server>",
                      "<Server><Host>ftp.corp</Host><User>bob</User><Pass encoding=\"base64\">***</Pass></Server>"},
        RedactionCase{"ElementNamedByAttribute",
                      "<entry key=\"smtp.host\">mail</entry>\n<entry key=\"smtp.pass\">Zq53</entry>\n"
                      "<param name=\"Password\" >Zq54</param><param name=\"user\">bob</param>",
                      "<entry key=\"smtp.host\">mail</entry>\n<entry key=\"smtp.pass\">***</entry>\n"
                      "<param name=\"Password\" >***</param><param name=\"user\">bob</param>"},
        RedactionCase{"PowerShellVariable", "$pass = 'Zq4'\n$user = 'bob'", "$pass = '***'\n$user = 'bob'"},
        RedactionCase{"CredentialKey", "credential = Zq5\nregion = eu", "credential = ***\nregion = eu"},
        RedactionCase{"SqlSetupConfigurationFile",
                      "[OPTIONS]\nACTION=\"Install\"\nSECURITYMODE=\"SQL\"\nSAPWD=\"Zq6\"\nSQLSVCACCOUNT=\"CORP\\svc\"\n",
                      "[OPTIONS]\nACTION=\"Install\"\nSECURITYMODE=\"SQL\"\nSAPWD=\"***\"\nSQLSVCACCOUNT=\"CORP\\svc\"\n"},
        RedactionCase{"SqlSetupCommandLine",
                      R"(setup.exe /Q /ACTION=Install /SAPWD="Zq7" /SQLSVCPASSWORD="Zq8" /SECURITYMODE=SQL)",
                      R"(setup.exe /Q /ACTION=Install /SAPWD="***" /SQLSVCPASSWORD="***" /SECURITYMODE=SQL)"},
        RedactionCase{"KeyValueStoreSettings", "bind 127.0.0.1\nport 6379\nrequirepass Zq9\nmaxmemory 2gb\n",
                      "bind 127.0.0.1\nport 6379\nrequirepass ***\nmaxmemory 2gb\n"},
        RedactionCase{"DirectorySettingsLines", "rootdn \"cn=admin,dc=corp\"\nrootpw {SSHA}Zq10abc\nbindpw Zq11 # ldap\n",
                      "rootdn \"cn=admin,dc=corp\"\nrootpw ***\nbindpw *** # ldap\n"},
        RedactionCase{"Setx", "setx DB_PASSWORD \"Zq12\" /M & setx /M API_TOKEN Zq13",
                      "setx DB_PASSWORD \"***\" /M & setx /M API_TOKEN ***"},
        RedactionCase{"ContainerDefinition",
                      "containers:\n  - name: app\n    env:\n      - name: DB_PASSWORD\n        value: \"Zq14\"\n"
                      "      - name: DB_HOST\n        value: db1\n",
                      "containers:\n  - name: app\n    env:\n      - name: DB_PASSWORD\n        value: \"***\"\n"
                      "      - name: DB_HOST\n        value: db1\n"},
        RedactionCase{"TaskDefinitionJson",
                      R"("environment": [{"name": "LOG_LEVEL", "value": "info"}, {"value": "Zq15", "name": "API_TOKEN"}])",
                      R"("environment": [{"name": "LOG_LEVEL", "value": "info"}, {"value": "***", "name": "API_TOKEN"}])"},
        RedactionCase{"WordPressDefine", "define( 'DB_USER', 'wp' );\ndefine( 'DB_PASSWORD', 'Zq16' );",
                      "define( 'DB_USER', 'wp' );\ndefine( 'DB_PASSWORD', '***' );"},
        RedactionCase{"HashtableKeys", "$params = @{ Name = 'svc'; Password = 'Zq17'; Pwd = \"Zq18\" }",
                      "$params = @{ Name = 'svc'; Password = ***; Pwd = \"***\" }"},
        RedactionCase{"PhpArray", "'username' => 'app', 'password' => 'Zq19',", "'username' => 'app', 'password' => ***,"},
        RedactionCase{"AnsibleEnvironment", "  DB_PW: \"Zq20\"\n  DB_USER: app\n", "  DB_PW: \"***\"\n  DB_USER: app\n"},
        RedactionCase{"SecretDescribingNamesKeepTheirValues",
                      "password_file = /etc/app/db.pass\nvault_password_file: ~/.vault_pass\n--password-file /run/pw\n"
                      "secret_name: db-credentials\ntoken_url: https://login.corp/token\n"
                      "smtp_sasl_password_maps = hash:/etc/postfix/sasl_passwd\n",
                      "password_file = /etc/app/db.pass\nvault_password_file: ~/.vault_pass\n--password-file /run/pw\n"
                      "secret_name: db-credentials\ntoken_url: https://login.corp/token\n"
                      "smtp_sasl_password_maps = hash:/etc/postfix/sasl_passwd\n"},
        RedactionCase{"OdbcPasswordKeys", "[shop]\nDriver=ODBC Driver 18\nUID=app\nPWD=Zq21\n",
                      "[shop]\nDriver=ODBC Driver 18\nUID=app\nPWD=***\n"},
        RedactionCase{"DirectivesNameThenValue", "ENV DB_PASSWORD Zq22\nSetEnv API_TOKEN Zq23\nfastcgi_param DB_PASSWORD Zq24;\n",
                      "ENV DB_PASSWORD ***\nSetEnv API_TOKEN ***\nfastcgi_param DB_PASSWORD ***;\n"},
        RedactionCase{"DeploymentParameters",
                      "{\n  \"parameters\": {\n    \"adminPassword\": {\n      \"value\": \"Zq25\"\n    },\n"
                      "    \"adminUser\": {\n      \"value\": \"bob\"\n    }\n  }\n}",
                      "{\n  \"parameters\": {\n    \"adminPassword\": {\n      \"value\": \"***\"\n    },\n"
                      "    \"adminUser\": {\n      \"value\": \"bob\"\n    }\n  }\n}"},
        RedactionCase{"VariableGroupOnOneLine", R"(  "DbPassword": {"value": "Zq26", "isSecret": true},)",
                      R"(  "DbPassword": {"value": "***", "isSecret": true},)"},
        RedactionCase{"ShortenedPowerShellParameter", "Set-Thing -NewPasswo Zq27 -Force; New-Thing -Passw:Zq28",
                      "Set-Thing -NewPasswo *** -Force; New-Thing -Passw:***"},
        RedactionCase{"OdbcBracedValue", "Driver={ODBC Driver 18};Server=db01;UID=sa;PWD={Zq29;x}}y};Encrypt=yes",
                      "Driver={ODBC Driver 18};Server=db01;UID=sa;PWD=***;Encrypt=yes"},
        RedactionCase{"HashtableLiteralAssigned", "$p = @{ Password = 'Zq55'; User = 'bob' }",
                      "$p = @{ Password = ***; User = 'bob' }"},
        RedactionCase{"ServiceControlNameEqualsThenValue", "sc.exe config svc obj= corp\\bob password= Zq56",
                      "sc.exe config svc obj= corp\\bob password= ***"},
        kept("ProseBeginningWithAPasswordWord",
             "Password changed for bob\nToken refresh failed after 3 attempts\nPassword expired.\n"
             "secret santa draw is on Friday\n"),
        kept("PasswordProgramsWithTheirOperand", "passwd deploy\nsmbpasswd -a deploy\nkpasswd deploy\n"),
        kept("OrdinarySiblings", "env:\n  - name: LOG_LEVEL\n    value: debug\n"
                                 "[{\"name\": \"region\", \"value\": \"eu\"}]\n")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::names
