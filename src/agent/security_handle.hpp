// What security auditing start-up hands to the agent run: the agent's
// sending end of the event channel into the pipeline, the audit source
// threads, the read-only store kept for the monitoring loop, and the
// pipeline thread. The shutdown releases and waits for them in that order.
//
// Security auditing that could not start yet (its store could not be
// opened or written) comes back as a handle that waits: the event channel
// is there, so what the monitoring loop sends is recorded once auditing
// runs, and the handle carries the next attempt. The attempt that starts
// it runs on another thread than the monitoring loop, so the read-only
// store reaches the loop through a hand-over.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hand_over.hpp"
#include "core/thread.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "storage/event_store.hpp"
#include "storage/store_lock.hpp"
#include "util/clock.hpp"

namespace tw {

struct SecurityHandle;

// Another attempt at starting security auditing into the handle. Throws
// when it fails again (StoreRefusedError when the store must not be
// written at all); the handle then waits for the next one. Once it
// succeeds, the caller clears `not_started` (so call a copy).
using SecurityRetry = std::function<void(SecurityHandle&)>;

struct SecurityHandle {
    // The store's lock, held while anything of this run may write; as the
    // first member it is released last (the pipeline shares it to say
    // when its batches are refused).
    std::optional<StoreLock> store_lock;
    // The monitoring loop sends through it; the channel closes once this
    // end and the audit sources' ends are gone.
    EventSender events;
    // The started audit source threads, in start order.
    std::vector<NamedThread> collectors;
    // The monitoring loop's reads, put here once security auditing runs
    // (nothing while it waits, or when it could not be opened); the loop
    // takes it and uses it alone.
    std::shared_ptr<HandOver<EventStore>> read_only_store = std::make_shared<HandOver<EventStore>>();
    // Drains, flushes and records its stop within its own bound once the
    // event channel has closed.
    NamedThread pipeline;

    // Set while security auditing has not started: why the last attempt
    // failed, since when nothing is recorded, the next attempt (which
    // holds the pipeline's end of the event channel meanwhile), and what
    // the agent's stop does instead of a pipeline's: it keeps what waits
    // in the channel and the span since `since` as a loss for the next
    // start. The monitoring loop has ended before it is called.
    struct NotStarted {
        std::string error;   // outermost message, for the log
        std::string reason;  // what keeps it from starting, for the lock file's note
        UtcTime since;
        SecurityRetry retry;
        std::function<void(SecurityHandle&)> stop;
    };
    std::optional<NotStarted> not_started;
};

}  // namespace tw
