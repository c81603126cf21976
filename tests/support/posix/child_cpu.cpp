/*
 * Sums the user and system time that getrusage records for reaped children.
 */
#include "support/child_cpu.hpp"

#include <sys/resource.h>

namespace tw {

std::optional<double> waited_children_cpu_seconds() {
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) return std::nullopt;
    // tv_usec is microseconds, so 2 s and 500000 us give 2.5.
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace tw
