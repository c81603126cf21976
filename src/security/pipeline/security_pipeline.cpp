#include "security/pipeline/security_pipeline.hpp"

#include <limits>

#include "config/config.hpp"

namespace tw {

Nanos pipeline_hold(std::uint64_t hold_seconds) {
    constexpr std::uint64_t kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000;
    return hold_seconds > kLongest ? Nanos(0) : saturating_seconds(hold_seconds);
}

SecurityPipeline::SecurityPipeline(EventStore store_, const Config& config, std::shared_ptr<const Clock> clock_)
    : store(std::move(store_)),
      rules(config.security.rules, clock_),
      redactor(builtin_redaction_rules(config.security.redact_secrets)),
      host(config.server.name),
      ignore_names(config.security.process.ignore_names),
      hold(pipeline_hold(config.security.hold_seconds)),
      retention_days(config.security.retention_days == 0 ? 1 : config.security.retention_days),
      capture_command_lines(config.security.capture_command_lines),
      sessions_only(config.security.process.sessions_only),
      min_alert_severity(parse_severity(config.notification.min_alert_severity).value_or(Severity::High)),
      clock(std::move(clock_)) {}

}  // namespace tw
