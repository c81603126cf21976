// One released batch of pipeline messages written as one BEGIN IMMEDIATE
// transaction: the events in time order with their alerts, then the
// changed login sessions, the state values and the file-integrity rows
// that travel with their events. Only after COMMIT are the stored events
// forwarded and the alerts notified.
//
// A store that refuses the batch does not lose it, whatever the reason
// (busy, full, read-only, an I/O error, damaged pages, an error of the
// full-text index, a trigger or a constraint, a schema changed under the
// agent, the store file moved away: no commit goes into a file moved or
// removed from the store's path). Busy at BEGIN, the batch is left as it
// was for the next attempt. Refused otherwise, the batch is kept:
// untouched when it could not even begin, else processed and waiting as
// the pipeline's `unwritten` batch, which goes first at the next attempt;
// the wait between attempts grows from one second to fifteen.
//
// The store may also refuse one write alone: an event whose data a
// trigger, a constraint or a damaged page refuses while other events go
// in. Each event is written under a savepoint, and a write refused with a
// failure that does not tell of the whole store is checked with a write
// of the store's own that is undone at once: when that one goes in, only
// the event was refused. Such an event, and one whose own processing
// fails, is lost and counted, and the rest of the batch goes on, so one
// event that can never be written never holds up the others. (A session
// row, state value or file row refused alone is written with a later
// batch, dropped, or checked again.)
//
// Whatever is lost is recorded as an "agent.events_lost" event with the
// first batch that commits after it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "notification/security_alert.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/pipeline/security_pipeline.hpp"

namespace tw {

// The waits between attempts at a store that refuses writes.
inline constexpr std::chrono::seconds kFirstRefusedRetry{1};
inline constexpr std::chrono::seconds kLongestRefusedRetry{15};

enum class BatchStatus {
    Committed,  // (events the store refused alone are counted as lost)
    Busy,       // the database stayed locked at BEGIN; the batch is untouched
    Refused,    // the store refuses writes; the batch is kept (see above)
};

struct BatchOutcome {
    BatchStatus status = BatchStatus::Committed;
    std::string error;   // outermost message, when not committed
    std::string reason;  // the failure in words (`store_failure_reason`), when not committed
};

// Writes the pipeline's unwritten batch, if any, and then this one. A
// batch that was committed or kept as the unwritten one is consumed (left
// empty); one that could not begin is left as it was, in order, for the
// caller to put back. With an empty batch only an unwritten batch and a
// pending loss report are written.
BatchOutcome process_batch(SecurityPipeline& pipeline, std::vector<PipelineMessage>& batch);

// Counts the messages as lost, `error` saying why (the rows travelling
// with them are settled as dropped), and clears them.
void drop_messages(SecurityPipeline& pipeline, std::vector<PipelineMessage>& messages, std::string_view error);

// The same for the unwritten batch, if there is one.
void drop_unwritten(SecurityPipeline& pipeline, const std::string& error);

// The alert as the notifiers see it, from a stored alert event.
SecurityAlert security_alert_from(const Event& alert);

}  // namespace tw
