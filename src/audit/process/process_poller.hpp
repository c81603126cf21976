// The process-table source: the thread "audit-procpoll", which compares
// snapshots of the process table and sends a "process.start" event for
// each process that appeared between two of them. It runs only when the
// event log does not report process creation.
#pragma once

#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "security/pipeline_message.hpp"
#include "util/duration.hpp"

namespace tw {

// Starts the thread "audit-procpoll", taking a snapshot every `interval`
// until the flag is cleared or the pipeline has gone. Throws when the
// thread cannot be started.
NamedThread spawn_process_poller(EventSender events, Nanos interval, RunningFlag running);

}  // namespace tw
