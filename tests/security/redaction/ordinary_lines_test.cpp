// Ordinary lines that hold a password word or a password's shape and no
// password: an IPv6 address on a line of its own, the tags of a sudoers
// rule, password-policy numbers, the shells' working folders, English
// words that end in a password word, prose that begins with one.
#include <gtest/gtest.h>

#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::ordinary_lines {
namespace {

// Table of lines that hold a password word or a password's shape and no password, each row handed
// to expect_redacted_as_given.
class OrdinaryLinesTable : public ::testing::TestWithParam<RedactionCase> {};
// Each row's name, given through RowName, identifies the failing case.
TEST_P(OrdinaryLinesTable, KeepsWhatMustBeRead) { expect_redacted_as_given(GetParam()); }

// Most rows are kept unchanged, and a few rows beside them show near-alike lines that must still
// be hidden. Each kept IPv6 line contains "::". The pgpass lines "fe80:5432:shop:app:Zq1" and
// "db1:5432:shop:app:abcd" have five fields and no "::", and their last field becomes "***".
// Sudoers tags such as "NOPASSWD:" and "PASSWD:" are kept, but "PASSWD=Zq2" used as a key hides
// its value. Policy numbers, working folders, name service sources and words such as "bypass" keep
// their values.
INSTANTIATE_TEST_SUITE_P(
    Lines, OrdinaryLinesTable,
    ::testing::Values(
        kept("Ipv6Lines", "fe80:1::2:3\n2a02:123::1:5\nfd00:8080::a:b\ncafe:5432::beef:c0de\nfe80:1::2:3%eth0\n"),
        RedactionCase{"PgpassLinesStillHidden", "fe80:5432:shop:app:Zq1\ndb1:5432:shop:app:abcd\n",
                      "fe80:5432:shop:app:***\ndb1:5432:shop:app:***\n"},
        kept("SudoersTags", "deploy ALL=(root) NOPASSWD: /usr/bin/systemctl restart app\n"
                            "%wheel ALL=(ALL:ALL) PASSWD: ALL\n"
                            "bob web01 = (root) NOPASSWD:SETENV: /opt/deploy.sh\n"
                            "ci ALL=(ALL) NOPASSWD: /usr/bin/docker, PASSWD: /usr/bin/su\n"
                            "Defaults passwd_timeout=5, passwd_tries=3\n"),
        RedactionCase{"SudoersWordAsAKey", "PASSWD=Zq2\n", "PASSWD=***\n"},
        kept("DomainPasswordPolicy",
             "Set-ADDefaultDomainPasswordPolicy -Identity corp.example -MinPasswordLength 14 -MaxPasswordAge 90.00:00:00 "
             "-MinPasswordAge 1.00:00:00 -PasswordHistoryCount 24 -ComplexityEnabled $true"),
        kept("NetAccounts", "net accounts /minpwlen:14 /maxpwage:90 /minpwage:1 /uniquepw:24"),
        kept("LoginDefaults", "PASS_MAX_DAYS\t90\nPASS_MIN_DAYS\t1\nPASS_MIN_LEN\t14\nPASS_WARN_AGE\t7\n"),
        kept("SecurityTemplate", "[System Access]\nMinimumPasswordAge = 1\nMaximumPasswordAge = 90\n"
                                 "MinimumPasswordLength = 14\nPasswordComplexity = 1\nPasswordHistorySize = 24\n"),
        kept("PasswordSettingsOfAccounts", "Set-LocalUser bob -PasswordNeverExpires $true\nPasswordAuthentication no\n"
                                           "pwdLastSet: 133546782000000000\n"),
        kept("WorkingFolders", "PWD=/srv/app\nOLDPWD=/home/deploy\nHOME=/home/deploy\n"
                               "export PWD=/tmp && cd $OLDPWD\nEnvironment=PWD=/srv/app\nPWD=C:\\inetpub\n"),
        kept("NameServiceSources", "passwd:         files systemd\nshadow:         files\n"
                                   "passwd: files [NOTFOUND=return] sss\n"),
        kept("SettingsAboutPasswords", "token_endpoint_auth_method: client_secret_post\n"
                                       "PasswordChangeNotification=on\npassword_encryption = scram-sha-256\n"),
        kept("EnglishWordsEndingInPass", "bypass = true\ncompass: north\nsurpass 3\ntool --bypass-proxy x --compass n\n"
                                         "trespass=no\n"),
        kept("Prose", "Password changed for deploy\nToken refresh failed after 3 attempts\nPassword expired.\n")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::ordinary_lines
