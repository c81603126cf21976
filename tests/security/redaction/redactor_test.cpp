#include "security/redaction/redactor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw {
namespace {

using redaction_test::kept;
using redaction_test::RedactionCase;
using redaction_test::RowName;

class RedactionTable : public ::testing::TestWithParam<RedactionCase> {};

TEST_P(RedactionTable, RedactsAsTheRulesSay) {
    static const Redactor redactor = builtin_redaction_rules(true);
    EXPECT_EQ(redactor.redact(GetParam().input), GetParam().expected);
}

// The file monitor redacts the text it read where it stands, and keys a
// text it reports as untouched by the file's own hash.
TEST_P(RedactionTable, InPlaceGivesTheSameTextAndSaysWhetherItReplaced) {
    static const Redactor redactor = builtin_redaction_rules(true);
    std::string text = GetParam().input;
    const bool replaced = redactor.redact_in_place(text);
    EXPECT_EQ(text, GetParam().expected);
    if (text != GetParam().input) EXPECT_TRUE(replaced);
    if (!replaced) EXPECT_EQ(text, GetParam().input);
}

// Every row of every table, through the rules that the combined scan
// picks and through every rule in order: the same text, the same answer.
TEST_P(RedactionTable, OnlyTheRulesThatCanMatchGiveWhatEveryRuleGives) {
    static const Redactor redactor = builtin_redaction_rules(true);
    std::string picked = GetParam().input;
    std::string every = GetParam().input;
    const bool picked_replaced = redactor.redact_in_place(picked);
    EXPECT_EQ(redactor.redact_in_place_by_every_rule(every), picked_replaced);
    EXPECT_EQ(picked, every);
}

// Redacting what was redacted changes nothing: every rule reads a value
// whole and leaves the stand-in *** alone (no closing brace or quote is
// taken for a value).
TEST_P(RedactionTable, RedactingTwiceGivesWhatRedactingOnceGives) {
    static const Redactor redactor = builtin_redaction_rules(true);
    const std::string once = redactor.redact(GetParam().input);
    EXPECT_EQ(redactor.redact(once), once);
}

const std::string kPem =
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAu1SU1L7VLPHCozMxH2Mo\n-----END RSA PRIVATE KEY-----";

INSTANTIATE_TEST_SUITE_P(
    Rules, RedactionTable,
    ::testing::Values(
        RedactionCase{"PrefixedPasswordName", "export DB_PASSWORD=hunter2 next", "export DB_PASSWORD=*** next"},
        RedactionCase{"QuotedValueAfterColon", R"(password: "s3cret value" rest)", "password: *** rest"},
        RedactionCase{"QuotedJsonKey", R"({"db_password": "s3cret", "user": "bob"})",
                      R"({"db_password": ***, "user": "bob"})"},
        RedactionCase{"SingleQuotedYamlKey", "'api_key': abc123\nnext: 1", "'api_key': ***\nnext: 1"},
        RedactionCase{"QuotedKeyWithoutSeparatorStays", R"("password" is required)", R"("password" is required)"},
        RedactionCase{"MixedCaseName", "Client_Secret = abc;Timeout=5", "Client_Secret = ***;Timeout=5"},
        RedactionCase{"TokenizerIsNoSecretName", "tokenizer=bpe", "tokenizer=bpe"},
        RedactionCase{"OptionWithSeparateValue", "tool --password hunter2 -v", "tool --password *** -v"},
        RedactionCase{"OptionFollowedByOption", "tool --password --verbose", "tool --password --verbose"},
        RedactionCase{"PasswordInUrl", "git clone https://alice:pa55@example.org/repo",
                      "git clone https://alice:***@example.org/repo"},
        RedactionCase{"AuthorizationHeaderThenBearerRule", "Authorization: Bearer abcdefghijkl",
                      "Authorization: Bearer ***"},
        RedactionCase{"BearerToken", "curl -H 'x: bearer abcdefgh12345'", "curl -H 'x: bearer ***'"},
        RedactionCase{"ShortBearerStays", "bearer abc", "bearer abc"},
        RedactionCase{"MysqlGluedPassword", "mysql -u root -phunter2 db", "mysql -u root -p*** db"},
        RedactionCase{"MysqlInCapitalsUnchanged", "MYSQL -u root -phunter2 db", "MYSQL -u root -phunter2 db"},
        RedactionCase{"CurlUserPassword", "curl -u alice:pa55word https://x", "curl -u alice:*** https://x"},
        RedactionCase{"Sshpass", "sshpass -p hunter2 ssh host", "sshpass -p *** ssh host"},
        RedactionCase{"CodeHostingToken", "push ghp_abcdefghijklmnopqrstuvwxyz0123",
                      "push ghp_***"},
        RedactionCase{"CloudKeyId", "key AKIAIOSFODNN7EXAMPLE end", "key AKIA*** end"},
        RedactionCase{"ChatToken", "xoxb-1234567890-abcdef", "xox?-***"},
        RedactionCase{"PemBlockInsideFile", "before\n" + kPem + "\nafter",
                      "before\n-----REDACTED PRIVATE KEY-----\nafter"},
        // A no-break space ends a bare value like any other white space.
        RedactionCase{"UnicodeSpaceEndsValue", "db password=abc\u00a0tail", "db password=***\u00a0tail"},
        // RE2's word boundary is ASCII: a name right after a non-ASCII
        // letter is still redacted (more than a Unicode boundary would).
        RedactionCase{"AsciiWordBoundary", "\u00e9password=x", "\u00e9password=***"},
        RedactionCase{"NothingToRedact", "ls -la /var/log", "ls -la /var/log"}),
    RowName());

// The secret shapes of Windows servers, each next to a text of the same
// shape that holds no secret and must stay as it is.
INSTANTIATE_TEST_SUITE_P(
    WindowsShapes, RedactionTable,
    ::testing::Values(
        // net user / net use.
        RedactionCase{"NetUserAdd", "net user backdoor S3cr3tPassw0rd! /add", "net user backdoor *** /add"},
        RedactionCase{"NetUserSetsPassword", "NET USER bob N3w-Pa55", "NET USER bob ***"},
        RedactionCase{"NetByFullPathQuotedName",
                      R"("C:\Windows\system32\net1.exe" user "John Smith" Pa55!word /add /fullname:"John Smith")",
                      R"("C:\Windows\system32\net1.exe" user "John Smith" *** /add /fullname:"John Smith")"},
        RedactionCase{"NetUserWithoutPasswordStays", "net user bob /delete", "net user bob /delete"},
        RedactionCase{"NetUserPromptStays", "net user bob * /add", "net user bob * /add"},
        RedactionCase{"NextLineIsNoPassword", "net user bob /add\r\nwhoami\nnet use \\\\fs01\\share\nexit",
                      "net user bob /add\r\nwhoami\nnet use \\\\fs01\\share\nexit"},
        RedactionCase{"NetUseShare", R"(net use \\fs01\share S3cret /user:CORP\bob)",
                      R"(net use \\fs01\share *** /user:CORP\bob)"},
        RedactionCase{"NetUsePasswordAfterSwitch", R"(net use Z: \\fs01\share /user:CORP\bob S3cret /persistent:no)",
                      R"(net use Z: \\fs01\share /user:CORP\bob *** /persistent:no)"},
        RedactionCase{"NetUseWithoutPasswordStays", R"(net use Z: \\fs01\share /persistent:yes)",
                      R"(net use Z: \\fs01\share /persistent:yes)"},
        // PowerShell.
        RedactionCase{"PowerShellPasswordWithColon", "Set-Thing -Password:S3cret -Verbose",
                      "Set-Thing -Password:*** -Verbose"},
        RedactionCase{"PowerShellNamedPassword", "Install-ADDSForest -SafeModeAdministratorPassword Pa55w0rd! -Force",
                      "Install-ADDSForest -SafeModeAdministratorPassword *** -Force"},
        RedactionCase{"PasswordNeverExpiresSwitchStays", "New-LocalUser bob -NoPassword -PasswordNeverExpires",
                      "New-LocalUser bob -NoPassword -PasswordNeverExpires"},
        RedactionCase{"BooleanPasswordSettingStays", "Set-ADUser bob -CannotChangePassword $false",
                      "Set-ADUser bob -CannotChangePassword $false"},
        RedactionCase{"SecureStringFromPlainText", R"($p = ConvertTo-SecureString "Pa55w0rd!" -AsPlainText -Force)",
                      R"($p = ConvertTo-SecureString "***" -AsPlainText -Force)"},
        RedactionCase{"SecureStringWithoutForce", "ConvertTo-SecureString 'Pa55w0rd!' -AsPlainText",
                      "ConvertTo-SecureString '***' -AsPlainText"},
        RedactionCase{"SecureStringNamedValue", R"(ConvertTo-SecureString -AsPlainText -Force -String "Pa55")",
                      R"(ConvertTo-SecureString -AsPlainText -Force -String "***")"},
        RedactionCase{"SecureStringInsideParameter",
                      R"(New-ADUser bob -AccountPassword (ConvertTo-SecureString "Pa55w0rd!" -AsPlainText -Force))",
                      R"(New-ADUser bob -AccountPassword (ConvertTo-SecureString "***" -AsPlainText -Force))"},
        RedactionCase{"SecureStringPiped", R"("Pa55w0rd!" | ConvertTo-SecureString -AsPlainText -Force)",
                      R"("***" | ConvertTo-SecureString -AsPlainText -Force)"},
        RedactionCase{"SecureStringWithEscapedQuotes", R"(ConvertTo-SecureString "Pa`"55""w0rd" -AsPlainText)",
                      R"(ConvertTo-SecureString "***" -AsPlainText)"},
        RedactionCase{"SecureStringFromVariableStays", "ConvertTo-SecureString $encrypted -Key $key",
                      "ConvertTo-SecureString $encrypted -Key $key"},
        // XML configuration.
        RedactionCase{"AppSettingsPassword", R"(<add key="SmtpPassword" value="Tr0ub4dor" />)",
                      R"(<add key="SmtpPassword" value="***" />)"},
        RedactionCase{"AppSettingsValueFirst", R"(<add value='abc123' key='Stripe.SecretKey'/>)",
                      R"(<add value='***' key='Stripe.SecretKey'/>)"},
        RedactionCase{"AppSettingsAcrossLines", "<add key=\"ida:ClientSecret\"\r\n     value=\"s3cr3t==\" />",
                      "<add key=\"ida:ClientSecret\"\r\n     value=\"***\" />"},
        RedactionCase{"NamedParameterKey", R"(<parameter name="api_key" value="k-123"/>)",
                      R"(<parameter name="api_key" value="***"/>)"},
        RedactionCase{"SettingElementValue",
                      "<setting name=\"ApiKey\" serializeAs=\"String\">\n  <value>abc123</value>\n</setting>",
                      "<setting name=\"ApiKey\" serializeAs=\"String\">\n  <value>***</value>\n</setting>"},
        RedactionCase{"AppSettingsOrdinaryKeyStays", R"(<add key="PageSize" value="20" />)",
                      R"(<add key="PageSize" value="20" />)"},
        RedactionCase{"KeyInsideAWordStays", R"(<add key="KeyVaultName" value="corp-vault" /><add key="Hockey" value="on"/>)",
                      R"(<add key="KeyVaultName" value="corp-vault" /><add key="Hockey" value="on"/>)"},
        RedactionCase{"PublicKeyTokenStays",
                      R"(<assemblyIdentity name="System.Web.Mvc" publicKeyToken="31bf3856ad364e35" /> )"
                      R"(type="System.Web.Handlers.X, System.Web, Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a")",
                      R"(<assemblyIdentity name="System.Web.Mvc" publicKeyToken="31bf3856ad364e35" /> )"
                      R"(type="System.Web.Handlers.X, System.Web, Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a")"},
        // Connection strings.
        RedactionCase{"ConnectionStringEntityValue",
                      R"(connectionString="Server=db1;User Id=shop;Password=Tr0ub4dor&amp;3;Encrypt=true")",
                      R"(connectionString="Server=db1;User Id=shop;Password=***;Encrypt=true")"},
        RedactionCase{"ConnectionStringQuotedEntityValue", R"(Server=db1;Password=&quot;a;b&quot;;Pooling=false)",
                      "Server=db1;Password=***;Pooling=false"},
        RedactionCase{"OdbcPwd", "Driver={ODBC Driver 18};Server=db1;Uid=sa;PWD=S3cret;", "Driver={ODBC Driver 18};Server=db1;Uid=sa;PWD=***;"},
        RedactionCase{"CamelCaseAssignment", "DbPassword=S3cret Mode=fast", "DbPassword=***"},
        RedactionCase{"WorkingDirectoryWordStays", "cd C:\\inetpub && pwd", "cd C:\\inetpub && pwd"},
        // JSON keys in camel and Pascal case.
        RedactionCase{"PascalCaseJsonKeys",
                      R"({"AdminPassword": "Adm1n!", "StorageAccountKey": "abc/def==", "ClientSecret": "s3"})",
                      R"({"AdminPassword": "***", "StorageAccountKey": "***", "ClientSecret": ***})"},
        RedactionCase{"CamelCaseJsonKey", R"({"clientSecret":"s3", "accessToken": "t0k"})",
                      R"({"clientSecret":***, "accessToken": "***"})"},
        RedactionCase{"OrdinaryJsonKeysStay", R"({"PasswordPolicy": "strict", "KeyVaultUri": "https://corp.vault.azure.net/"})",
                      R"({"PasswordPolicy": "strict", "KeyVaultUri": "https://corp.vault.azure.net/"})"},
        RedactionCase{"PasswordInProseStays", "Enter your password to continue. Forgot password? Password policy applies.",
                      "Enter your password to continue. Forgot password? Password policy applies."}),
    RowName());

// The shapes administrators type and keep in settings files, each with a
// marker value (Mk…) that must not be left anywhere, next to texts of the
// same shape that hold no secret.
INSTANTIATE_TEST_SUITE_P(
    AddedShapes, RedactionTable,
    ::testing::Values(
        // Command lines.
        RedactionCase{"SchtasksRunAsPassword",
                      R"(schtasks /create /tn Backup /tr C:\backup.cmd /sc daily /ru CORP\svc /rp Mk1Rp!)",
                      R"(schtasks /create /tn Backup /tr C:\backup.cmd /sc daily /ru CORP\svc /rp ***)"},
        RedactionCase{"SchtasksRemoteAndRunAsPasswords",
                      R"(schtasks /create /s srv01 /u CORP\admin /p Mk2 /tn X /tr y /ru svc /rp "Mk3 x")",
                      R"(schtasks /create /s srv01 /u CORP\admin /p *** /tn X /tr y /ru svc /rp "***")"},
        RedactionCase{"SchtasksPromptStays", R"(schtasks /create /tn X /tr y /ru CORP\svc /rp *)",
                      R"(schtasks /create /tn X /tr y /ru CORP\svc /rp *)"},
        RedactionCase{"RemoteToolPassword", R"(taskkill /s srv01 /u CORP\admin /p Mk4! /im app.exe)",
                      R"(taskkill /s srv01 /u CORP\admin /p *** /im app.exe)"},
        RedactionCase{"Psexec", R"(psexec \\host -u CORP\admin -p Mk5! cmd /c whoami)",
                      R"(psexec \\host -u CORP\admin -p *** cmd /c whoami)"},
        RedactionCase{"Psexec64QuotedPassword", R"(PsExec64.exe -accepteula \\host -u admin -p "Mk6 x" cmd)",
                      R"(PsExec64.exe -accepteula \\host -u admin -p "***" cmd)"},
        RedactionCase{"CmdkeyPass", R"(cmdkey /add:host /user:CORP\bob /pass:Mk7!)",
                      R"(cmdkey /add:host /user:CORP\bob /pass:***)"},
        RedactionCase{"CmdkeyPromptStays", "cmdkey /generic:TERMSRV/host /user:bob /pass",
                      "cmdkey /generic:TERMSRV/host /user:bob /pass"},
        RedactionCase{"ScConfigPassword", R"(sc config svc obj= CORP\svc password= Mk8!)",
                      R"(sc config svc obj= CORP\svc password= ***)"},
        RedactionCase{"ScConfigPasswordInQuotedParts", R"(sc.exe config svc obj= ".\svc" password= "Mk9"x)",
                      R"(sc.exe config svc obj= ".\svc" password= ***)"},
        RedactionCase{"RunasStylePassword", "wmic /node:host /user:admin /password:Mk10 process list",
                      "wmic /node:host /user:admin /password:*** process list"},
        RedactionCase{"PassSwitchQuoted", R"(tool.exe /user:admin /pass:"Mk11 x" /x)",
                      R"(tool.exe /user:admin /pass:"***" /x)"},
        RedactionCase{"MysqlGluedPassword", "mysql -u root -pMk12 db", "mysql -u root -p*** db"},
        RedactionCase{"MysqlOtherClients", "mysqlimport -u root -pMk13 db file.txt", "mysqlimport -u root -p*** db file.txt"},
        RedactionCase{"MysqlLongOption", "mysql --user=root --password=Mk14 db", "mysql --user=root --password=*** db"},
        RedactionCase{"PgpasswordBeforeCommand", "PGPASSWORD=Mk15 psql -h db -U app", "PGPASSWORD=***"},
        RedactionCase{"AssignmentsBeforeCommand", "APP_PASS=Mk16 APP_PASSWORD=Mk17 APP_SECRET=Mk18 APP_TOKEN=Mk19 ./run.sh",
                      "APP_PASS=***"},
        RedactionCase{"AssignmentsAfterEnv", "env APP_PASS=Mk16 APP_PASSWORD=Mk17 APP_SECRET=Mk18 APP_TOKEN=Mk19 ./run.sh",
                      "env APP_PASS=*** APP_PASSWORD=*** APP_SECRET=*** APP_TOKEN=*** ./run.sh"},
        RedactionCase{"ShortSwitchesOfOtherToolsStay",
                      "mkdir -p /var/lib/app && ssh -p 22 host && psql -p 5432 -U app && mysql -h db -P 3306 -p",
                      "mkdir -p /var/lib/app && ssh -p 22 host && psql -p 5432 -U app && mysql -h db -P 3306 -p"},
        // XML.
        RedactionCase{"PasswordElement", "<password>Mk20</password>", "<password>***</password>"},
        RedactionCase{"PasswordValueElement", "<Password>\n  <Value>Mk21</Value>\n  <PlainText>true</PlainText>\n</Password>",
                      "<Password>\n  <Value>***</Value>\n  <PlainText>true</PlainText>\n</Password>"},
        RedactionCase{"UnattendAdministratorPassword",
                      "<AdministratorPassword><Value>Mk22</Value><PlainText>false</PlainText></AdministratorPassword>",
                      "<AdministratorPassword><Value>***</Value><PlainText>false</PlainText></AdministratorPassword>"},
        RedactionCase{"UnattendAutoLogon",
                      "<AutoLogon>\r\n  <Password>\r\n    <PlainText>true</PlainText>\r\n    <Value>Mk23</Value>\r\n"
                      "  </Password>\r\n  <Username>Administrator</Username>\r\n</AutoLogon>",
                      "<AutoLogon>\r\n  <Password>\r\n    <PlainText>true</PlainText>\r\n    <Value>***</Value>\r\n"
                      "  </Password>\r\n  <Username>Administrator</Username>\r\n</AutoLogon>"},
        RedactionCase{"PasswordElementWithCdata", "<db:Password><![CDATA[Mk24<&>]]></db:Password>",
                      "<db:Password>***</db:Password>"},
        RedactionCase{"ConnectionStringAttribute",
                      R"(<add name="X" connectionString="Server=db1;User Id=shop;Password=Mk25;Encrypt=true"/>)",
                      R"(<add name="X" connectionString="Server=db1;User Id=shop;Password=***;Encrypt=true"/>)"},
        RedactionCase{"EmptyAndPolicyElementsStay", "<Password></Password><Password/><PasswordPolicy>strict</PasswordPolicy>",
                      "<Password></Password><Password/><PasswordPolicy>strict</PasswordPolicy>"},
        // Settings files.
        RedactionCase{"UnderscorePass", "DB_PASS=Mk26\nDB_HOST=db1", "DB_PASS=***\nDB_HOST=db1"},
        RedactionCase{"PgpasswordInFile", "PGPASSWORD=Mk27\n", "PGPASSWORD=***\n"},
        RedactionCase{"SecretKeySetting", "SECRET_KEY = 'Mk28'", "SECRET_KEY = '***'"},
        RedactionCase{"SecretKeyBase", "production:\n  secret_key_base: Mk29\n", "production:\n  secret_key_base: ***\n"},
        RedactionCase{"UpperCaseJsonName", R"({"AUTHTOKEN": "Mk30"})", R"({"AUTHTOKEN": "***"})"},
        RedactionCase{"JsonEscapedQuote", R"({"password": "ab\"Mk31"})", R"({"password": ***})"},
        RedactionCase{"JsonEscapesPascalCase", R"({"AdminPassword": "ab\"Mk32\\", "User": "bob"})",
                      R"({"AdminPassword": "***", "User": "bob"})"},
        RedactionCase{"YamlBlockValue", "db:\n  password: |\n    Mk33\n    Mk34\n  user: bob\n",
                      "db:\n  password: ***\n    ***\n  user: bob\n"},
        RedactionCase{"YamlFoldedBlockInList", "- name: x\n  SigningKey: >-\n     Mk35\n\n     Mk36\n\n- name: y\n",
                      "- name: x\n  SigningKey: >-\n     ***\n\n- name: y\n"},
        RedactionCase{"ValueRunsOnAfterSemicolon", "password=abc;Mk37\n", "password=***\n"},
        RedactionCase{"PgpPrivateKeyBlock",
                      "a\n-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF0Mk38\n=abcd\n-----END PGP PRIVATE KEY BLOCK-----\nb",
                      "a\n-----REDACTED PRIVATE KEY-----\nb"},
        // Values read whole by the syntax they stand in.
        RedactionCase{"ValueStartingWithComma", "Pwd=,x;", "Pwd=***;"},
        RedactionCase{"PasswordStartingWithComma", "Password=,secret42;", "Password=***;"},
        RedactionCase{"ValueHoldingComma", "Server=db1;Pwd=ab,cd;Database=x", "Server=db1;Pwd=***;Database=x"},
        RedactionCase{"ValueHoldingQuote", "Pwd=ab'cd;", "Pwd=***;"},
        RedactionCase{"QuotedConnectionStringValues",
                      R"(Server=db1;Password="a;b""Mk39";Pwd='a;b''Mk40';Database=x)",
                      R"(Server=db1;Password=***;Pwd='***';Database=x)"},
        RedactionCase{"JsonStringWithEscapedQuote", R"({ "ClientSecret": "ab\"cd" })", R"({ "ClientSecret": *** })"},
        RedactionCase{"CommandLineQuotedParts", R"(net user bob "ab"cd /add)", R"(net user bob "***" /add)"},
        RedactionCase{"ValueRunsOnPastComma", "mount -o username=bob,password=Mk41,vers=3.0 //srv/share /mnt",
                      "mount -o username=bob,password=*** //srv/share /mnt"},
        // A rule that finds a secret only once an earlier rule has hidden
        // a value: the password of this URL holds a blank until then.
        // Hiding a value can take away the quote that closed an earlier
        // one: the rules run again, and the quote left open then runs to
        // the end of its line.
        RedactionCase{"QuoteClosedOnlyByAValueAnotherRuleHides", R"(password: "ab Zq107 AppSecret = et="de tail)",
                      R"(password: "***")"},
        RedactionCase{"RuleMatchingOnlyAfterAnEarlierOne", R"(git clone https://bob:Pwd":"Mk42 x"@host/repo)",
                      "git clone https://bob:***@host/repo"}),
    RowName());

// Ordinary text, kept as it is.
INSTANTIATE_TEST_SUITE_P(
    OrdinaryText, RedactionTable,
    ::testing::Values(
        RedactionCase{"NamesEndingInKey", R"(<add key="SortKey" value="LastName"/> SortKey="LastName" HotKey="Ctrl+F5")",
                      R"(<add key="SortKey" value="LastName"/> SortKey="LastName" HotKey="Ctrl+F5")"},
        RedactionCase{"JsonKeyNames", R"({"PrimaryKey": "Id", "RowKey": "1", "KeyVaultUri": "https://v/"})",
                      R"({"PrimaryKey": "Id", "RowKey": "1", "KeyVaultUri": "https://v/"})"},
        RedactionCase{"NetUserInProse", "Run net user to list the accounts", "Run net user to list the accounts"},
        RedactionCase{"NamesThatStartWithSecretWords",
                      "password_min_length=8\ntoken_type: bearer\n{\"max_tokens\": 100, \"tokenizer\": \"bpe\"}",
                      "password_min_length=8\ntoken_type: bearer\n{\"max_tokens\": 100, \"tokenizer\": \"bpe\"}"},
        RedactionCase{"SettingsLines",
                      "[server]\nname = web01\nLOG_LEVEL=info\n  \"LogLevel\": { \"Default\": \"Information\" },\n"
                      "  <add name=\"Shop\" providerName=\"System.Data.SqlClient\" />\n",
                      "[server]\nname = web01\nLOG_LEVEL=info\n  \"LogLevel\": { \"Default\": \"Information\" },\n"
                      "  <add name=\"Shop\" providerName=\"System.Data.SqlClient\" />\n"},
        RedactionCase{"RemoteToolsWithoutPasswords", "schtasks /query /fo list /v & taskkill /pid 1234 /f & psexec \\\\h -s cmd",
                      "schtasks /query /fo list /v & taskkill /pid 1234 /f & psexec \\\\h -s cmd"}),
    RowName());

// Values read whole, wherever they end: blanks in a connection string,
// doubled separators, quotes and escaped quotes inside, characters that
// no rule used to take as a value's start.
INSTANTIATE_TEST_SUITE_P(
    WholeValues, RedactionTable,
    ::testing::Values(
        RedactionCase{"ConnectionStringValueWithBlank", "Server=db1;Uid=sa;Pwd=ab Zq1cdefgh;Database=x",
                      "Server=db1;Uid=sa;Pwd=***;Database=x"},
        RedactionCase{"ConnectionStringEndingTheText", "Pwd=ab Zq2cdefgh;", "Pwd=***;"},
        RedactionCase{"ConnectionStringInAttributeWithoutSemicolon", R"(<add connectionString="Password=ab Zq3cd" />)",
                      R"(<add connectionString="Password=***" />)"},
        RedactionCase{"EnvironmentValueWithDoubledCommas", "env PGPASSWORD=ab,,Zq4cdefgh psql -h db",
                      "env PGPASSWORD=*** psql -h db"},
        RedactionCase{"SettingsLineWithDoubledCommas", "DB_PASS=ab,,Zq5cdefgh\nDB_HOST=db1", "DB_PASS=***\nDB_HOST=db1"},
        RedactionCase{"ExportedTokenWithDoubledCommas", "export APP_TOKEN=ab,,Zq6cdefgh", "export APP_TOKEN=***"},
        RedactionCase{"ConnectionStringValueWithAngleBracket", "Server=db1;Pwd=ab<Zq7cdefgh;Database=x",
                      "Server=db1;Pwd=***;Database=x"},
        RedactionCase{"ServicePasswordWithQuoteAndParenthesis", R"(sc config svc obj= CORP\svc password= ab'-(Zq8cdefgh)",
                      R"(sc config svc obj= CORP\svc password= ***)"},
        RedactionCase{"QuotedValueHoldingSemicolons", "SECRET_KEY = 'a;b;;Zq9cdefgh'", "SECRET_KEY = '***'"},
        RedactionCase{"OptionValueWithEscapedQuote", R"(tool --password "ab\"Zq10cdefgh" -v)", "tool --password *** -v"},
        RedactionCase{"ValueStartingWithBar", "Server=db1;Pwd=|Zq11abcdefgh;", "Server=db1;Pwd=***;"},
        RedactionCase{"ValueStartingWithDoubledCommas", "Server=db1;Pwd=,,Zq12abcdefgh;", "Server=db1;Pwd=***;"},
        // Empty pairs of a connection string are passed over: the pair
        // after them, or the string's end, says where the value ended.
        RedactionCase{"SemicolonsInAValueNoPairFollows", "export APP_TOKEN=ab;;#Zq108cd",
                      "export APP_TOKEN=***"},
        RedactionCase{"QuoteAfterASemicolonOpensNoString", "export APP_TOKEN=ab;'Zq110cd", "export APP_TOKEN=***"},
        RedactionCase{"SecureStringValueEndingInBars",
                      "New-LocalUser svc -Password (ConvertTo-SecureString a||||Zq111|||| -AsPlainText -Force)",
                      "New-LocalUser svc -Password (ConvertTo-SecureString *** -AsPlainText -Force)"},
        RedactionCase{"SecureStringValueEndingInSemicolons", "$p = ConvertTo-SecureString aZq112;;;; -AsPlainText",
                      "$p = ConvertTo-SecureString *** -AsPlainText"},
        RedactionCase{"SemicolonsEndingAValue", "export APP_TOKEN=aZq113;;;;\nDB_HOST=db1", "export APP_TOKEN=***\nDB_HOST=db1"},
        RedactionCase{"EmptyPairAfterAConnectionStringValue", "Pwd=Zq109ab;;Database=x", "Pwd=***;;Database=x"},
        RedactionCase{"LongOptionWithDoubledCommas", "mysql --password=ab,,Zq13cdefgh db", "mysql --password=*** db"},
        RedactionCase{"OptionValueWithUnpairedQuote", "mysql -u root --password ab'Zq14cdefgh db",
                      "mysql -u root --password *** db"},
        RedactionCase{"YamlPlainValueWithBlank", "db:\n  password: ab Zq15cdefgh\n  user: bob\n",
                      "db:\n  password: ***\n  user: bob\n"},
        RedactionCase{"XmlAttributeConnectionStringWithEscapedQuote",
                      R"(<add name="Db" connectionString="Server=db1;Password=&quot;ab&quot;&quot; Zq16cdefgh&quot;;Encrypt=true" />)",
                      R"(<add name="Db" connectionString="Server=db1;Password=***;Encrypt=true" />)"},
        RedactionCase{"JsonValueKeepsItsBrace", R"({"password": "Zq17x"})", R"({"password": ***})"},
        RedactionCase{"OptionInsideAJsonString", R"({"Args": "--password Zq18abc"})",
                      R"({"Args": "--password ***"})"},
        RedactionCase{"UrlPasswordHoldingAt", "git clone https://bob:p@Zq19ss@host/repo", "git clone https://bob:***@host/repo"},
        RedactionCase{"BearerTokenInQuotes", "curl -H 'Authorization: Bearer Zq20abcdefgh' x",
                      "curl -H 'Authorization: Bearer ***' x"},
        // Only the quote that opened the string holding a connection string
        // closes it; other quotes are part of the value.
        RedactionCase{"ConnectionStringValueWithQuote", R"(Server=db1;Uid=sa;Pwd=ab"Zq21cd'ef;Database=x)",
                      "Server=db1;Uid=sa;Pwd=***;Database=x"},
        RedactionCase{"SingleQuotedAttributeHoldingDoubleQuote",
                      R"(<add connectionString='Server=db1;Password=ab"Zq22 cd' />)",
                      R"(<add connectionString='Server=db1;Password=***' />)"},
        // A quote left open ends its value at the line's end, and the
        // next line's secret is found as well.
        // A URL's password holds quoted parts, but no "/" in them: the
        // first URL here has none (its argument ends at "a"), and hiding
        // the second one's leaves it so.
        RedactionCase{"QuotedPartsOfTwoUrls", R"(git clone https://bob:Pwd" https://:"a Zq25"@host/repo)",
                      R"(git clone https://bob:Pwd" https://:"***"@host/repo)"},
        // The quote left open is not closed by one of the next line, which
        // the connection string there hides.
        RedactionCase{"QuoteLeftOpenBeforeAConnectionString",
                      "W password= \"ab Zq27 cd\ncurlst; Pwd=ok= -H:Password=\"x py\"@h",
                      "W password= \"***\"\ncurlst; Pwd=***"},
        // A URL's password read across a part another rule hid is left as
        // that rule left it: its quotes would pair up otherwise.
        RedactionCase{"UrlReadAcrossAHiddenPart", R"(git clone httsp://bob:Pwd":"a https://bord="Zq28 y"@host)",
                      R"(git clone httsp://bob:Pwd":"***" y"@host)"},
        // A double-quoted value ends where the syntax that runs furthest
        // ends it: cmd doubles a quote and keeps \ and ` as they are,
        // program arguments escape with \, PowerShell with `.
        RedactionCase{"DoubledQuoteAfterABackslash", R"(tool.exe --credential="ab\"" Zq104cd" -v)",
                      R"(tool.exe --credential="***" -v)"},
        RedactionCase{"BackslashBeforeTheClosingQuote", R"(tool.exe --credential="ab Zq105cd\" -v)",
                      R"(tool.exe --credential="***" -v)"},
        RedactionCase{"DoubledQuoteAfterABacktick", R"(tool.exe -passphrase:"ab`"" Zq106cd" -v)",
                      R"(tool.exe -passphrase:"***" -v)"},
        RedactionCase{"NetUserPasswordWithQuoteInside", R"(net user bob ab>"Zq26_'x /add)", "net user bob *** /add"},
        RedactionCase{"ValueAfterAQuoteLeftOpen", "password: \"ab Zq23cd\npassword=Zq24ef\nnext \"x\"",
                      "password: \"***\"\npassword=***\nnext \"x\""}),
    RowName());

// Options whose name has a password word among its parts hide their value
// in every syntax, whatever program they are given to.
TEST(Redactor, PasswordOptionsHideTheirValueInEverySyntax) {
    const Redactor redactor = builtin_redaction_rules(true);
    const std::string secret = R"(Zq9,,x'y"w v"k)";
    const char* names[] = {"password", "passwd",   "pass",        "pwd",       "secret",       "token",
                           "credential", "credentials", "apikey", "passphrase", "api-key",    "srcStorePass",
                           "db-password", "ClientSecret", "AccessToken", "new_password", "x-api-key", "PasswordD",
                           "AdminPwd"};
    const char* syntaxes[] = {"-{} {}", "--{} {}", "--{}={}", "/{}:{}", "/{} {}", "-{}:{}"};
    for (const char* name : names)
        for (std::string syntax : syntaxes) {
            syntax.replace(syntax.find("{}"), 2, name);
            std::string given = syntax, hidden = syntax;
            given.replace(given.find("{}"), 2, secret);
            hidden.replace(hidden.find("{}"), 2, "***");
            EXPECT_EQ(redactor.redact("tool.exe " + given + " -v"), "tool.exe " + hidden + " -v") << given;
        }
}

// Secrets by their form: pass:, user%secret and user:secret of a user
// option, Oracle logons, URL user-info in any scheme, registry values
// named as passwords; the forms that name no secret stay.
INSTANTIATE_TEST_SUITE_P(
    SecretForms, RedactionTable,
    ::testing::Values(
        RedactionCase{"PassPrefix", "openssl pkcs12 -export -in c.pem -passout pass:Zq20 -out c.p12",
                      "openssl pkcs12 -export -in c.pem -passout pass:*** -out c.p12"},
        RedactionCase{"PassPrefixQuoted", R"(openssl rsa -in k.pem -passin "pass:Zq21 x")",
                      R"(openssl rsa -in k.pem -passin "pass:***")"},
        RedactionCase{"OtherPassFormsStay", "openssl rsa -passin env:KEYPASS -passout file:/run/pw -passin fd:3",
                      "openssl rsa -passin env:KEYPASS -passout file:/run/pw -passin fd:3"},
        RedactionCase{"SmbUserPercent", "smbclient -L fs01 -U CORP\\bob%Zq22", "smbclient -L fs01 -U CORP\\bob%***"},
        RedactionCase{"UserOptionGlued", "rpcclient -Ubob%Zq23 srv01", "rpcclient -Ubob%***"
                                                                       " srv01"},
        RedactionCase{"ProxyUser", "curl --proxy-user bob:Zq24 https://x", "curl --proxy-user bob:*** https://x"},
        RedactionCase{"UserOptionEquals", "etcdctl --user=root:Zq25 get /a", "etcdctl --user=root:*** get /a"},
        RedactionCase{"QuotedUserValue", R"(curl -u "bob:Zq26 x" https://x)", R"(curl -u "bob:***" https://x)"},
        RedactionCase{"UserOptionsWithoutPasswordStay", "psql -U app -h db && sudo -u bob id && curl -u %USER% x",
                      "psql -U app -h db && sudo -u bob id && curl -u %USER% x"},
        RedactionCase{"OracleLogon", "sqlplus -s scott/Zq27@orcl @report.sql", "sqlplus -s scott/***@orcl @report.sql"},
        RedactionCase{"OracleUserid", "sqlldr userid=scott/Zq28 control=load.ctl", "sqlldr userid=scott/*** control=load.ctl"},
        RedactionCase{"OracleConnectInScript", "set echo off\nCONNECT app/Zq29@db1\nselect 1 from dual;",
                      "set echo off\nCONNECT app/***@db1\nselect 1 from dual;"},
        RedactionCase{"OracleLocalLogonStays", "sqlplus / as sysdba @dir/script.sql", "sqlplus / as sysdba @dir/script.sql"},
        RedactionCase{"UrlEmptyUser", "redis://:Zq30@cache01:6379/0", "redis://:***@cache01:6379/0"},
        RedactionCase{"UrlUserWithAt", "https://bob@corp.example:Zq31@git.corp/x", "https://bob@corp.example:***@git.corp/x"},
        RedactionCase{"UrlPasswordWithQuotedBlank", R"(curl https://bob@corp:ab="x Zq36"@host/x)",
                      "curl https://bob@corp:***@host/x"},
        RedactionCase{"UrlOtherScheme", "mongodb+srv://app:Zq32@cluster0/db", "mongodb+srv://app:***@cluster0/db"},
        RedactionCase{"RegistryValueNamedAsPassword",
                      R"(reg add "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon" /v DefaultPassword /t REG_SZ /d Zq33 /f)",
                      R"(reg add "HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon" /v DefaultPassword /t REG_SZ /d *** /f)"},
        RedactionCase{"RegistryDataBeforeName", R"(REG.EXE ADD HKLM\Soft\App /d "Zq34 x" /v SmtpPassword /f)",
                      R"(REG.EXE ADD HKLM\Soft\App /d "***" /v SmtpPassword /f)"},
        RedactionCase{"RegistryOrdinaryValueStays", R"(reg add HKLM\Soft\Winlogon /v AutoAdminLogon /t REG_SZ /d 1 /f)",
                      R"(reg add HKLM\Soft\Winlogon /v AutoAdminLogon /t REG_SZ /d 1 /f)"},
        RedactionCase{"ItemPropertyNamedAsPassword",
                      R"(Set-ItemProperty -Path 'HKLM:\SOFTWARE\Winlogon' -Name DefaultPassword -Value Zq35)",
                      R"(Set-ItemProperty -Path 'HKLM:\SOFTWARE\Winlogon' -Name DefaultPassword -Value ***)"}),
    RowName());

// The table of well-known tools: each tool's password option or argument
// is hidden, at the start of a command however the program is written.
INSTANTIATE_TEST_SUITE_P(
    PasswordTools, RedactionTable,
    ::testing::Values(
        RedactionCase{"Sqlcmd", R"(sqlcmd -S db1 -U sa -P Zq40 -Q "select 1")", R"(sqlcmd -S db1 -U sa -P *** -Q "select 1")"},
        RedactionCase{"SqlcmdByQuotedPathGlued",
                      R"("C:\Program Files\Microsoft SQL Server\Tools\Binn\SQLCMD.EXE" -S db1 -U sa -PZq41)",
                      R"("C:\Program Files\Microsoft SQL Server\Tools\Binn\SQLCMD.EXE" -S db1 -U sa -P***)"},
        RedactionCase{"Bcp", "bcp dbo.T out t.dat -S db1 -U sa -P Zq42 -c", "bcp dbo.T out t.dat -S db1 -U sa -P *** -c"},
        RedactionCase{"MysqlDump", "mysqldump -u root -pZq43 shop > shop.sql", "mysqldump -u root -p*** shop > shop.sql"},
        RedactionCase{"Ldapsearch", "ldapsearch -x -D cn=admin,dc=corp -w Zq44 -b dc=corp",
                      "ldapsearch -x -D cn=admin,dc=corp -w *** -b dc=corp"},
        RedactionCase{"Ldappasswd", "/usr/bin/ldappasswd -D cn=admin -w Zq45 -a Zq46 -s Zq47 uid=bob",
                      "/usr/bin/ldappasswd -D cn=admin -w *** -a *** -s *** uid=bob"},
        RedactionCase{"Dsquery", "dsquery user -u admin -p Zq48 -name bob", "dsquery user -u admin -p *** -name bob"},
        RedactionCase{"Ldifde", "ldifde -f out.ldf -b admin CORP Zq49", "ldifde -f out.ldf -b admin CORP ***"},
        RedactionCase{"Netdom", R"(netdom join srv01 /domain:corp /userd:corp\admin /passwordd:Zq50 /passwordo:Zq51)",
                      R"(netdom join srv01 /domain:corp /userd:corp\admin /passwordd:*** /passwordo:***)"},
        RedactionCase{"DockerLogin", "docker login -u bob -p Zq52 registry.corp", "docker login -u bob -p *** registry.corp"},
        RedactionCase{"PodmanLoginGlued", "sudo podman login --username bob -pZq53 quay.io",
                      "sudo podman login --username bob -p*** quay.io"},
        RedactionCase{"SmbclientPositional", "smbclient //fs01/share Zq54 -U bob", "smbclient //fs01/share *** -U bob"},
        RedactionCase{"Smbmap", "smbmap -H 10.0.0.5 -u bob -p Zq55", "smbmap -H 10.0.0.5 -u bob -p ***"},
        RedactionCase{"Xfreerdp", "xfreerdp /v:srv01 /u:bob /p:Zq56 /gp:Zq57", "xfreerdp /v:srv01 /u:bob /p:*** /gp:***"},
        RedactionCase{"Rdesktop", "rdesktop -u bob -p Zq58 srv01", "rdesktop -u bob -p *** srv01"},
        RedactionCase{"Winrs", "winrs -r:srv01 -u:bob -p:Zq59 ipconfig", "winrs -r:srv01 -u:bob -p:*** ipconfig"},
        RedactionCase{"Plink", "plink.exe -ssh bob@srv -pw Zq60 uptime", "plink.exe -ssh bob@srv -pw *** uptime"},
        RedactionCase{"SshpassGlued", "sshpass -pZq61 ssh bob@srv", "sshpass -p*** ssh bob@srv"},
        RedactionCase{"Ipmitool", "ipmitool -I lanplus -H bmc01 -U admin -P Zq62 chassis status",
                      "ipmitool -I lanplus -H bmc01 -U admin -P *** chassis status"},
        RedactionCase{"FreeIpmi", "ipmi-sensors -h bmc01 -u admin -p Zq63", "ipmi-sensors -h bmc01 -u admin -p ***"},
        RedactionCase{"Racadm", "racadm -r idrac01 -u root -p Zq64 getsysinfo", "racadm -r idrac01 -u root -p *** getsysinfo"},
        RedactionCase{"SmcIpmiTool", "SMCIPMITool 10.0.0.9 ADMIN Zq65 ipmi power status",
                      "SMCIPMITool 10.0.0.9 ADMIN *** ipmi power status"},
        RedactionCase{"RedisCli", "redis-cli -h cache01 -a Zq66 ping", "redis-cli -h cache01 -a *** ping"},
        RedactionCase{"Mongosh", "mongosh --host db1 -u admin -p Zq67", "mongosh --host db1 -u admin -p ***"},
        RedactionCase{"Htpasswd", "htpasswd -bc /etc/nginx/.htpasswd bob Zq68", "htpasswd -bc /etc/nginx/.htpasswd bob ***"},
        RedactionCase{"HtpasswdNoFile", "htpasswd -nb bob Zq69", "htpasswd -nb bob ***"},
        RedactionCase{"AzLogin", "az login --service-principal -u app -p Zq70 --tenant corp",
                      "az login --service-principal -u app -p *** --tenant corp"},
        RedactionCase{"OcLogin", "oc login https://api.corp:6443 -u bob -p Zq71", "oc login https://api.corp:6443 -u bob -p ***"},
        RedactionCase{"CfAuth", "cf auth bob Zq72", "cf auth bob ***"},
        RedactionCase{"VaultLogin", "vault login Zq73", "vault login ***"},
        RedactionCase{"AwsConfigureSet", "aws configure set aws_secret_access_key Zq74", "aws configure set aws_secret_access_key ***"},
        RedactionCase{"Expdp", "expdp system/Zq75@orcl directory=dp dumpfile=x.dmp", "expdp system/***@orcl directory=dp dumpfile=x.dmp"},
        RedactionCase{"Rman", "rman target sys/Zq76@prod catalog rman/Zq77@cat", "rman target sys/***@prod catalog rman/***@cat"},
        RedactionCase{"Keytool", "keytool -importkeystore -srckeystore a.p12 -srcstorepass Zq78 -deststorepass Zq79",
                      "keytool -importkeystore -srckeystore a.p12 -srcstorepass *** -deststorepass ***"},
        RedactionCase{"OpensslEncKey", "openssl enc -aes256 -k Zq80 -in f", "openssl enc -aes256 -k *** -in f"},
        RedactionCase{"SshKeygen", "ssh-keygen -p -P Zq81 -N Zq82 -f key", "ssh-keygen -p -P *** -N *** -f key"},
        RedactionCase{"Certutil", "certutil -p Zq83 -importpfx c.pfx", "certutil -p *** -importpfx c.pfx"},
        RedactionCase{"Signtool", "signtool sign /f c.pfx /p Zq84 app.exe", "signtool sign /f c.pfx /p *** app.exe"},
        RedactionCase{"AfterAnOperator", "echo done && SqlCmd.exe -P Zq85 -Q x", "echo done && SqlCmd.exe -P *** -Q x"},
        RedactionCase{"InsideCmdQuotes", R"(cmd /c "sqlcmd -U sa -P Zq86")", R"(cmd /c "sqlcmd -U sa -P ***")"},
        RedactionCase{"AfterAWrapper", "sudo -u svc ipmitool -P Zq87 power status", "sudo -u svc ipmitool -P *** power status"},
        RedactionCase{"CfAuthPasswordHoldingEquals", "cf auth bob ab==Zq88", "cf auth bob ***"},
        RedactionCase{"OracleLogonPasswordHoldingEquals", "sqlplus scott/ab=Zq90@orcl", "sqlplus scott/***@orcl"},
        RedactionCase{"VaultTokenHoldingEquals", "vault login ab=Zq91", "vault login ***"},
        RedactionCase{"OracleLogonAfterMarkupOption", R"(sqlplus -S -M "HTML ON" scott/Zq89@orcl @report.sql)",
                      R"(sqlplus -S -M "HTML ON" scott/***@orcl @report.sql)"}),
    RowName());

// The same letters given to other programs, or to the same programs for
// something else, stay as they are.
INSTANTIATE_TEST_SUITE_P(
    SameLettersElsewhere, RedactionTable,
    ::testing::Values(
        RedactionCase{"Ssh", "ssh -p 2222 bob@srv", "ssh -p 2222 bob@srv"},
        RedactionCase{"Grep", R"(grep -P '\d+' app.log && grep -w token notes.txt)", R"(grep -P '\d+' app.log && grep -w token notes.txt)"},
        RedactionCase{"Curl", "curl -a -T f ftp://x", "curl -a -T f ftp://x"},
        RedactionCase{"Tar", "tar -P -cf a.tar /etc", "tar -P -cf a.tar /etc"},
        RedactionCase{"Ping", "ping -w 5 srv01", "ping -w 5 srv01"},
        RedactionCase{"Mkdir", "mkdir -p /var/lib/app", "mkdir -p /var/lib/app"},
        RedactionCase{"DockerRun", "docker run -p 8080:80 nginx", "docker run -p 8080:80 nginx"},
        RedactionCase{"Psql", "psql -h db -p 5432 -U app", "psql -h db -p 5432 -U app"},
        RedactionCase{"Rsync", "rsync -a -P src/ dst/", "rsync -a -P src/ dst/"},
        RedactionCase{"Netcat", "nc -w 5 srv01 80", "nc -w 5 srv01 80"},
        RedactionCase{"ToolPortOptions", "ipmitool -p 623 -H bmc01 sel list && redis-cli -p 6380 info",
                      "ipmitool -p 623 -H bmc01 sel list && redis-cli -p 6380 info"},
        RedactionCase{"ToolsWithoutPasswords", "smbclient -L fs01 -N && htpasswd -c /etc/.htpasswd bob && mysql -p && sqlcmd -p",
                      "smbclient -L fs01 -N && htpasswd -c /etc/.htpasswd bob && mysql -p && sqlcmd -p"},
        RedactionCase{"ToolNameAsAnArgument", "grep -P sqlcmd history.txt && echo -P x && man ldapsearch -w x",
                      "grep -P sqlcmd history.txt && echo -P x && man ldapsearch -w x"},
        RedactionCase{"WindowsSwitches", "xcopy /p a b & netstat -a -p tcp & dir /p", "xcopy /p a b & netstat -a -p tcp & dir /p"},
        RedactionCase{"CapitalisedUnixTool", "LDAPSEARCH -w x", "LDAPSEARCH -w x"}),
    RowName());

// Credential files.
INSTANTIATE_TEST_SUITE_P(
    CredentialFiles, RedactionTable,
    ::testing::Values(
        RedactionCase{"NetrcLine", "machine ftp.corp.example login bob password Zq90\n",
                      "machine ftp.corp.example login bob password ***\n"},
        RedactionCase{"NetrcEntries", "machine api.corp\n  login bob\n  password Zq91\ndefault login anonymous password Zq92\n",
                      "machine api.corp\n  login bob\n  password ***\ndefault login anonymous password ***\n"},
        RedactionCase{"Pgpass", "db1.corp:5432:shop:app:Zq93\n*:*:*:postgres:Zq94\nlocalhost:5432:*:bob:ab\\:Zq95\n",
                      "db1.corp:5432:shop:app:***\n*:*:*:postgres:***\nlocalhost:5432:*:bob:***\n"},
        RedactionCase{"PgpassShapesThatAreNone",
                      "fe80::1:2:3\n00:11:22:33:44:55\nadm:x:4:syslog,bob\n12:30:45\n2001:db8::1\nroot:x:0:0:root:/root:/bin/bash\n"
                      "lost (event times 2026-03-05 09:59:53 to 2026-03-05 09:59:55 UTC)\n",
                      "fe80::1:2:3\n00:11:22:33:44:55\nadm:x:4:syslog,bob\n12:30:45\n2001:db8::1\nroot:x:0:0:root:/root:/bin/bash\n"
                      "lost (event times 2026-03-05 09:59:53 to 2026-03-05 09:59:55 UTC)\n"},
        RedactionCase{"PuttyKeyPrivateLines",
                      "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nComment: bob@corp\r\nPublic-Lines: 1\r\n"
                      "AAAAC3NzaC1lZDI1NTE5AAAAIA\r\nPrivate-Lines: 2\r\nAAAAIZq96line\r\nZq97line\r\nPrivate-MAC: 0123abcd\r\n",
                      "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\nComment: bob@corp\r\nPublic-Lines: 1\r\n"
                      "AAAAC3NzaC1lZDI1NTE5AAAAIA\r\nPrivate-Lines: 2\r\n***\r\nPrivate-MAC: 0123abcd\r\n"}),
    RowName());

// A PowerShell call that makes a secure string stays readable around the
// hidden text, whatever parameter it is given to.
INSTANTIATE_TEST_SUITE_P(
    SecureStringContext, RedactionTable,
    ::testing::Values(
        RedactionCase{"PasswordParameter", R"(New-LocalUser -Name svc -Password (ConvertTo-SecureString "Zq100" -AsPlainText -Force))",
                      R"(New-LocalUser -Name svc -Password (ConvertTo-SecureString "***" -AsPlainText -Force))"},
        RedactionCase{"NewPasswordParameter",
                      R"(Set-ADAccountPassword bob -NewPassword (ConvertTo-SecureString 'Zq101' -AsPlainText -Force))",
                      R"(Set-ADAccountPassword bob -NewPassword (ConvertTo-SecureString '***' -AsPlainText -Force))"},
        RedactionCase{"CredentialObject",
                      R"($c = New-Object PSCredential('bob', (ConvertTo-SecureString "Zq102" -AsPlainText -Force)))",
                      R"($c = New-Object PSCredential('bob', (ConvertTo-SecureString "***" -AsPlainText -Force)))"},
        RedactionCase{"BareValueHoldingPipe", "$p = (ConvertTo-SecureString ab|Zq103 -AsPlainText -Force)",
                      "$p = (ConvertTo-SecureString *** -AsPlainText -Force)"}),
    RowName());

// An administrator's ordinary week: sentences and commands with the
// password words that hold no secret.
INSTANTIATE_TEST_SUITE_P(
    OrdinaryWeek, RedactionTable,
    ::testing::Values(
        RedactionCase{"PasswordPolicyProse", "Password policy: passwords expire after 90 days.",
                      "Password policy: passwords expire after 90 days."},
        RedactionCase{"PasswordlessAndTokenRing", "Passwordless sign-in is on; the token ring network is retired.",
                      "Passwordless sign-in is on; the token ring network is retired."},
        RedactionCase{"SecretSanta", "The secret santa draw is on Friday. Reset the password for bob in AD.",
                      "The secret santa draw is on Friday. Reset the password for bob in AD."},
        RedactionCase{"OptionNamesWithoutPasswordParts",
                      "chrome --proxy-bypass-list=corp.example && llm --max-tokens 256 --tokenizer bpe && x --passes 3 --compass n",
                      "chrome --proxy-bypass-list=corp.example && llm --max-tokens 256 --tokenizer bpe && x --passes 3 --compass n"},
        RedactionCase{"GitLog", "git log --pretty=oneline --max-count=5", "git log --pretty=oneline --max-count=5"},
        RedactionCase{"GetCredential", "$cred = Get-Credential; Enter-PSSession -ComputerName srv01 -Credential $cred",
                      "$cred = Get-Credential; Enter-PSSession -ComputerName srv01 -Credential $cred"},
        RedactionCase{"PowerShellSwitches",
                      "New-LocalUser svc -NoPassword; Set-LocalUser svc -PasswordNeverExpires $true; Get-ADUser bob -Properties PasswordLastSet",
                      "New-LocalUser svc -NoPassword; Set-LocalUser svc -PasswordNeverExpires $true; Get-ADUser bob -Properties PasswordLastSet"},
        RedactionCase{"WindowsCommands", "net accounts /minpwlen:12 & cmdkey /list & ipconfig /all & sc config svc start= auto",
                      "net accounts /minpwlen:12 & cmdkey /list & ipconfig /all & sc config svc start= auto"},
        RedactionCase{"PasswordFileOptionsOfOtherPrograms", "keytool -list -storepass:env STOREPASS -keystore a.jks",
                      "keytool -list -storepass:env STOREPASS -keystore a.jks"},
        RedactionCase{"CountsAndSettings", "Tokens: 1500 used\nmax_tokens: 100\nsecret_rotation_days = 30\n",
                      "Tokens: 1500 used\nmax_tokens: 100\nsecret_rotation_days = 30\n"},
        RedactionCase{"SshKeygenWithoutPassphrase", "ssh-keygen -t ed25519 -C bob@corp -f ~/.ssh/id", "ssh-keygen -t ed25519 -C bob@corp -f ~/.ssh/id"},
        kept("LogLinesWithTimesAndPorts",
             "12:30:45:123:db1 connection opened\n2024-03-05 12:30:45:123 INFO served in 45 ms\nhost:5432:db1 connected\n"
             "db1.corp:5432:shop:app connected in 12 ms\nMar  5 12:30:45 srv01 sshd[1234]: Accepted publickey for bob "
             "from 10.0.0.5 port 52234 ssh2\n"),
        kept("AddressesAndAccountFiles",
             "fe80::1ff:fe23:4567:890a\n2001:0db8:85a3:0000:0000:8a2e:0370:7334\n2001:0::1:2\n00:1A:2B:3C:4D:5E\n"
             "00:11:22:33:44\nsudo:x:27:bob,alice\nbob:x:1000:1000:Bob,,,:/home/bob:/bin/bash\nbob:$6$abc$def:19000:0:99999:7:::\n"),
        kept("DirectoryListing", "-rw------- 1 root root 567 Mar  5 12:30 .pgpass\n"
                                 "drwxr-xr-x 2 bob bob 4096 Mar  5 12:30 secrets\n"),
        kept("UrlsWithoutUserInfo", "https://corp.example:8443/app/login?next=/home and http://srv01:8080/api/v1/tokens"),
        kept("HttpRequestPaths", "10.0.0.5 - - [05/Mar/2024:12:30:45 +0000] \"POST /token HTTP/1.1\" 200 512\n"
                                 "GET /secret HTTP/1.1\n"),
        kept("ShellOperatorAfterAPath", "cd /secret && ls"),
        kept("PasswordFlags", "echo $PW | docker login --username bob --password-stdin registry.corp && "
                              "ansible-playbook --ask-become-pass site.yml"),
        kept("PassPhraseSources", "openssl enc -d -aes256 -pass env:PW -in f && openssl enc -d -pass file:/run/pw -in g && "
                                  "openssl enc -d -pass stdin -in h"),
        kept("PowerShellCredentialVariables",
             "Invoke-Command -ComputerName srv01 -Credential $c -ScriptBlock { Get-Service }\n"
             "New-PSDrive -Name X -PSProvider FileSystem -Root \\\\fs01\\share -Credential (Get-Credential)\n"
             "$cred = Get-Credential corp\\bob\n"),
        kept("NetAccounts", "net accounts /minpwlen:8 /maxpwage:90 /uniquepw:5"),
        // Not an option: a JSON key takes a password word as its last part.
        kept("JsonPasswordLastSet", R"({"passwordLastSet": "2024-03-05T12:30:45Z", "pwdLastSet": 133546782000000000})"),
        kept("StackTraces",
             "   at Microsoft.Identity.Client.TokenCache.SaveToken(String token) in C:\\src\\TokenCache.cs:line 42\n"
             "Caused by: org.postgresql.util.PSQLException: FATAL: password authentication failed for user \"app\"\n"
             "  File \"/opt/app/auth.py\", line 42, in check_token\n    raise TokenError(\"token expired\")\n"),
        kept("SqlText", "SELECT user_id, password_hash FROM users WHERE last_login > '2024-01-01';\n"
                        "UPDATE users SET password_changed_at = NOW() WHERE id = 5;\n"
                        "CREATE TABLE tokens (id int, token varchar(64), expires_at timestamp);\n"),
        kept("SqlProseAndDates", "SQL statement: SELECT price/qty FROM t\nExp date 2024/03/05\nexp 2024/03/05\n"),
        kept("SshdSettings", "PasswordAuthentication no\nPermitEmptyPasswords no\n"),
        kept("MachineAccountProse", "Resetting machine account password for srv01\nThe machine srv01 password expired\n"),
        // A command ends with its line: a quote left open is not closed on
        // a later line.
        kept("QuoteLeftOpenInACommand", "net user bob /comment:\"left open\nthe list is\" ready /add"),
        kept("ToolsWithoutTheirPasswords",
             "sqlplus / as sysdba && rman target / && smbclient //fs01/share -N -c 'get a' && "
             "redis-cli -h cache01 --no-auth-warning info && vault login -method=userpass username=bob && "
             "vault login -method userpass username=bob")),
    RowName());

// The twelve rules alone read their values whole too.
TEST(Redactor, TheTwelveRulesReadTheirValuesWhole) {
    const Redactor all = builtin_redaction_rules(true);
    const Redactor twelve({}, all.rules(), true);
    const std::pair<std::string, std::string> cases[] = {
        {"mysql --password=ab,,cdefgh db", "mysql --password=*** db"},
        {"mysql --password ab'cdefgh db", "mysql --password *** db"},
        {"password: ab cdefgh\nuser: bob", "password: ***\nuser: bob"},
        {R"(connectionString="Server=db1;Password=&quot;ab&quot;&quot; cdefgh&quot;;Encrypt=true")",
         R"(connectionString="Server=db1;Password=***;Encrypt=true")"},
        {"Server=db1;Password=ab cdefgh;", "Server=db1;Password=***;"},
        {R"(curl -u bob:"ab cdefgh" x)", "curl -u bob:*** x"},
        {"git clone https://bob:ab@cdefgh@host/repo", "git clone https://bob:***@host/repo"},
        {R"(Authorization: Basic "ab cdefgh")", "Authorization: Basic ***"},
        {"sshpass -p ab'c defgh' ssh", "sshpass -p *** ssh"},
        {R"(x --token "ab\"cdefgh")", "x --token ***"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(twelve.redact(input), expected) << input;
        EXPECT_EQ(twelve.redact(twelve.redact(input)), expected) << input;
    }
}

// The added rules keep the quotes around what they hide: an
// appsettings.json whose secrets have names the twelve rules do not know
// still parses, with each secret replaced.
TEST(Redactor, HiddenValuesKeepASettingsFileReadable) {
    const Redactor redactor = builtin_redaction_rules(true);
    const std::string appsettings = R"({
  "ConnectionStrings": { "Shop": "Server=db1;Uid=shop;Pwd=ab,cd;Encrypt=true" },
  "Smtp": { "AdminPassword": "ab\"cd", "SigningKey": "k==", "Port": 587 },
  "AUTHTOKEN": "t0k",
  "SortKey": "LastName"
})";
    const nlohmann::json parsed = nlohmann::json::parse(redactor.redact(appsettings));
    EXPECT_EQ(parsed["ConnectionStrings"]["Shop"], "Server=db1;Uid=shop;Pwd=***;Encrypt=true");
    EXPECT_EQ(parsed["Smtp"]["AdminPassword"], "***");
    EXPECT_EQ(parsed["Smtp"]["SigningKey"], "***");
    EXPECT_EQ(parsed["Smtp"]["Port"], 587);
    EXPECT_EQ(parsed["AUTHTOKEN"], "***");
    EXPECT_EQ(parsed["SortKey"], "LastName");
}

TEST(Redactor, DisabledReturnsEveryTextUnchanged) {
    const Redactor redactor = builtin_redaction_rules(false);
    for (const std::string text : {"password=x", "mysql -phunter2", "AKIAIOSFODNN7EXAMPLE", "\xff\xfe"}) {
        EXPECT_EQ(redactor.redact(text), text);
        std::string in_place = text;
        EXPECT_FALSE(redactor.redact_in_place(in_place));
        EXPECT_EQ(in_place, text);
    }
}

TEST(Redactor, TwelveRulesInOrder) {
    const Redactor redactor = builtin_redaction_rules(true);
    ASSERT_EQ(redactor.rules().size(), 12u);
    EXPECT_EQ(redactor.rules()[11].replacement.size(), 30u);
}

// An invalid byte inside a PEM block would otherwise stop the pattern and
// leave the key in clear.
TEST(Redactor, InvalidUtf8CannotHideAKey) {
    const Redactor redactor = builtin_redaction_rules(true);
    const std::string text = "-----BEGIN PRIVATE KEY-----\nabc\xff" "def\n-----END PRIVATE KEY-----";
    EXPECT_EQ(redactor.redact(text), "-----REDACTED PRIVATE KEY-----");
    // Repaired without a secret: a replacement all the same.
    std::string repaired = "abc\xff";
    EXPECT_TRUE(redactor.redact_in_place(repaired));
    EXPECT_EQ(repaired, "abc\xef\xbf\xbd");
}

// Crafted input that is quadratic for a backtracking engine (many rule-6
// starts, a PEM begin marker without an end) comes back unchanged.
TEST(Redactor, HostileInputWithoutSecretsIsUnchanged) {
    const Redactor redactor = builtin_redaction_rules(true);
    std::string text;
    for (int i = 0; i < 40'000; ++i) text += "mysql ";
    text += "-----BEGIN PRIVATE KEY-----";
    text += std::string(20'000, 'x');
    EXPECT_EQ(redactor.redact(text), text);
}

}  // namespace
}  // namespace tw
