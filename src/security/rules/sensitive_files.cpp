/*
 * Holds the built-in sensitive-file table, the first-match lookup and the rule that alerts on
 * changes to matching files. Patterns are tried in table order and the first match alone supplies
 * the severity. The alert's cooldown key combines the path with the new content hash, or with the
 * action when no hash is known, so a change to different content is keyed separately.
 */
#include "security/rules/sensitive_files.hpp"

#include <fmt/format.h>

#include "security/rules/rule_engine.hpp"
#include "util/wildcard.hpp"

namespace tw {

std::vector<SensitiveFilePattern> builtin_sensitive_file_patterns() {
    using enum Severity;
    // The patterns are string views of string literals, so the returned table never points at
    // freed text.
    return {
        {"/etc/ld.so.preload", Critical},
        {"/etc/passwd", High},
        {"/etc/shadow", High},
        {"/etc/gshadow", High},
        {"/etc/group", Medium},
        {"/etc/sudoers", High},
        {"/etc/sudoers.d/*", High},
        {"*/authorized_keys", High},
        {"*/authorized_keys2", High},
        {"*administrators_authorized_keys", High},
        {"/etc/ssh/sshd_config", High},
        {"/etc/ssh/sshd_config.d/*", High},
        {R"(*\ssh\sshd_config)", High},
        {"/etc/pam.d/*", High},
        {"/etc/security/*", Medium},
        {"/etc/crontab", Medium},
        {"/etc/cron.d/*", Medium},
        {"/etc/cron.hourly/*", Medium},
        {"/etc/cron.daily/*", Medium},
        {"/var/spool/cron/*", Medium},
        {"/etc/systemd/system/*", Medium},
        {"/etc/rc.local", Medium},
        {"/etc/profile.d/*", Medium},
        {"/etc/hosts", Medium},
        {R"(*\drivers\etc\hosts)", Medium},
        {R"(*\Start Menu\Programs\StartUp\*)", High},
    };
}

// The returned pointer points into `patterns` and is only valid while that vector is alive and
// unchanged.
const SensitiveFilePattern* first_matching_sensitive_file(const std::vector<SensitiveFilePattern>& patterns,
                                                          std::string_view path) {
    for (const SensitiveFilePattern& p : patterns)
        if (wildcard_match(p.pattern, path)) return &p;
    return nullptr;
}

void RuleEngine::check_sensitive_file(const Event& e, Alerts& alerts) {
    // `run_category_rules` only calls this when a target is present.
    const std::string& target = *e.target;
    // The first matching pattern decides, also when its cooldown refuses.
    const SensitiveFilePattern* row = first_matching_sensitive_file(sensitive_file_patterns_, target);
    if (!row) return;
    std::string_view verb = e.action;
    // Example: "file.modify" reads as "modify" in the title, and an action without that prefix is
    // shown whole.
    if (verb.starts_with("file.")) verb.remove_prefix(5);
    const std::string actor = e.user ? " by " + *e.user : std::string(" (actor not identified)");
    // A refused cooldown gives no alert at all; a later, lower pattern matching the same path is
    // never tried.
    raise(alerts, e, "sensitive_file", fmt::format("{}|{}", target, e.after_sha.value_or(e.action)), row->severity,
          fmt::format("Sensitive file {}{}: {}", verb, actor, target));
}

}  // namespace tw
