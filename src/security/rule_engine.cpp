#include "security/rule_engine.hpp"

namespace tw {

RuleEngine::RuleEngine(const RulesConfig& settings) : rules_(settings) {}

// No rule is built in yet: nothing raises an alert.
std::vector<Event> evaluate_rules(RuleEngine&, const Event&, EventWriter&) { return {}; }

}  // namespace tw
