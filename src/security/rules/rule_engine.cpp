/*
 * Builds the engine and drives one evaluation. The built-in rules of the event's category run
 * first, then the scheduled-task rule, then the custom rules, and finally suppression over the
 * collected alerts. Every alert is appended through `raise`, which consults the cooldowns and
 * journals each grant, so the journal lines up one-to-one with the alert list. When any rule
 * throws, the journal taken so far is rolled back before the exception propagates. The
 * `known_sources` rows and visits written by the evaluation stay in place.
 */
#include "security/rules/rule_engine.hpp"

#include "core/clock.hpp"
#include "security/rules/alert_event.hpp"
#include "storage/chain/event_writer.hpp"

namespace tw {

RuleEngine::RuleEngine(const RulesConfig& settings) : RuleEngine(settings, system_clock()) {}

// The members are built from the `settings` argument, not from the `rules_` copy, so their
// construction does not depend on member declaration order.
RuleEngine::RuleEngine(const RulesConfig& settings, std::shared_ptr<const Clock> clock)
    : rules_(settings),
      clock_(std::move(clock)),
      command_rules_(builtin_command_rules()),
      sensitive_file_patterns_(builtin_sensitive_file_patterns()),
      custom_rules_(compile_custom_rules(settings.custom)),
      business_window_(parse_business_hours(settings.business_hours)),
      cooldowns_(settings.alert_cooldown()) {}

bool RuleEngine::cooldown_allows(std::string_view rule, std::string_view key, UtcTime at) {
    return cooldowns_.allows(rule, key, at);
}

// The cooldown rule name may differ from the alert's rule name; the shorter overload passes the
// same name for both. The returned pointer points into `alerts` and is only valid until the next
// append.
Event* RuleEngine::raise(Alerts& alerts, const Event& trigger, std::string_view cooldown_rule,
                         std::string_view key, std::string_view rule, Severity severity, std::string title) {
    // The cooldown is asked last, right before the alert is built, so the
    // journal holds exactly one entry per alert, in the same order.
    if (!cooldown_allows(cooldown_rule, key, trigger.ts)) return nullptr;
    alerts.push_back(build_alert(trigger, rule, severity, std::move(title)));
    return &alerts.back();
}

void RuleEngine::run_category_rules(const Event& e, sql::Db& conn, Alerts& alerts) {
    switch (e.category) {
        case Category::Auth:
        case Category::Session:
            check_login(e, conn, alerts);
            break;
        case Category::Process:
            check_process(e, alerts);
            break;
        case Category::Privilege:
            // A failed privilege event only gets the privilege-failure rule. A successful one only
            // runs the process rules when it carries process information.
            if (e.outcome == Outcome::Failure)
                check_privilege_failure(e, alerts);
            else if (e.process)
                check_process(e, alerts);
            break;
        case Category::Account:
            if (rules_.account_changes) check_account_change(e, alerts);
            break;
        case Category::File:
            if (rules_.sensitive_files && e.target) check_sensitive_file(e, alerts);
            break;
        case Category::Service:
            check_new_service(e, alerts);
            break;
        case Category::Agent:
            if (rules_.log_tampering) check_log_tampering(e, alerts);
            break;
        // These categories have no built-in rules, although the scheduled-task and custom rules
        // still see Package and Incident events.
        case Category::Package:
        case Category::Alert:
        case Category::Incident:
            break;
    }
}

std::vector<Event> RuleEngine::evaluate(const Event& trigger, sql::Db& conn) {
    Alerts alerts;
    try {
        run_category_rules(trigger, conn, alerts);
        check_scheduled_task(trigger, alerts);
        // Alert events skip the custom rules, so a custom rule cannot fire on alerts, including
        // its own.
        if (trigger.category != Category::Alert) check_custom_rules(trigger, alerts);
    } catch (...) {
        // The alerts built so far are discarded; so are the cooldowns they
        // took, or the same alert would stay silent for a whole cooldown
        // although it was never stored.
        cooldowns_.roll_back(cooldowns_.take_journal());
        throw;
    }
    // Suppression runs outside the try block, after every rule has finished appending.
    return apply_suppression(std::move(alerts));
}

std::vector<Event> evaluate_rules(RuleEngine& engine, const Event& trigger, EventWriter& writer) {
    // The engine works on the writer's connection, which is inside the batch's open transaction.
    return engine.evaluate(trigger, writer.conn);
}

}  // namespace tw
