#include "support/system_watcher.hpp"

namespace tw {

// The system's buffer holds far fewer changes than such a burst makes.
bool system_watcher_loses_a_burst() { return true; }

}  // namespace tw
