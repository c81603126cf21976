/*
 * Holds three fixed tables: regular-expression rows, shell names and web-server name patterns.
 * `builtin_command_rules` compiles the rows once into `CommandRule` values.
 * `RuleEngine::check_process` uses those compiled rules and the name lists for each process event.
 * The command rules raise at most one alert per event, from the first row that matches. The
 * web-server shell rule can raise a second alert, and each of the two rules is switched on by its
 * own setting.
 */
#include "security/rules/command_rules.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "security/rules/rule_engine.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/wildcard.hpp"

namespace tw {
namespace {

// One table row; the pattern is RE2 syntax and the name is the alert's rule name, shared by
// several rows.
struct CommandRow {
    std::string_view name;
    Severity severity;
    std::string_view title;
    std::string_view pattern;
};

using enum Severity;

// clang-format off
constexpr std::array<CommandRow, 22> kCommandRows{{
    {"download_exec", High, "Download piped straight into a shell",
     R"re((?i)\b(curl|wget)\b[^|;&]*\|\s*(sudo\s+)?(ba|z|da)?sh\b)re"},
    {"encoded_exec", High, "Base64-decoded payload executed by a shell",
     R"re((?i)base64\s+(-d|--decode)[^|]*\|\s*(ba|z|da)?sh\b)re"},
    {"reverse_shell", Critical, "Possible reverse shell (/dev/tcp redirection)",
     R"re(/dev/tcp/[0-9a-zA-Z.\-]+/\d+)re"},
    {"reverse_shell", Critical, "Netcat with command execution (reverse/bind shell)",
     R"re((?i)\b(nc|ncat|netcat)\b.*\s-(e|c)\s)re"},
    {"reverse_shell", High, "socat spawning a process (possible reverse shell)",
     R"re((?i)\bsocat\b.*exec:)re"},
    {"history_tamper", High, "Shell history tampering",
     R"re((?i)(history\s+-c\b|unset\s+HISTFILE|HISTFILE=/dev/null|HISTSIZE=0))re"},
    {"cryptominer", Critical, "Cryptocurrency miner executed",
     R"re((?i)\b(xmrig|minerd|cpuminer|xmr-stak|nbminer)\b)re"},
    {"cryptominer", Critical, "Mining pool connection string in command line",
     R"re((?i)stratum\+tcp://)re"},
    {"defense_evasion", High, "Security control disabled",
     R"re((?i)\b(setenforce\s+0|ufw\s+disable|iptables\s+-F|systemctl\s+(stop|disable|mask)\s+(auditd|rsyslog|firewalld|apparmor|syslog)))re"},
    {"log_tamper", High, "Deleting or truncating audit logs",
     R"re((?i)\b(rm|shred|truncate|>)\s.*(/var/log/(auth\.log|secure|wtmp|btmp|lastlog|audit)|\.bash_history))re"},
    {"persistence", Medium, "File made immutable (chattr +i) — common persistence trick",
     R"re((?i)\bchattr\s+\+i\s)re"},
    {"credential_dump", Critical, "Credential dumping tool",
     R"re((?i)\b(mimikatz|sekurlsa|lsadump)\b)re"},
    {"credential_dump", Critical, "LSASS memory dump via comsvcs.dll",
     R"re((?i)comsvcs(\.dll)?[^\n]*minidump)re"},
    {"credential_dump", Critical, "LSASS memory dump via procdump",
     R"re((?i)\bprocdump(64)?(\.exe)?\b.*\blsass)re"},
    {"ransomware_prep", Critical, "Backups / shadow copies being destroyed",
     R"re((?i)vssadmin(\.exe)?\s+delete\s+shadows|wbadmin(\.exe)?\s+delete|bcdedit(\.exe)?.*recoveryenabled\s+no|wmic(\.exe)?\s+shadowcopy\s+delete)re"},
    {"log_tamper", Critical, "Windows event log being cleared",
     R"re((?i)\bwevtutil(\.exe)?\s+(cl|clear-log)\b)re"},
    {"encoded_exec", High, "Encoded PowerShell command",
     R"re((?i)\b(powershell|pwsh)(\.exe)?\b.*\s-(e|ec|enc|encodedcommand)\s+[A-Za-z0-9+/=]{20,})re"},
    {"download_exec", High, "PowerShell download-and-execute cradle",
     R"re((?i)(iex\s*\(|invoke-expression).*(downloadstring|invoke-webrequest|iwr\s|net\.webclient))re"},
    {"download_exec", High, "certutil used to download a file",
     R"re((?i)\bcertutil(\.exe)?\b.*-urlcache)re"},
    {"account_manipulation", High, "User added to local Administrators from the command line",
     R"re((?i)\bnet(1)?(\.exe)?\s+localgroup\s+administrators\s+\S+\s+/add)re"},
    {"account_manipulation", Medium, "Local user created from the command line",
     R"re((?i)\bnet(1)?(\.exe)?\s+user\s+\S+\s+\S+\s+/add)re"},
    {"persistence", Medium, "Autorun registry key added",
     R"re((?i)\breg(\.exe)?\s+add\s+.*\\(Run|RunOnce)\b)re"},
}};
// clang-format on

constexpr std::array<std::string_view, 11> kShellNames{
    "sh", "zsh", "ksh", "ash", "bash", "dash", "pwsh", "busybox", "cmd.exe", "pwsh.exe", "powershell.exe"};

// Entries ending in '*' are wildcard patterns for versioned names such as "php-fpm7"; the others
// must match the whole lower-case parent name.
constexpr std::array<std::string_view, 12> kWebServerPatterns{
    "nginx",   "apache2",  "httpd",     "lighttpd", "caddy",       "php-fpm*",
    "php-cgi*", "w3wp.exe", "httpd.exe", "tomcat*",  "php-cgi.exe", "nginx.exe"};

}  // namespace

std::vector<CommandRule> builtin_command_rules() {
    RE2::Options options;
    // A bad pattern is reported through the thrown `Error` below rather than through RE2's own
    // logging.
    options.set_log_errors(false);
    std::vector<CommandRule> rules;
    rules.reserve(kCommandRows.size());
    for (std::size_t i = 0; i < kCommandRows.size(); ++i) {
        const CommandRow& row = kCommandRows[i];
        // Held by shared pointer, so copies of a `CommandRule` share one compiled expression.
        auto re = std::make_shared<const RE2>(re2::StringPiece(row.pattern.data(), row.pattern.size()), options);
        // The number is 1-based: the fifth row fails as "static command regex 5 (...)".
        if (!re->ok())
            throw Error("static command regex " + std::to_string(i + 1) + " (" + std::string(row.name) +
                        ") does not compile: " + re->error());
        rules.push_back({std::move(re), std::string(row.name), std::string(row.title), row.severity});
    }
    return rules;
}

const CommandRule* first_matching_command_rule(const std::vector<CommandRule>& rules,
                                               std::string_view command_line) {
    // The engine does not match across bytes that are not UTF-8, so a stray
    // byte between two words would hide them; such text is searched in its
    // repaired form.
    std::string repaired;
    // `repaired` is declared before the check so that it outlives the view that points into it.
    if (!is_valid_utf8(command_line)) {
        repaired = to_valid_utf8(command_line);
        command_line = repaired;
    }
    const re2::StringPiece text(command_line.data(), command_line.size());
    for (const CommandRule& rule : rules)
        if (RE2::PartialMatch(text, *rule.pattern)) return &rule;
    return nullptr;
}

bool is_shell_name(std::string_view lower_name) {
    // An exact comparison, so names such as "bash5" or "sh.exe" are not shells here.
    return std::find(kShellNames.begin(), kShellNames.end(), lower_name) != kShellNames.end();
}

bool is_web_server_name(std::string_view lower_parent) {
    return std::any_of(kWebServerPatterns.begin(), kWebServerPatterns.end(),
                       [&](std::string_view p) { return wildcard_match(p, lower_parent); });
}

// The command rules, then the web-server shell rule; both may alert.
void RuleEngine::check_process(const Event& e, Alerts& alerts) {
    // Events without process information go through neither rule.
    if (!e.process) return;
    const ProcessInfo& p = *e.process;
    // The rule needs both the setting and a command line; a process without one skips straight to
    // the web-server check.
    if (rules_.suspicious_commands && p.command_line) {
        const std::string& cl = *p.command_line;
        // The first matching row decides, also when its cooldown refuses.
        if (const CommandRule* row = first_matching_command_rule(command_rules_, cl))
            raise(alerts, e, row->name, fmt::format("{}|{}", e.session_id.value_or(""), cut_with_marker(cl, 200)),
                  row->severity, fmt::format("{}: {}", row->title, cut_with_marker(cl, 300)));
    }
    if (rules_.webserver_shell) {
        // The tables hold lower-case names, so both names are lower-cased before comparison.
        const std::string name = ascii_lower(p.name);
        const std::string parent = ascii_lower(p.parent_name.value_or(""));
        if (is_shell_name(name) && is_web_server_name(parent)) {
            // An absent command line becomes empty text; the full line goes into key and title,
            // uncut.
            const std::string cl = p.command_line.value_or("");
            // The cooldown key is parent plus command line, so the same shell command under
            // another web server alerts again.
            raise(alerts, e, "webserver_shell", fmt::format("{}|{}", parent, cl), Severity::High,
                  fmt::format("Web server process {} spawned a shell ({}) — classic web shell / RCE indicator: {}",
                              parent, name, cl));
        }
    }
}

}  // namespace tw
