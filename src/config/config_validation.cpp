/*
 * Collects the startup configuration warnings, leaving the config unchanged: first an unparsable
 * minimum alert severity, then one per custom rule with an empty id.
 */
#include "config/config_validation.hpp"

#include "core/event.hpp"

namespace tw {

std::vector<std::string> validate_config(const Config& config) {
    std::vector<std::string> warnings;
    const auto& severity = config.notification.min_alert_severity;
    // Only whether parse_severity yields a value counts; the severity text itself is left as is.
    if (!parse_severity(severity)) {
        warnings.push_back("notification.min_alert_severity '" + severity +
                           "' is not one of info/low/medium/high/critical; using 'high'");
    }
    for (const auto& rule : config.security.rules.custom) {
        if (rule.id.empty())
            warnings.emplace_back(
                "a [[security.rules.custom]] entry has no id and will be ignored");
    }
    return warnings;
}

}  // namespace tw
