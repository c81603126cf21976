/*
 * Compiles the configured custom rules, matches them against events and filters each evaluation's
 * alerts through the suppression rules. Custom rules run per event from
 * `RuleEngine::check_custom_rules`, and every match goes through `raise` and its cooldown.
 * `apply_suppression` then runs once over the whole alert list. It pairs each alert with the
 * cooldown journal entry taken for it, so a dropped alert gives its cooldown back. The field
 * helpers turn optional strings into optional views, so an absent process or field stays absent
 * instead of becoming an empty string that a wildcard might match.
 */
#include "security/rules/custom_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "security/rules/alert_event.hpp"
#include "security/rules/rule_engine.hpp"
#include "util/wildcard.hpp"

namespace tw {
namespace {

using Field = std::optional<std::string_view>;

Field view(const std::optional<std::string>& v) { return v ? Field(*v) : std::nullopt; }

// Without process information, the command line, the process name and the parent name are all
// absent, so any non-empty matcher on them refuses the event.
Field command_line_of(const Event& e) { return e.process ? view(e.process->command_line) : std::nullopt; }
Field process_name_of(const Event& e) { return e.process ? Field(e.process->name) : std::nullopt; }
Field parent_name_of(const Event& e) { return e.process ? view(e.process->parent_name) : std::nullopt; }

}  // namespace

// The output keeps configuration order, and rules are only dropped, never merged. Duplicate ids
// therefore survive as separate rules that share one alert name.
std::vector<CompiledCustomRule> compile_custom_rules(const std::vector<CustomRule>& custom) {
    std::vector<CompiledCustomRule> out;
    for (const CustomRule& c : custom) {
        const bool no_matcher = c.action.empty() && c.user.empty() && c.src_ip.empty() && c.target.empty() &&
                                c.command.empty() && c.process.empty();
        // An entry with an id but every matcher empty would match every event, and an entry
        // without an id would have no alert name; both are skipped.
        if (c.id.empty() || no_matcher) continue;
        // Both the severity text and its parsed value are kept. An unparseable text still becomes
        // `Medium` here rather than failing the configuration.
        out.push_back({c.id, c.description, c.severity, c.action, c.user, c.src_ip, c.target, c.command,
                       c.process, c.notify, parse_severity(c.severity).value_or(Severity::Medium)});
    }
    return out;
}

// Example: the matcher "" accepts a missing value, but the matcher "*" refuses one because `value`
// is checked before the wildcard is tried.
bool matcher_accepts(std::string_view matcher, std::optional<std::string_view> value) {
    if (matcher.empty()) return true;
    return value && wildcard_match(matcher, *value);
}

bool custom_rule_matches(const CompiledCustomRule& r, const Event& e) {
    // `action` is wrapped directly and so is always present. A non-empty action matcher is
    // therefore only decided by the wildcard.
    return matcher_accepts(r.action, Field(e.action)) && matcher_accepts(r.user, view(e.user)) &&
           matcher_accepts(r.src_ip, view(e.src_ip)) && matcher_accepts(r.target, view(e.target)) &&
           matcher_accepts(r.command, command_line_of(e)) && matcher_accepts(r.process, process_name_of(e));
}

bool suppress_rule_matches(const SuppressRule& r, const Event& alert) {
    // The `rule` matcher is tested against the alert's "rule" detail; the `parent` matcher has no
    // counterpart among the custom-rule matchers.
    return matcher_accepts(r.rule, detail_text(alert, "rule")) && matcher_accepts(r.user, view(alert.user)) &&
           matcher_accepts(r.src_ip, view(alert.src_ip)) && matcher_accepts(r.target, view(alert.target)) &&
           matcher_accepts(r.command, command_line_of(alert)) &&
           matcher_accepts(r.process, process_name_of(alert)) &&
           matcher_accepts(r.parent, parent_name_of(alert));
}

void RuleEngine::check_custom_rules(const Event& e, Alerts& alerts) {
    for (const CompiledCustomRule& rule : custom_rules_) {
        if (!custom_rule_matches(rule, e)) continue;
        // The same name is used as the cooldown rule. The key is "action|target|command line", so
        // each distinct combination cools down on its own; for example, "auth.failure||" when
        // target and command line are both absent.
        const std::string name = "custom." + rule.id;
        const std::string_view cl = command_line_of(e).value_or("");
        const std::string_view prefix = rule.description.empty() ? rule.id : rule.description;
        // The notify detail is only set when the cooldown let the alert through. The pointer is
        // used right away, before anything else is appended to `alerts`.
        if (Event* alert = raise(alerts, e, name, fmt::format("{}|{}|{}", e.action, e.target.value_or(""), cl),
                                 rule.severity, fmt::format("{}: {}", prefix, e.message)))
            alert->set_detail("notify", rule.notify);
    }
}

std::vector<Event> RuleEngine::apply_suppression(Alerts alerts) {
    // The journal is taken before the early return, so it is emptied on every evaluation and never
    // carries into the next one. Entry i belongs to `alerts[i]` because `raise` journals exactly
    // once per appended alert.
    const std::vector<AlertCooldowns::JournalEntry> journal = cooldowns_.take_journal();
    if (rules_.suppress.empty()) return alerts;
    Alerts kept;
    kept.reserve(alerts.size());
    for (std::size_t i = 0; i < alerts.size(); ++i) {
        const bool suppressed = std::any_of(rules_.suppress.begin(), rules_.suppress.end(),
                                            [&](const SuppressRule& r) { return suppress_rule_matches(r, alerts[i]); });
        if (!suppressed) {
            // A kept alert's journal entry is simply discarded, leaving its cooldown in force.
            kept.push_back(std::move(alerts[i]));
        } else if (i < journal.size()) {
            // The next trigger with this rule and key is judged as if the
            // dropped alert had never been raised.
            cooldowns_.restore(journal[i]);
        }
    }
    return kept;
}

}  // namespace tw
