// The detection-rule engine: turns security events into alert events.
// The pipeline thread owns one engine and calls `evaluate_rules` for every
// event it is about to store; the alerts are stored right after it.
#pragma once

#include <vector>

#include "config/rules_config.hpp"
#include "core/event.hpp"

namespace tw {

struct EventWriter;

class RuleEngine {
public:
    // Builds the engine from its own copy of the `security.rules` settings.
    explicit RuleEngine(const RulesConfig& settings);

    const RulesConfig& settings() const { return rules_; }

private:
    RulesConfig rules_;
};

// The alerts raised by `trigger` (not yet stored), in order. The writer's
// connection is inside the batch's transaction. Throws on failure.
std::vector<Event> evaluate_rules(RuleEngine& engine, const Event& trigger, EventWriter& writer);

}  // namespace tw
