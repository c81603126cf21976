/*
 * Starting the event-log reader ignores every argument and throws Error at once, so no reader
 * thread ever starts.
 */
#include "audit/eventlog_poller.hpp"

#include "util/error.hpp"

namespace tw {

NamedThread spawn_eventlog_poller(EventSender, std::vector<ChannelSubscription>, Nanos, RunningFlag,
                                  std::uint32_t) {
    throw Error("event-log reading is not available yet");
}

}  // namespace tw
