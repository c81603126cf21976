// Rules on privilege failures, account changes, new services, audit-log
// tampering and scheduled tasks.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "security/rules/alert_event.hpp"
#include "security/rules/rule_engine.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

// Compared exactly against the lower-cased group name, so entries are whole names in lower case.
constexpr std::array<std::string_view, 11> kPrivilegedGroups{
    "adm",    "sudo",          "root",           "wheel",            "admin",
    "docker", "domain admins", "administrators", "backup operators", "enterprise admins",
    "remote desktop users"};

bool is_privileged_group(std::string_view lower_group) {
    return std::find(kPrivilegedGroups.begin(), kPrivilegedGroups.end(), lower_group) != kPrivilegedGroups.end();
}

}  // namespace

void RuleEngine::check_privilege_failure(const Event& e, Alerts& alerts) {
    const std::string user = e.user.value_or("");
    // Without a "reason" detail, the title says "authentication failure".
    const std::string reason(detail_text(e, "reason").value_or("authentication failure"));
    const Severity severity =
        reason.find("NOT in sudoers") != std::string::npos ? Severity::Medium : Severity::Low;
    // The cooldown key is the user, so events without a user all share the empty key.
    raise(alerts, e, "privilege_failure", user, severity,
          fmt::format("{} failed to elevate privileges ({})", user, reason));
}

void RuleEngine::check_account_change(const Event& e, Alerts& alerts) {
    const std::string target = e.target.value_or("");
    const auto group = detail_text(e, "group");
    std::string title;
    Severity severity = Severity::Medium;
    // Only the four actions below alert; any other account action returns without one.
    if (e.action == "account.user_created") {
        title = "User account created: " + target;
    } else if (e.action == "account.user_deleted") {
        title = "User account deleted: " + target;
    } else if (e.action == "account.user_enabled") {
        title = "User account enabled: " + target;
        severity = Severity::Low;
    } else if (e.action == "account.group_member_added") {
        // The title shows the lower-cased group name, not the event's spelling.
        const std::string lower_group = ascii_lower(group.value_or(""));
        // Additions to ordinary groups raise nothing.
        if (!is_privileged_group(lower_group)) return;
        // Without a "member" detail, the event's target is taken as the member.
        const std::string member(detail_text(e, "member").value_or(target));
        title = fmt::format("{} added to privileged group '{}'", member, lower_group);
        severity = Severity::High;
    } else {
        return;
    }
    // The cooldown is per action, so a creation and a deletion of the same
    // account each alert.
    raise(alerts, e, e.action, fmt::format("{}|{}", target, group.value_or("")), "account_change", severity,
          std::move(title));
}

void RuleEngine::check_new_service(const Event& e, Alerts& alerts) {
    if (e.action != "service.installed") return;
    // A missing target gives an empty cooldown key but "?" in the title.
    raise(alerts, e, "persistence_service", e.target.value_or(""), Severity::Medium,
          "New service installed: " + e.target.value_or("?"));
}

void RuleEngine::check_log_tampering(const Event& e, Alerts& alerts) {
    Severity severity;
    // Truncation is High and clearing is Critical; every other action is ignored.
    if (e.action == "log.truncated")
        severity = Severity::High;
    else if (e.action == "log.cleared")
        severity = Severity::Critical;
    else
        return;
    // Both actions use the same rule name and the target as key, so a truncation and a clearing of
    // one log share one cooldown.
    raise(alerts, e, "log_tampering", e.target.value_or(""), severity, "Audit log tampering: " + e.message);
}

void RuleEngine::check_scheduled_task(const Event& e, Alerts& alerts) {
    // The event's own message becomes the alert title.
    if (e.action != "persistence.scheduled_task") return;
    raise(alerts, e, "persistence_task", e.target.value_or(""), Severity::Medium, e.message);
}

}  // namespace tw
