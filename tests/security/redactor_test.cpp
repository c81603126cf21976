#include "security/redactor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace tw {
namespace {

struct RedactionCase {
    const char* name;
    std::string input;
    std::string expected;
};

// A failing row is shown by its name.
void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.name; }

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
        RedactionCase{"UnicodeSpaceEndsValue", "password=abc\u00a0tail", "password=***\u00a0tail"},
        // RE2's word boundary is ASCII: a name right after a non-ASCII
        // letter is still redacted (more than a Unicode boundary would).
        RedactionCase{"AsciiWordBoundary", "\u00e9password=x", "\u00e9password=***"},
        RedactionCase{"NothingToRedact", "ls -la /var/log", "ls -la /var/log"}),
    [](const auto& info) { return std::string(info.param.name); });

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
        RedactionCase{"CamelCaseAssignment", "DbPassword=S3cret Mode=fast", "DbPassword=*** Mode=fast"},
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
    [](const auto& info) { return std::string(info.param.name); });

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
        RedactionCase{"PgpasswordBeforeCommand", "PGPASSWORD=Mk15 psql -h db -U app", "PGPASSWORD=*** psql -h db -U app"},
        RedactionCase{"AssignmentsBeforeCommand", "APP_PASS=Mk16 APP_PASSWORD=Mk17 APP_SECRET=Mk18 APP_TOKEN=Mk19 ./run.sh",
                      "APP_PASS=*** APP_PASSWORD=*** APP_SECRET=*** APP_TOKEN=*** ./run.sh"},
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
        RedactionCase{"NextPairAfterCommaStays", "mount -o username=bob,password=Mk41,vers=3.0 //srv/share /mnt",
                      "mount -o username=bob,password=***,vers=3.0 //srv/share /mnt"},
        // A rule that finds a secret only once an earlier rule has hidden
        // a value: the password of this URL holds a blank until then.
        RedactionCase{"RuleMatchingOnlyAfterAnEarlierOne", R"(git clone https://bob:Pwd":"Mk42 x"@host/repo)",
                      "git clone https://bob:***@host/repo"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    [](const auto& info) { return std::string(info.param.name); });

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
