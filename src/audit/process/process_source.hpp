// Where process starts come from: the Security event log's record 4688
// when the system audits process creation, otherwise the process-table
// poller, never both. Chosen once at start-up from `security.process`.
#pragma once

#include "config/security_config.hpp"

namespace tw {

enum class ProcessSource { None, EventLog, Poller };

// Disabled: none. Mode "eventlog" or "poll", compared exactly: that
// source. Any other mode asks `process_creation_auditing_enabled`.
ProcessSource choose_process_source(const ProcessAuditConfig& settings);

}  // namespace tw
