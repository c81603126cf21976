// The one list of every configuration record's keys, in declaration order.
//
// `record_name` names a record (for "struct {}" expectation texts) and
// `visit_fields` walks its fields with a visitor: `v(key, member)` for each key, with the
// tag `as_count` added for keys whose type is a count rather than a u64,
// and the tag `as_secret` for the secrets (never shown, whatever they hold).
// The TOML reader, the default-file writer and the tests all walk this one
// list, so the key order of the written file is the order declared here.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/config.hpp"

namespace tw::config_fields {

// Marks an unsigned 64-bit member that counts things ("usize").
struct CountTag {};
// Passed as a third argument, so a visitor needs both a two-argument and a three-argument call
// form; only top_process_count and max_files carry it.
inline constexpr CountTag as_count{};

// Marks a text that is a secret: a password, an API key, a URL that
// carries its own credentials.
struct SecretTag {};
// Carried by smtp_password, resend_api_key and the webhook url. The tag, not the member's type,
// marks a text as secret, so a new secret needs it added here.
inline constexpr SecretTag as_secret{};

// R is T, or T const.
template <class R, class T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

// Takes a pointer rather than an object, so the overload can be chosen by type alone, which is how
// the Record concept below calls it with a const T*.
inline constexpr std::string_view record_name(const ServerConfig*) {
    return "ServerConfig";
}
// Is accepts the record or its const form, so one list serves code that assigns members and code
// that only reads them.
template <Is<ServerConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("name", r.name);
    v("environment", r.environment);
}

inline constexpr std::string_view record_name(const MonitoringConfig*) {
    return "MonitoringConfig";
}
template <Is<MonitoringConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("normal_interval_seconds", r.normal_interval_seconds);
    v("investigation_interval_seconds", r.investigation_interval_seconds);
    v("top_process_count", r.top_process_count, as_count);
}

inline constexpr std::string_view record_name(const ThresholdsConfig*) {
    return "ThresholdsConfig";
}
template <Is<ThresholdsConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("cpu_warning", r.cpu_warning);
    v("cpu_critical", r.cpu_critical);
    v("memory_warning", r.memory_warning);
    v("memory_critical", r.memory_critical);
    v("disk_warning", r.disk_warning);
    v("disk_critical", r.disk_critical);
}

inline constexpr std::string_view record_name(const IncidentConfig*) {
    return "IncidentConfig";
}
template <Is<IncidentConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("trigger_duration_seconds", r.trigger_duration_seconds);
    v("pre_incident_seconds", r.pre_incident_seconds);
    v("post_recovery_seconds", r.post_recovery_seconds);
    v("recovery_duration_seconds", r.recovery_duration_seconds);
    v("max_investigation_seconds", r.max_investigation_seconds);
}

inline constexpr std::string_view record_name(const StorageConfig*) {
    return "StorageConfig";
}
template <Is<StorageConfig> R, class V>
void visit_fields(R& r, V&& v) {
    // base_dir is a plain path and the other three are optionals, so a visitor must handle both
    // unset and set std::optional<path> values.
    v("base_dir", r.base_dir);
    v("incidents_dir", r.incidents_dir);
    v("reports_dir", r.reports_dir);
    v("logs_dir", r.logs_dir);
}

inline constexpr std::string_view record_name(const EmailNotificationConfig*) {
    return "EmailNotificationConfig";
}
template <Is<EmailNotificationConfig> R, class V>
void visit_fields(R& r, V&& v) {
    // enabled is the first key here and in every other switchable record (webhook, security, auth,
    // process, fim, ndjson, syslog), so it heads each written section.
    v("enabled", r.enabled);
    v("provider", r.provider);
    v("smtp_host", r.smtp_host);
    v("smtp_port", r.smtp_port);
    v("smtp_username", r.smtp_username);
    v("smtp_password", r.smtp_password, as_secret);
    v("resend_api_key", r.resend_api_key, as_secret);
    v("from_address", r.from_address);
    v("to_addresses", r.to_addresses);
    v("attach_reports", r.attach_reports);
}

inline constexpr std::string_view record_name(const WebhookNotificationConfig*) {
    return "WebhookNotificationConfig";
}
template <Is<WebhookNotificationConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("enabled", r.enabled);
    v("url", r.url, as_secret);
    v("format", r.format);
}

inline constexpr std::string_view record_name(const NotificationConfig*) {
    return "NotificationConfig";
}
template <Is<NotificationConfig> R, class V>
void visit_fields(R& r, V&& v) {
    // The one plain key precedes the email and webhook records, which are records themselves; a
    // visitor can recognise such nested members with the Record concept below.
    v("min_alert_severity", r.min_alert_severity);
    v("email", r.email);
    v("webhook", r.webhook);
}

inline constexpr std::string_view record_name(const AuthSourceConfig*) {
    return "AuthSourceConfig";
}
template <Is<AuthSourceConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("enabled", r.enabled);
    v("source", r.source);
    v("log_path", r.log_path);
    v("backfill", r.backfill);
    v("poll_interval_seconds", r.poll_interval_seconds);
}

inline constexpr std::string_view record_name(const ProcessAuditConfig*) {
    return "ProcessAuditConfig";
}
template <Is<ProcessAuditConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("enabled", r.enabled);
    v("mode", r.mode);
    v("poll_interval_ms", r.poll_interval_ms);
    v("ignore_names", r.ignore_names);
    v("sessions_only", r.sessions_only);
}

