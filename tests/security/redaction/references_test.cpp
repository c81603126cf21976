// Only a whole reference to a variable is kept as naming where a secret
// is: $NAME, ${NAME}, $env:NAME, %NAME%, $(…), env:NAME, file:PATH, fd:N,
// stdin. Any other value, one that merely begins with $, % or ( included,
// is hidden, by the twelve basic rules as by the added ones.
#include <gtest/gtest.h>

#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::references {
namespace {

// Places a value stands in, each read by another rule: {v} is the value.
const char* const kPlaces[] = {
    "tool --password {v} -v",                       // the basic option rule
    "password={v}",                                  // the basic assignment rule
    "curl -u bob:{v} https://x",                     // the basic user option rule
    "sshpass -p {v} ssh bob@srv01",                  // the basic sshpass rule
    "mysql -u root -p{v} shop",                      // the basic client rule and the tool table
    "sqlcmd -S db01 -U sa -P {v} -Q x",              // the tool table
    "Set-Thing -SmtpPassword {v} -Verbose",          // an option with a password word
    "Set-Thing -Password:{v} -Verbose",              // the same, glued with ":"
    "export DB_PASSWORD={v}",                        // a secret-named assignment
    "xfreerdp /v:srv01 /u:bob /p:{v}",               // a tool's ":" switch
};

const char* const kReferences[] = {
    "$DB_PASS", "${DB_PASS}", "$env:DB_PASS", "%DB_PASS%", "$(cat /run/secrets/db)",
    "env:DB_PASS", "file:/run/secrets/db", "fd:3", "stdin",
};

// Values that begin as a reference does and are none.
const char* const kValues[] = {
    "$Abc123!", "%Abc123", "(Abc123)", "${DB}x", "%DB%x", "$(x)y", "$env:DB!", "$", "%",
};

std::string filled(std::string text, const std::string& value) {
    text.replace(text.find("{v}"), 3, value);
    return text;
}

TEST(RedactionReferences, WholeReferencesAreKeptEverywhere) {
    for (const std::string place : kPlaces)
        for (const std::string reference : kReferences) {
            const std::string text = filled(place, reference);
            EXPECT_EQ(redactor().redact(text), text);
        }
}

TEST(RedactionReferences, ValuesThatOnlyBeginLikeAReferenceAreHidden) {
    for (const std::string place : kPlaces)
        for (const std::string value : kValues) {
            const std::string text = filled(place, value);
            EXPECT_EQ(redactor().redact(text), filled(place, "***")) << text;
        }
}

class ReferencesTable : public ::testing::TestWithParam<RedactionCase> {};
TEST_P(ReferencesTable, RedactsAsThePrincipleSays) { expect_redacted_as_given(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Values, ReferencesTable,
    ::testing::Values(
        RedactionCase{"DollarPassword", "sqlcmd -S db01 -U sa -P $Abc123! -Q \"select 1\"",
                      "sqlcmd -S db01 -U sa -P *** -Q \"select 1\""},
        RedactionCase{"ParenthesisedPassword", "tool --password (Abc123) --verbose", "tool --password *** --verbose"},
        RedactionCase{"ParenthesisedWithBlanks", "Set-Thing -Password (Abc 123) -Verbose", "Set-Thing -Password *** -Verbose"},
        kept("PowerShellExpressions",
             "New-LocalUser svc -Password (Read-Host -AsSecureString)\n"
             "Enter-PSSession srv01 -Credential (Get-Credential corp\\bob)\n"
             "$password = Read-Host -AsSecureString\n"),
        kept("CommandSubstitution", "mysql -u root -p$(cat /run/secrets/db) shop\nexport DB_PASSWORD=\"$(vault read x)\"\n"),
        kept("QuotedReferences", "docker run -e DB_PASSWORD=\"$DB_PASSWORD\" app\nsqlcmd -U sa -P \"%SA_PW%\"\n"),
        kept("ScopedAndPositional", "sqlcmd -P $script:SaPassword & sqlcmd -P %1 & sqlcmd -P %%p & sqlcmd -P !PW!")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::references
