// What security auditing start-up hands to the agent run: the resources
// the agent releases at shutdown and the threads it waits for, in the
// order the shutdown needs them.
#pragma once

#include <functional>
#include <vector>

#include "core/thread.hpp"

namespace tw {

struct SecurityHandle {
    // Gives up the agent's sending end of the event channel into the
    // pipeline; the channel closes once the audit sources have given up
    // theirs too.
    std::function<void()> release_events;
    // The started audit source threads, in start order.
    std::vector<NamedThread> collectors;
    // Closes the read-only store kept for the monitoring loop.
    std::function<void()> release_read_only_store;
    // The pipeline thread; it drains, flushes and records its stop within
    // its own bound once the event channel has closed.
    NamedThread pipeline;
};

}  // namespace tw
