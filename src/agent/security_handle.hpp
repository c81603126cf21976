// What security auditing start-up hands to the agent run: the agent's
// sending end of the event channel into the pipeline, the audit source
// threads, the read-only store kept for the monitoring loop, and the
// pipeline thread. The shutdown releases and waits for them in that order.
#pragma once

#include <optional>
#include <vector>

#include "core/thread.hpp"
#include "platform/file_lock.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "storage/event_store.hpp"

namespace tw {

struct SecurityHandle {
    // The store's lock, held while anything of this run may write; as the
    // first member it is released last.
    std::optional<platform::ExclusiveFileLock> store_lock;
    // The monitoring loop sends through it; the channel closes once this
    // end and the audit sources' ends are gone.
    EventSender events;
    // The started audit source threads, in start order.
    std::vector<NamedThread> collectors;
    // The monitoring loop's reads; absent when it could not be opened.
    std::optional<EventStore> read_only_store;
    // Drains, flushes and records its stop within its own bound once the
    // event channel has closed.
    NamedThread pipeline;
};

}  // namespace tw
