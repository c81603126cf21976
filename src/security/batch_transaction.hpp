// One released batch of pipeline messages written as one BEGIN IMMEDIATE
// transaction: the events in time order with their alerts, then the
// changed login sessions and the state values. Only after COMMIT are the
// stored events forwarded and the alerts notified.
#pragma once

#include <string>
#include <vector>

#include "notification/security_alert.hpp"
#include "security/pipeline_message.hpp"
#include "security/security_pipeline.hpp"

namespace tw {

enum class BatchStatus {
    Committed,
    Failed,  // logged and dropped
    Busy,    // the database stayed locked at BEGIN; the batch is untouched
};

struct BatchOutcome {
    BatchStatus status = BatchStatus::Committed;
    std::string error;  // outermost message, when not committed
};

// Writes the batch. A committed or failed batch is consumed (left empty);
// a busy one is left as it was, in order, for the caller to retry.
BatchOutcome process_batch(SecurityPipeline& pipeline, std::vector<PipelineMessage>& batch);

// The alert as the notifiers see it, from a stored alert event.
SecurityAlert security_alert_from(const Event& alert);

}  // namespace tw
