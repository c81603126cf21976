/*
 * POSIX does not count on the kernel's queue losing such a burst.
 */
#include "support/system_watcher.hpp"

namespace tw {

bool system_watcher_loses_a_burst() { return false; }

}  // namespace tw
