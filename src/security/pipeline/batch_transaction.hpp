// One released batch of pipeline messages written as one BEGIN IMMEDIATE
// transaction: the events in time order with their alerts, then the
// changed login sessions, the state values and the file-integrity rows
// that travel with their events. Only after COMMIT are the stored events
// forwarded and the alerts notified.
//
// A store that refuses the batch does not lose it. Busy at BEGIN, the
// batch is left as it was for the next attempt. Full or failing (SQLite's
// FULL and IOERR), the batch is kept: untouched when it could not even
// begin, else processed and waiting as the pipeline's `unwritten` batch,
// which goes first at the next attempt; the wait between attempts grows
// from one second to fifteen. Any other failure drops the batch, and its
// events are counted as lost. A loss is recorded as an
// "agent.events_lost" event with the first batch that commits after it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "notification/security_alert.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/pipeline/security_pipeline.hpp"

namespace tw {

// The waits between attempts at a store that is full or failing.
inline constexpr std::chrono::seconds kFirstRefusedRetry{1};
inline constexpr std::chrono::seconds kLongestRefusedRetry{15};

enum class BatchStatus {
    Committed,
    Failed,   // logged and dropped; its events are counted as lost
    Busy,     // the database stayed locked at BEGIN; the batch is untouched
    Refused,  // the store is full or failing; the batch is kept (see above)
};

struct BatchOutcome {
    BatchStatus status = BatchStatus::Committed;
    std::string error;   // outermost message, when not committed
    std::string reason;  // the failure in words (`store_failure_reason`), when not committed
};

// Writes the pipeline's unwritten batch, if any, and then this one. A
// batch that was committed, dropped or kept as the unwritten one is
// consumed (left empty); one that could not begin is left as it was, in
// order, for the caller to put back. With an empty batch only an unwritten
// batch and a pending loss report are written.
BatchOutcome process_batch(SecurityPipeline& pipeline, std::vector<PipelineMessage>& batch);

// Counts the messages as lost, `error` saying why (the rows travelling
// with them are settled as dropped), and clears them.
void drop_messages(SecurityPipeline& pipeline, std::vector<PipelineMessage>& messages, std::string_view error);

// The same for the unwritten batch, if there is one.
void drop_unwritten(SecurityPipeline& pipeline, const std::string& error);

// The alert as the notifiers see it, from a stored alert event.
SecurityAlert security_alert_from(const Event& alert);

}  // namespace tw
