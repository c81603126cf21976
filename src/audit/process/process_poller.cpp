/*
 * Finds new processes by comparing successive snapshots of the process table, and turns each one
 * into a "process.start" event. A snapshot is a pid-sorted list of id, start time and table index.
 * This lets `poll` merge the new snapshot against the previous one in one pass and then swap the
 * two vectors. Ancestors come from a parent map of the current table. The account list is reloaded
 * lazily for unknown owners. `run_process_poller` calls `poll` on an interval until the flag
 * clears or a send fails.
 */
#include "audit/process/process_poller.hpp"

#include <algorithm>

#include "platform/paths.hpp"
#include "platform/process_table.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

using platform::ProcessStat;

// Parent, grandparent, ... as far as the table knows them: the walk stops
// at a process without a known parent, at a repeated id, or after
// `kMaxAncestors` ids. A parent that has ended is still listed (its id is
// known from the child), and the walk stops after it.
std::vector<std::uint32_t> ancestors_of(std::uint32_t pid,
                                        const std::unordered_map<std::uint32_t, std::uint32_t>& parents) {
    std::vector<std::uint32_t> out;
    std::uint32_t current = pid;
    // For pid 30 with parents 30→20→10 and no entry for 10, the result is [20, 10]. A loop of
    // 5→6→5 gives [6, 5] and stops when 6 would repeat.
    while (out.size() < kMaxAncestors) {
        const auto it = parents.find(current);
        if (it == parents.end()) break;
        if (std::find(out.begin(), out.end(), it->second) != out.end()) break;
        out.push_back(it->second);
        current = it->second;
    }
    return out;
}

std::string join_arguments(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

}  // namespace

void ProcessPoller::take_snapshot(const std::vector<ProcessStat>& table, std::vector<Seen>& out) {
    out.clear();
    // Only the indexes of the snapshot just built are used, and only within the poll that read
    // that table.
    for (std::size_t i = 0; i < table.size(); ++i) out.push_back({table[i].pid, table[i].start_time, i});
    const auto by_pid = [](const Seen& a, const Seen& b) { return a.pid < b.pid; };
    // /proc lists processes in that order already.
    if (!std::is_sorted(out.begin(), out.end(), by_pid)) std::stable_sort(out.begin(), out.end(), by_pid);
}

ProcessPoller::ProcessPoller(ProcessPollerOptions options) : options_(std::move(options)) {
    // The first snapshot has nothing before it to compare with, so every process in it counts as
    // already seen.
    take_snapshot(options_.processes->list(), previous_);
    accounts_ = options_.load_accounts();
    accounts_loaded_ = options_.clock->monotonic();
}

std::optional<std::string> ProcessPoller::account_name(const std::optional<std::string>& owner) {
    if (!owner) return std::nullopt;
    auto it = accounts_.find(*owner);
    // A miss reloads the list only when it is older than 60 seconds, so unknown owners cost at
    // most one reload a minute. A known owner never triggers a reload.
    if (it == accounts_.end() && options_.clock->monotonic() - accounts_loaded_ > kAccountReloadAge) {
        accounts_ = options_.load_accounts();
        accounts_loaded_ = options_.clock->monotonic();
        it = accounts_.find(*owner);
    }
    if (it == accounts_.end()) return std::nullopt;
    return it->second;
}

