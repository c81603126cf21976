// A tool's password is found wherever the shells' grammar starts a
// command: after separators, after the keywords of sh and cmd, after
// wrappers that run their arguments as a command; and a tool's documented
// abbreviations of its password options count as the options. Where no
// command starts, the same letters are another program's arguments.
#include <gtest/gtest.h>

#include <string>

#include "security/redaction/redaction_cases.hpp"

namespace tw::redaction_test::command_starts {
namespace {

// Where a command starts: {c} is the command.
const char* const kStarts[] = {
    // Separators.
    "make all; {c}", "make all && {c}", "make all || {c}", "cat hosts | {c}", "make all & {c}", "({c})",
    "out=$({c})", "out=`{c}`", "make all\n{c}",
    // sh keywords.
    "if {c}; then echo ok; fi", "if true; then {c}; fi", "if false; then :; else {c}; fi",
    "if false; then :; elif {c}; then :; fi", "for h in bmc01 bmc02; do {c}; done", "while {c}; do sleep 5; done",
    "until {c}; do sleep 5; done", "! {c}", "{ {c}; }", "time {c}",
    // cmd keywords.
    "if errorlevel 1 {c}", "if /i not errorlevel 2 {c}", "if not exist C:\\jobs\\done.txt {c}",
    "if exist \"C:\\jobs\\run now.txt\" {c}", "if \"%MODE%\"==\"prod\" {c}", "if /i %MODE% == prod {c}",
    "if not %A%==%B% {c}", "if %ERRORLEVEL% NEQ 0 {c}", "for %%h in (bmc01 bmc02) do {c}",
    "for /f \"tokens=*\" %%h in (hosts.txt) do {c}", "call {c}", "start \"nightly job\" /b /wait {c}",
    "start /min {c}",
    // Wrappers.
    "timeout 30 {c}", "timeout -s KILL 5m {c}", "nice -n 10 {c}", "nice {c}", "ionice -c 3 {c}",
    "stdbuf -oL {c}", "stdbuf -o L {c}", "setsid {c}", "chroot /srv/jail {c}", "sudo {c}",
    "sudo -u svc -H {c}", "nohup {c} &", "env A=1 B=2 {c}", "xargs -n 1 {c}", "cmd /c {c}",
    "cmd.exe /s /c \"{c}\"", "& {c}", "powershell -NoProfile -Command {c}",
};

// Commands of tools from several families: {s} is the secret.
const char* const kCommands[] = {
    "sqlcmd -S db01 -U sa -P {s} -Q x",
    "ipmitool -H bmc01 -U admin -P {s} power status",
    "mysql -u root -p{s} shop",
    "ldapsearch -x -w {s} -b dc=corp",
    "7z a -p{s} backup.7z data",
    "snmpwalk -v3 -u mon -A {s} -X {s} 10.0.0.1",
    "netdom join srv01 /ud:corp\\admin /pd:{s}",
};

// The secret planted in each command; every place it appears must come out as "***" while the rest
// of the line stays as it was.
const std::string kSecret = "Zq7sec42";

// Replaces every occurrence of a three-character placeholder such as "{c}" or "{s}" with value and
// returns the filled copy.
std::string filled(std::string text, const char* place, const std::string& value) {
    // The 3 is the placeholder's own length, so place must be exactly three characters long. Each
    // search starts again at the text's beginning, so value must not contain place or the loop
    // never ends. In the snmpwalk command both "{s}" receive the secret.
    for (std::size_t at; (at = text.find(place)) != std::string::npos;) text.replace(at, 3, value);
    return text;
}

// Checks the whole cross product: each start in kStarts with each command in kCommands. A start
// that misses one tool family fails on its own pair.
TEST(RedactionCommandStarts, EveryToolIsFoundWhereverACommandStarts) {
    // Each C string is copied into a std::string so that filled can take it by value and change
    // the copy.
    for (const std::string start : kStarts)
        for (const std::string command : kCommands) {
            // The secret goes into the command first, then the command into the start. For "sudo
            // -u svc -H {c}" and the mysql command this gives "sudo -u svc -H mysql -u root
            // -pZq7sec42 shop".
            const std::string text = filled(start, "{c}", filled(command, "{s}", kSecret));
            // The expected text is built the same way with "***", so the start's own words, such
            // as the "-u svc" of sudo or the "30" of timeout, must pass through unchanged.
            const std::string expected = filled(start, "{c}", filled(command, "{s}", "***"));
            // Streaming the input into the failure message names the exact start and command that
            // failed.
            EXPECT_EQ(redactor().redact(text), expected) << text;
        }
}

// Table of whole lines from scheduled scripts, each row handed to expect_redacted_as_given.
class CommandStartsTable : public ::testing::TestWithParam<RedactionCase> {};
TEST_P(CommandStartsTable, RedactsAsTheGrammarSays) { expect_redacted_as_given(GetParam()); }

// The rows cover commands that start inside another program's arguments: Start-Process argument
// strings and arrays, the call operator with a quoted path, psexec, ssh, docker exec and kubectl
// exec running a second tool, and schtasks /tr. One line may hold several secrets, and each is
// hidden. The kept rows hold the same tool names where no command starts: as operands of grep,
// echo, man or which, and in prose. They also keep netdom's "/pd:*" as written.
INSTANTIATE_TEST_SUITE_P(
    ScheduledScripts, CommandStartsTable,
    ::testing::Values(
        RedactionCase{"LoopOverBmcs", "for h in bmc01 bmc02; do ipmitool -H $h -U ADMIN -P Zq1 power status; done",
                      "for h in bmc01 bmc02; do ipmitool -H $h -U ADMIN -P *** power status; done"},
        RedactionCase{"CmdCondition", R"(if errorlevel 1 sqlcmd -S db01 -U sa -P Zq2 -Q "EXEC dbo.Retry")",
                      R"(if errorlevel 1 sqlcmd -S db01 -U sa -P *** -Q "EXEC dbo.Retry")"},
        RedactionCase{"StartProcessArgumentList", "Start-Process sqlcmd -ArgumentList '-S db01 -U sa -P Zq3' -Wait",
                      "Start-Process sqlcmd -ArgumentList '-S db01 -U sa -P ***' -Wait"},
        RedactionCase{"StartProcessFilePath",
                      R"(Start-Process -FilePath "C:\Tools\sqlcmd.exe" -ArgumentList "-S db01 -U sa -P Zq4" -NoNewWindow)",
                      R"(Start-Process -FilePath "C:\Tools\sqlcmd.exe" -ArgumentList "-S db01 -U sa -P ***" -NoNewWindow)"},
        RedactionCase{"StartProcessArgumentArray",
                      "Start-Process ipmitool -ArgumentList '-H','bmc01','-U','admin','-P','Zq5','power','status'",
                      "Start-Process ipmitool -ArgumentList '-H','bmc01','-U','admin','-P','***','power','status'"},
        RedactionCase{"StartProcessPositionalArguments", "Start-Process sqlcmd '-S db01 -U sa -P Zq6'",
                      "Start-Process sqlcmd '-S db01 -U sa -P ***'"},
        RedactionCase{"PowerShellCallOperator", R"(& 'C:\Program Files\SQL\sqlcmd.exe' -S db01 -U sa -P Zq7)",
                      R"(& 'C:\Program Files\SQL\sqlcmd.exe' -S db01 -U sa -P ***)"},
        RedactionCase{"NetdomAbbreviations",
                      R"(netdom resetpwd /s:dc01 /ud:corp\admin /pd:Zq8 & netdom join srv01 /domain:corp /uo:admin /po:Zq9)",
                      R"(netdom resetpwd /s:dc01 /ud:corp\admin /pd:*** & netdom join srv01 /domain:corp /uo:admin /po:***)"},
        RedactionCase{"RemoteExecution",
                      "psexec \\\\srv01 -u CORP\\admin -p Zq14 -i 1 sqlcmd -S db01 -U sa -P Zq15 -Q x\n"
                      "ssh -p 2222 db01 mysql -u root -pZq16 shop\ndocker exec -it db mysql -u root -pZq17\n"
                      "kubectl exec -n prod db-0 -- mysql -u root -pZq18\n",
                      "psexec \\\\srv01 -u CORP\\admin -p *** -i 1 sqlcmd -S db01 -U sa -P *** -Q x\n"
                      "ssh -p 2222 db01 mysql -u root -p*** shop\ndocker exec -it db mysql -u root -p***\n"
                      "kubectl exec -n prod db-0 -- mysql -u root -p***\n"},
        RedactionCase{"CommandsInsideATool",
                      "schtasks /create /tn x /tr \"sqlcmd -S db01 -U sa -P Zq19 -Q x\" /ru svc /rp Zq20\n"
                      "psexec \\\\srv01 -s sqlcmd -S db01 -U sa -P Zq21 -Q x\n",
                      "schtasks /create /tn x /tr \"sqlcmd -S db01 -U sa -P *** -Q x\" /ru svc /rp ***\n"
                      "psexec \\\\srv01 -s sqlcmd -S db01 -U sa -P *** -Q x\n"},
        kept("NetdomPrompt", R"(netdom join srv01 /domain:corp /ud:corp\admin /pd:*)"),
        kept("ToolsAsArguments", "grep -P Zq10 sqlcmd.log\necho ipmitool -P Zq11\nman ldapsearch -w Zq12\n"
                                 "which 7z -pZq13\n"),
        kept("ProseNamingTools", "Run ipmitool -P with the BMC password to check the chassis.\n"
                                 "The backup uses 7z -p to encrypt archives.\n"
                                 "if the sqlcmd -P option is given the password is visible")),
    RowName());

}  // namespace
}  // namespace tw::redaction_test::command_starts