inline constexpr std::string_view record_name(const FimConfig*) {
    return "FimConfig";
}
template <Is<FimConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("enabled", r.enabled);
    v("track_system_drive", r.track_system_drive);
    v("paths", r.paths);
    v("exclude", r.exclude);
    v("content_exclude", r.content_exclude);
    v("max_content_bytes", r.max_content_bytes);
    v("max_hash_bytes", r.max_hash_bytes);
    // max_content_bytes and max_hash_bytes stay untagged; among this record's numbers, only
    // max_files is a count.
    v("max_files", r.max_files, as_count);
    v("rescan_interval_seconds", r.rescan_interval_seconds);
    v("debounce_ms", r.debounce_ms);
}

inline constexpr std::string_view record_name(const CustomRule*) {
    return "CustomRule";
}
template <Is<CustomRule> R, class V>
void visit_fields(R& r, V&& v) {
    v("id", r.id);
    v("description", r.description);
    v("severity", r.severity);
    v("action", r.action);
    v("user", r.user);
    v("src_ip", r.src_ip);
    v("target", r.target);
    v("command", r.command);
    v("process", r.process);
    v("notify", r.notify);
}

inline constexpr std::string_view record_name(const SuppressRule*) {
    return "SuppressRule";
}
template <Is<SuppressRule> R, class V>
void visit_fields(R& r, V&& v) {
    v("rule", r.rule);
    v("user", r.user);
    v("src_ip", r.src_ip);
    v("target", r.target);
    v("command", r.command);
    v("process", r.process);
    v("parent", r.parent);
    v("reason", r.reason);
}

inline constexpr std::string_view record_name(const RulesConfig*) {
    return "RulesConfig";
}
template <Is<RulesConfig> R, class V>
void visit_fields(R& r, V&& v) {
    // The plain keys come first and the two rule lists come last, so the lists' sections follow
    // the rules table's own keys.
    v("bruteforce_threshold", r.bruteforce_threshold);
    v("bruteforce_window_seconds", r.bruteforce_window_seconds);
    v("spray_distinct_users", r.spray_distinct_users);
    v("alert_cooldown_seconds", r.alert_cooldown_seconds);
    v("new_source_login", r.new_source_login);
    v("privileged_account_login", r.privileged_account_login);
    v("suspicious_commands", r.suspicious_commands);
    v("webserver_shell", r.webserver_shell);
    v("sensitive_files", r.sensitive_files);
    v("account_changes", r.account_changes);
    v("log_tampering", r.log_tampering);
    v("business_hours", r.business_hours);
    v("trusted_sources", r.trusted_sources);
    // custom and suppress are visited as whole members; IsRecordList below is true for a
    // std::vector of a type that has record_name, such as std::vector<CustomRule>.
    v("custom", r.custom);
    v("suppress", r.suppress);
}

inline constexpr std::string_view record_name(const SecurityConfig*) {
    return "SecurityConfig";
}
template <Is<SecurityConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("enabled", r.enabled);
    v("database", r.database);
    v("retention_days", r.retention_days);
    v("hold_seconds", r.hold_seconds);
    v("capture_command_lines", r.capture_command_lines);
    v("redact_secrets", r.redact_secrets);
    // Plain keys precede the nested records. The written file follows this order, and TOML assigns
    // keys that come after a [table] header to that table, so a plain key moved below auth would
    // land in the wrong table.
    v("auth", r.auth);
    v("process", r.process);
    v("fim", r.fim);
    v("rules", r.rules);
}

inline constexpr std::string_view record_name(const NdjsonForwardConfig*) {
    return "NdjsonForwardConfig";
}
template <Is<NdjsonForwardConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("enabled", r.enabled);
    v("path", r.path);
    v("max_file_mb", r.max_file_mb);
    v("keep_files", r.keep_files);
}

inline constexpr std::string_view record_name(const SyslogForwardConfig*) {
    return "SyslogForwardConfig";
}
template <Is<SyslogForwardConfig> R, class V>
void visit_fields(R& r, V&& v) {
    v("enabled", r.enabled);
    v("address", r.address);
    v("min_severity", r.min_severity);
}

inline constexpr std::string_view record_name(const ForwardConfig*) {
    return "ForwardConfig";
}
template <Is<ForwardConfig> R, class V>
void visit_fields(R& r, V&& v) {
    // Only nested records and no plain keys, so this table consists of its two sections.
    v("ndjson", r.ndjson);
    v("syslog", r.syslog);
}

inline constexpr std::string_view record_name(const Config*) {
    return "Config";
}
template <Is<Config> R, class V>
void visit_fields(R& r, V&& v) {
    v("server", r.server);
    v("monitoring", r.monitoring);
    v("thresholds", r.thresholds);
    v("incident", r.incident);
    v("storage", r.storage);
    v("notification", r.notification);
    v("security", r.security);
    v("forward", r.forward);
}

// A record: a type that has a name and a field list above.
template <class T>
concept Record = requires(const T* p) {
    // A type counts as a record only when a record_name overload for it is declared above; a new
    // record needs both that and visit_fields, or Record does not hold for it.
    record_name(p);
};

// The primary case is false for anything that is not a std::vector of a Record, for example
// std::vector<std::string>.
template <class T>
struct IsRecordList : std::false_type {};
// True for std::vector<T> when T is a Record, which lets a visitor tell lists of records from
// lists of plain values.
template <Record T>
struct IsRecordList<std::vector<T>> : std::true_type {};

}  // namespace tw::config_fields
