/*
 * Picks the process-start source from the settings, and runs the audit policy check only when the
 * mode names neither source.
 */
#include "audit/process/process_source.hpp"

#include "audit/process/process_audit_policy.hpp"

namespace tw {

ProcessSource choose_process_source(const ProcessAuditConfig& settings) {
    if (!settings.enabled) return ProcessSource::None;
    if (settings.mode == "eventlog") return ProcessSource::EventLog;
    if (settings.mode == "poll") return ProcessSource::Poller;
    // Any other mode, an empty one included, depends on the live audit policy.
    return process_creation_auditing_enabled() ? ProcessSource::EventLog : ProcessSource::Poller;
}

}  // namespace tw
