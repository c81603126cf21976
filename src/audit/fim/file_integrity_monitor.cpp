#include "audit/fim/file_integrity_monitor.hpp"

#include "util/error.hpp"

namespace tw {

NamedThread spawn_file_integrity_monitor(EventSender, FimConfig, EventStore, RunningFlag, bool) {
    throw Error("file-integrity monitoring is not available yet");
}

}  // namespace tw
