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

TEST(Redactor, DisabledReturnsEveryTextUnchanged) {
    const Redactor redactor = builtin_redaction_rules(false);
    for (const std::string text : {"password=x", "mysql -phunter2", "AKIAIOSFODNN7EXAMPLE", "\xff\xfe"})
        EXPECT_EQ(redactor.redact(text), text);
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
