/*
 * Matches each process in a fresh table against the previous refresh's counters for the same pid
 * and start time to give per-refresh usage, then keeps only this table's processes for the next
 * call.
 */
#include "incident/process_view.hpp"

namespace tw {

std::vector<ProcessUsage> ProcessView::refresh(const platform::HostCounters& host) {
    // The disk collector's view reads only the I/O table; the full view reads `processes(true)`.
    std::vector<platform::ProcessCounters> table =
        reading_ == ProcessReading::IoOnly ? host.process_io() : host.processes(true);
    std::unordered_map<std::uint32_t, Known> next;
    next.reserve(table.size());
    std::vector<ProcessUsage> out;
    out.reserve(table.size());
    for (platform::ProcessCounters& p : table) {
        Known previous;
        bool seen = false;
        // A reused pid with a different `start_ticks` misses here, so `previous` stays at zero and
        // the delta is the whole counter; for example, a new process at 500 CPU ticks reports 500.
        if (auto it = known_.find(p.pid);
            it != known_.end() && it->second.start_ticks == p.start_ticks) {
            previous = std::move(it->second);
            seen = true;
        }
        // Starting from the previous values keeps the last I/O counters and path whenever this
        // reading lacks them.
        Known now = previous;
        now.start_ticks = p.start_ticks;
        now.cpu_ticks = p.cpu_ticks;
        // Unreadable I/O counters (another user's process) change nothing.
        if (p.read_bytes) now.read_bytes = *p.read_bytes;
        if (p.write_bytes) now.write_bytes = *p.write_bytes;
        // The path is read only the first time a process is seen, then carried forward in `Known`.
        if (reading_ == ProcessReading::Everything && !seen) now.exe = host.process_exe(p.pid);

        ProcessUsage u;
        u.cpu_ticks = counter_delta(now.cpu_ticks, previous.cpu_ticks);
        u.read_bytes = counter_delta(now.read_bytes, previous.read_bytes);
        u.write_bytes = counter_delta(now.write_bytes, previous.write_bytes);
        u.exe = now.exe;
        u.counters = std::move(p);
        next[u.counters.pid] = std::move(now);
        out.push_back(std::move(u));
    }
    // Replacing the whole map drops every process that is missing from this table.
    known_ = std::move(next);
    return out;
}

}  // namespace tw
