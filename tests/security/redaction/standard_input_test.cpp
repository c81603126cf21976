// A secret fed on standard input to a command that reads a password
// there (--password-stdin, chpasswd, passwd --stdin, sudo -S, kinit,
// ConvertTo-SecureString, …), by echo, printf, Write-Output, a piped
// literal or a here-string, is hidden; references and files stay, and so
// does what is fed to other commands.
#include <gtest/gtest.h>

#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::standard_input {
namespace {

class StandardInputTable : public ::testing::TestWithParam<RedactionCase> {};
TEST_P(StandardInputTable, RedactsWhatIsFed) { expect_redacted_as_given(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Fed, StandardInputTable,
    ::testing::Values(
        RedactionCase{"EchoToRegistryLogin", "echo Zq1 | docker login --username ci --password-stdin registry.corp",
                      "echo *** | docker login --username ci --password-stdin registry.corp"},
        RedactionCase{"EchoQuoted", "echo \"Zq2\" | podman login -u ci --password-stdin quay.io",
                      "echo \"***\" | podman login -u ci --password-stdin quay.io"},
        RedactionCase{"PrintfWithFormat", "printf '%s' 'Zq3' | helm registry login reg.corp -u ci --password-stdin",
                      "printf '%s' '***' | helm registry login reg.corp -u ci --password-stdin"},
        RedactionCase{"Chpasswd", "echo 'deploy:Zq4' | chpasswd", "echo 'deploy:***' | chpasswd"},
        RedactionCase{"ChpasswdUnderSudo", "echo -e \"deploy:Zq5\" | sudo chpasswd", "echo -e \"deploy:***\" | sudo chpasswd"},
        RedactionCase{"PasswdStdin", "echo Zq6 | passwd --stdin deploy", "echo *** | passwd --stdin deploy"},
        RedactionCase{"SudoStdin", "echo 'Zq7' | sudo -S systemctl restart app", "echo '***' | sudo -S systemctl restart app"},
        RedactionCase{"HereStringLogin", "docker login -u ci --password-stdin registry.corp <<< \"Zq8\"",
                      "docker login -u ci --password-stdin registry.corp <<< \"***\""},
        RedactionCase{"HereStringChpasswd", "chpasswd <<< 'deploy:Zq9'", "chpasswd <<< 'deploy:***'"},
        RedactionCase{"HereStringPasswd", "passwd --stdin deploy <<< Zq10", "passwd --stdin deploy <<< ***"},
        RedactionCase{"WriteOutput", "Write-Output 'Zq11' | docker login --username ci --password-stdin reg",
                      "Write-Output '***' | docker login --username ci --password-stdin reg"},
        RedactionCase{"PipedLiteralToSecureString", "'Zq12' | ConvertTo-SecureString -AsPlainText -Force",
                      "'***' | ConvertTo-SecureString -AsPlainText -Force"},
        RedactionCase{"SecureStringPipedOn", "'Zq19' | ConvertTo-SecureString -AsPlainText -Force | Set-Variable pw",
                      "'***' | ConvertTo-SecureString -AsPlainText -Force | Set-Variable pw"},
        RedactionCase{"SecureStringBeforeASeparator", "$p = ConvertTo-SecureString 'Zq20' -AsPlainText -Force; Connect-X $p",
                      "$p = ConvertTo-SecureString '***' -AsPlainText -Force; Connect-X $p"},
        RedactionCase{"PipedLiteralToLogin", "\"Zq13\" | docker login --username ci --password-stdin reg",
                      "\"***\" | docker login --username ci --password-stdin reg"},
        RedactionCase{"Kinit", "echo Zq14 | kinit deploy@CORP.EXAMPLE", "echo *** | kinit deploy@CORP.EXAMPLE"},
        RedactionCase{"SmbpasswdStdin", "echo Zq15 | smbpasswd -s -a deploy", "echo *** | smbpasswd -s -a deploy"},
        RedactionCase{"HtpasswdStdin", "echo Zq16 | htpasswd -i /etc/nginx/.htpasswd deploy",
                      "echo *** | htpasswd -i /etc/nginx/.htpasswd deploy"},
        RedactionCase{"PipeWithoutBlanks", "echo Zq21| docker login -u ci --password-stdin reg\n"
                      "echo \"deploy:Zq22\"|chpasswd\nprintf '%s' Zq23|passwd --stdin deploy",
                      "echo ***| docker login -u ci --password-stdin reg\n"
                      "echo \"deploy:***\"|chpasswd\nprintf '%s' ***|passwd --stdin deploy"},
        RedactionCase{"PipeWithoutBlanksAfterAnEscapedQuote", "echo \"Zq\\\"24|x\"| docker login -u ci --password-stdin reg",
                      "echo \"***\"| docker login -u ci --password-stdin reg"},
        RedactionCase{"AfterASeparator", "cd /srv && echo Zq17 | docker login -u ci --password-stdin reg",
                      "cd /srv && echo *** | docker login -u ci --password-stdin reg"},
        kept("ReferencesAndFiles",
             "echo $REGISTRY_TOKEN | docker login -u ci --password-stdin reg\n"
             "cat /run/secrets/token | docker login --password-stdin reg\n"
             "docker login --password-stdin reg < token.txt\necho \"deploy:$PW\" | chpasswd\n"),
        kept("SecureStringOfAVariablePipedOn",
             "$plain | ConvertTo-SecureString -AsPlainText -Force | Out-Null\n"
             "(ConvertTo-SecureString $enc -Key $k -Force) | Set-Variable pw\n"),
        kept("OtherCommands", "echo hello | grep h\necho done | tee log.txt\necho Zq18 | base64\n")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::standard_input