std::vector<Event> ProcessPoller::poll() {
    const std::vector<ProcessStat>& table = options_.processes->list();
    take_snapshot(table, current_);
    // New: an id the previous snapshot did not have, or had with another
    // start time (a reused id). Both snapshots are in id order.
    std::vector<const ProcessStat*> fresh;
    auto before = previous_.begin();
    // Both lists ascend, so `before` only moves forward. With previous ids 4, 7, 9 and current 4,
    // 8, 9, `before` stops at 9 for id 8, so 8 is fresh.
    for (const Seen& now : current_) {
        while (before != previous_.end() && before->pid < now.pid) ++before;
        if (before == previous_.end() || before->pid != now.pid || before->start_time != now.start_time)
            fresh.push_back(&table[now.index]);
    }
    // After the swap, `previous_` holds this snapshot and `current_` keeps the old buffer's room
    // for the next poll. `fresh` points into `table`, not into the snapshots.
    previous_.swap(current_);
    if (fresh.empty()) return {};

    std::sort(fresh.begin(), fresh.end(), [](const ProcessStat* a, const ProcessStat* b) {
        return std::tie(a->start_time, a->pid) < std::tie(b->start_time, b->pid);
    });
    std::unordered_map<std::uint32_t, std::uint32_t> parents;
    std::unordered_map<std::uint32_t, const ProcessStat*> by_pid;
    // Both maps are built from the whole current table, so a new process whose parent is still
    // running gets that parent's name.
    for (const ProcessStat& p : table) {
        by_pid[p.pid] = &p;
        // A process without a parent id gets no entry, which ends any ancestor walk there.
        if (p.ppid) parents[p.pid] = *p.ppid;
    }

    std::vector<Event> events;
    for (const ProcessStat* p : fresh) {
        const std::vector<std::uint32_t> ancestors = ancestors_of(p->pid, parents);
        // The agent and everything it started are not recorded.
        if (p->pid == options_.own_pid ||
            std::find(ancestors.begin(), ancestors.end(), options_.own_pid) != ancestors.end())
            continue;
        platform::ProcessDetails details = options_.processes->details(p->pid);
        // Matched without regard to case, so any capitalization of the console host path is
        // skipped.
        if (details.exe && ascii_iequals(*details.exe, platform::kConsoleHostPath)) continue;

        const std::string command_line = join_arguments(details.args);
        ProcessInfo info;
        info.pid = p->pid;
        info.ppid = p->ppid;
        info.name = p->name;
        info.exe = std::move(details.exe);
        // An empty argument list leaves the command line unset, and the message falls back to the
        // process name.
        if (!command_line.empty()) info.command_line = command_line;
        // An empty working directory is treated as unknown.
        if (details.cwd && !details.cwd->empty()) info.cwd = std::move(details.cwd);
        if (p->ppid) {
            if (const auto parent = by_pid.find(*p->ppid); parent != by_pid.end()) info.parent_name = parent->second->name;
        }
        info.run_as = account_name(details.owner);

        Event event = Event::make(Category::Process, "process.start",
                                  command_line.empty() ? p->name : cut_with_marker(command_line, kProcessMessageCap),
                                  options_.clock->now_utc());
        event.outcome = Outcome::Success;
        event.severity = Severity::Info;
        event.process = std::move(info);
        // A process outside any login session counts as session 0, where
        // the system's services run.
        if (auto session = options_.processes->session_id(p->pid)) {
            const std::uint32_t id = *session == platform::kNoAuditSession ? 0 : *session;
            event.set_detail("ts_session", id);
            // Session 0 gets no "ts:" key; only the "pid:" keys of its ancestors follow.
            if (id != 0) event.session_keys.push_back("ts:" + std::to_string(id));
        }
        for (std::uint32_t a : ancestors) event.session_keys.push_back("pid:" + std::to_string(a));
        event.link_keys.push_back("pid:" + std::to_string(p->pid));
        events.push_back(std::move(event));
    }
    return events;
}

void run_process_poller(const EventSender& events, Nanos interval, const RunningFlag& running,
                        ProcessPollerOptions options) {
    ProcessPoller poller(std::move(options));
    run_process_poller(events, interval, running, poller);
}

void run_process_poller(const EventSender& events, Nanos interval, const RunningFlag& running,
                        ProcessPoller& poller) {
    log::info("process auditing: process table polling",
              {{"interval_ms", std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()}});
    // The loop ends when `wait_for` returns false. A failed send returns at once, dropping the
    // rest of the batch.
    while (running.wait_for(interval)) {
        for (Event& event : poller.poll())
            if (!send_event(events, std::move(event))) return;
    }
}

NamedThread spawn_process_poller(EventSender events, Nanos interval, RunningFlag running) {
    // The poller is built here, on the calling thread, so a failure to take the first snapshot
    // throws from this call rather than inside the thread. The shared pointer keeps the poller
    // alive in the thread's lambda.
    auto poller = std::make_shared<ProcessPoller>(ProcessPollerOptions{});
    return NamedThread::spawn("audit-procpoll", [events = std::move(events), interval, running, poller] {
        run_process_poller(events, interval, running, *poller);
    });
}

}  // namespace tw
