#include "security/redactor.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

struct RedactionCase {
    const char* name;
    std::string input;
    std::string expected;
};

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
        RedactionCase{"MixedCaseName", "Client_Secret = abc;def", "Client_Secret = ***;def"},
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
                      "$p = ConvertTo-SecureString *** -AsPlainText -Force"},
        RedactionCase{"SecureStringWithoutForce", "ConvertTo-SecureString 'Pa55w0rd!' -AsPlainText",
                      "ConvertTo-SecureString *** -AsPlainText"},
        RedactionCase{"SecureStringNamedValue", R"(ConvertTo-SecureString -AsPlainText -Force -String "Pa55")",
                      "ConvertTo-SecureString -AsPlainText -Force -String ***"},
        RedactionCase{"SecureStringInsideParameter",
                      R"(New-ADUser bob -AccountPassword (ConvertTo-SecureString "Pa55w0rd!" -AsPlainText -Force))",
                      "New-ADUser bob -AccountPassword (ConvertTo-SecureString *** -AsPlainText -Force)"},
        RedactionCase{"SecureStringPiped", R"("Pa55w0rd!" | ConvertTo-SecureString -AsPlainText -Force)",
                      "*** | ConvertTo-SecureString -AsPlainText -Force"},
        RedactionCase{"SecureStringFromVariableStays", "ConvertTo-SecureString $encrypted -Key $key",
                      "ConvertTo-SecureString $encrypted -Key $key"},
        // XML configuration.
        RedactionCase{"AppSettingsPassword", R"(<add key="SmtpPassword" value="Tr0ub4dor" />)",
                      R"(<add key="SmtpPassword" value="***" />)"},
        RedactionCase{"AppSettingsValueFirst", R"(<add value='abc123' key='Stripe.SecretKey'/>)",
                      R"(<add value="***" key='Stripe.SecretKey'/>)"},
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
                      R"({"AdminPassword": ***, "StorageAccountKey": ***, "ClientSecret": ***})"},
        RedactionCase{"CamelCaseJsonKey", R"({"clientSecret":"s3", "accessToken": "t0k"})",
                      R"({"clientSecret":***, "accessToken": ***})"},
        RedactionCase{"OrdinaryJsonKeysStay", R"({"PasswordPolicy": "strict", "KeyVaultUri": "https://corp.vault.azure.net/"})",
                      R"({"PasswordPolicy": "strict", "KeyVaultUri": "https://corp.vault.azure.net/"})"},
        RedactionCase{"PasswordInProseStays", "Enter your password to continue. Forgot password? Password policy applies.",
                      "Enter your password to continue. Forgot password? Password policy applies."}),
    [](const auto& info) { return std::string(info.param.name); });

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
