// The hold rule of the pipeline: an event waits until it is older than the
// configured hold (measured on its own time stamp), but never more than 10
// seconds after it arrived, so that events reported a little late are
// still stored in time order. A state value never leaves before a message
// that arrived before it.
#pragma once

#include <chrono>

#include "security/pipeline/batch_transaction.hpp"
#include "security/pipeline/security_pipeline.hpp"

namespace tw {

inline constexpr std::chrono::seconds kMaxHoldAfterArrival{10};

// Takes every message that may leave out of the hold queue (all of them
// with `flush_all`) and writes them as one batch in arrival order, after
// the pipeline's unwritten batch. A batch the store refused before it
// began goes back into the queue, in place, with its arrival instants.
// The outcome of the batch (Committed when nothing was to be written).
BatchOutcome release_held_messages(SecurityPipeline& pipeline, bool flush_all);

}  // namespace tw
