// What the tests count on from the system's own file watcher.
#pragma once

namespace tw {

// Whether a burst of a couple of thousand changes, made while the
// watcher's thread is held, is more than the system keeps for it, so that
// notifications are lost. Windows: yes, its buffer holds far fewer
// changes. POSIX: not counted on (the kernel's queue, 16384 notices by
// default, holds such a burst).
bool system_watcher_loses_a_burst();

}  // namespace tw
