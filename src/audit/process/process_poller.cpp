#include "audit/process/process_poller.hpp"

#include "util/error.hpp"

namespace tw {

NamedThread spawn_process_poller(EventSender, Nanos, RunningFlag) {
    throw Error("process-table polling is not available yet");
}

}  // namespace tw
