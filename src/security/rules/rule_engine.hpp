// The detection-rule engine: turns security events into alert events.
// The pipeline thread owns one engine and calls `evaluate_rules` for every
// event it is about to store; the alerts are stored right after it.
//
// For each event the engine runs the built-in rules of the event's
// category (login, command, sensitive-file, account, service, privilege
// and audit-log rules), the scheduled-task rule, the custom rules of the
// configuration and finally the suppression rules. Every alert passes a
// per-rule cooldown; an alert dropped by suppression, or discarded because
// the evaluation failed, gives its cooldown back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/rules_config.hpp"
#include "core/event.hpp"
#include "security/rules/alert_cooldowns.hpp"
#include "security/rules/business_hours.hpp"
#include "security/rules/command_rules.hpp"
#include "security/rules/custom_rules.hpp"
#include "security/rules/known_sources.hpp"
#include "security/rules/sensitive_files.hpp"
#include "security/rules/source_failures.hpp"
#include "storage/sqlite/sqlite_connection.hpp"
#include "util/clock.hpp"

namespace tw {

struct EventWriter;

class RuleEngine {
public:
    // Above this many source addresses, the failure history drops sources
    // with nothing recent.
    static constexpr std::size_t kFailureSourcesPruneAbove = 20'000;
    // A success after this many recent failures from its address alerts.
    static constexpr std::size_t kSuccessAfterFailures = 3;
    // A password-spraying alert lists at most this many accounts.
    static constexpr std::size_t kSprayAccountsListed = 20;

    // Builds the engine from its own copy of the `security.rules` settings;
    // the off-hours rule reads the host's local offset from the system clock.
    explicit RuleEngine(const RulesConfig& settings);
    // The same with the clock that gives the host's local offset.
    RuleEngine(const RulesConfig& settings, std::shared_ptr<const Clock> clock);

    const RulesConfig& settings() const { return rules_; }
    const std::optional<BusinessWindow>& business_window() const { return business_window_; }
    const std::vector<CompiledCustomRule>& custom_rules() const { return custom_rules_; }
    std::size_t failure_sources() const { return failure_history_.size(); }

    // True when the rule may alert for the key at `at` (see AlertCooldowns).
    bool cooldown_allows(std::string_view rule, std::string_view key, UtcTime at);
    const AlertCooldowns& cooldowns() const { return cooldowns_; }

    // The alerts of one trigger, in order; `conn` is the batch's connection
    // (used for `known_sources`). On failure nothing is returned and every
    // cooldown the evaluation took is given back.
    std::vector<Event> evaluate(const Event& trigger, sql::Db& conn);

    // The logins recorded in `known_sources` since the last call, in
    // order (also those of an evaluation that failed afterwards: their
    // rows were written all the same).
    std::vector<KnownSourceVisit> take_known_source_visits() { return std::exchange(known_source_visits_, {}); }

private:
    using Alerts = std::vector<Event>;

    // Appends the alert when the cooldown of (cooldown_rule, key) allows it
    // and returns it for the rule's own details; nullptr when refused.
    Event* raise(Alerts& alerts, const Event& trigger, std::string_view cooldown_rule, std::string_view key,
                 std::string_view rule, Severity severity, std::string title);
    Event* raise(Alerts& alerts, const Event& trigger, std::string_view rule, std::string_view key,
                 Severity severity, std::string title) {
        return raise(alerts, trigger, rule, key, rule, severity, std::move(title));
    }

    void run_category_rules(const Event& e, sql::Db& conn, Alerts& alerts);

    // Login rules (auth and session events).
    void check_login(const Event& e, sql::Db& conn, Alerts& alerts);
    void check_failure(const Event& e, Alerts& alerts);
    void check_success_after_failures(const Event& e, Alerts& alerts);
    void check_remote_session_start(const Event& e, sql::Db& conn, Alerts& alerts);
    void check_privileged_login(const Event& e, Alerts& alerts);
    void check_off_hours(const Event& e, Alerts& alerts);
    bool is_trusted_source(std::string_view src_ip) const;

    // Command, web-server shell and sensitive-file rules.
    void check_process(const Event& e, Alerts& alerts);
    void check_sensitive_file(const Event& e, Alerts& alerts);

    // Change and privilege rules.
    void check_privilege_failure(const Event& e, Alerts& alerts);
    void check_account_change(const Event& e, Alerts& alerts);
    void check_new_service(const Event& e, Alerts& alerts);
    void check_log_tampering(const Event& e, Alerts& alerts);
    void check_scheduled_task(const Event& e, Alerts& alerts);

    // Configured rules.
    void check_custom_rules(const Event& e, Alerts& alerts);
    Alerts apply_suppression(Alerts alerts);

    RulesConfig rules_;
    std::shared_ptr<const Clock> clock_;
    std::vector<CommandRule> command_rules_;
    std::vector<SensitiveFilePattern> sensitive_file_patterns_;
    std::vector<CompiledCustomRule> custom_rules_;
    std::optional<BusinessWindow> business_window_;
    std::unordered_map<std::string, SourceFailures> failure_history_;
    AlertCooldowns cooldowns_;
    std::vector<KnownSourceVisit> known_source_visits_;
};

// Failures of a source not later than `at` and at most 5 x `window`
// before it whose user, reduced to the part after its last backslash and
// ASCII-lower-cased, equals `user` reduced the same way.
std::size_t count_same_user_failures(const SourceFailures& failures, UtcTime at, Nanos window,
                                     std::string_view user);

// The alerts raised by `trigger` (not yet stored), in order. The writer's
// connection is inside the batch's transaction. Throws on failure.
std::vector<Event> evaluate_rules(RuleEngine& engine, const Event& trigger, EventWriter& writer);

}  // namespace tw
