// The real clock of the host, shared by the whole process: the system's
// UTC time, its monotonic clock and its local offset.
#pragma once

#include <memory>

#include "util/clock.hpp"

namespace tw {

std::shared_ptr<const Clock> system_clock();

}  // namespace tw
