// A full scan of the monitor's roots: every file under them is checked
// against its row (`fim_check_file`), rows of files that vanished become
// deletions, and rows of paths no longer watched are forgotten.
//
// The work is committed in chunks (see `ScanChunkLimits`), and each
// chunk's events are sent right after its COMMIT: the pipeline never sees
// an event whose row is not committed, never waits long for the write
// lock, and a failure part-way still reports what was committed before
// the error is thrown.
#pragma once

#include "audit/fim/fim_context.hpp"
#include "security/pipeline_message.hpp"

namespace tw {

// Returns true when the pipeline is still connected, false when it has
// gone (the rest of the scan is then abandoned). With `suppress_events`
// the events are dropped instead of sent (the very first baseline).
// Database errors are thrown, after committing and reporting the work
// done before them.
bool fim_scan(FimContext& ctx, DetectedBy by, bool suppress_events, const EventSender& events);

}  // namespace tw
