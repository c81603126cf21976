// The process-table source: the thread "audit-procpoll", which compares
// snapshots of the process table and sends a "process.start" event for
// each process that appeared between two of them. It runs only when the
// event log does not report process creation.
//
// The processes running when it starts are never reported, nor is the
// agent itself or anything it started (down to 16 generations), nor the
// console host. Each event carries the process record with the whole
// command line, the account it runs as, its login session and the keys
// that tie it to a login session; the message is the command line cut at
// 1000 bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"
#include "core/event.hpp"
#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "platform/process_facts.hpp"
#include "platform/process_table.hpp"
#include "platform/user_accounts.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "util/duration.hpp"

namespace tw {

// The longest message; the process record keeps the whole command line.
inline constexpr std::size_t kProcessMessageCap = 1000;
// At most this many ancestors are followed.
inline constexpr std::size_t kMaxAncestors = 16;
// An unknown owner reloads the account list at most this often.
inline constexpr std::chrono::seconds kAccountReloadAge{60};

// Where the poller reads from; the defaults are the real host.
struct ProcessPollerOptions {
    std::shared_ptr<platform::ProcessTable> processes = platform::open_process_table();
    std::function<platform::UserAccounts()> load_accounts = platform::load_user_accounts;
    std::shared_ptr<const Clock> clock = system_clock();
    std::uint32_t own_pid = platform::current_process_id();
};

class ProcessPoller {
public:
    // Takes the first snapshot (whose processes are never reported) and
    // loads the account list.
    explicit ProcessPoller(ProcessPollerOptions options);

    // Refreshes the table; the events of the processes that appeared since
    // the previous snapshot (or reuse an id with another start time), in
    // order of start time and then process id.
    std::vector<Event> poll();

private:
    std::optional<std::string> account_name(const std::optional<std::string>& owner);

    // A process of a snapshot: its id, its start time and where it is in
    // the table it came from.
    struct Seen {
        std::uint32_t pid = 0;
        std::uint64_t start_time = 0;
        std::size_t index = 0;
    };
    // The snapshot of `table`, ordered by process id, into `out`.
    static void take_snapshot(const std::vector<platform::ProcessStat>& table, std::vector<Seen>& out);

    ProcessPollerOptions options_;
    // The previous snapshot, ordered by process id; the next one is built
    // in `current_`, whose room is kept from poll to poll.
    std::vector<Seen> previous_;
    std::vector<Seen> current_;
    platform::UserAccounts accounts_;
    MonoTime accounts_loaded_{};
};

// The body of "audit-procpoll": polls every `interval` until the flag is
// cleared or the pipeline has gone.
void run_process_poller(const EventSender& events, Nanos interval, const RunningFlag& running,
                        ProcessPollerOptions options = {});
void run_process_poller(const EventSender& events, Nanos interval, const RunningFlag& running,
                        ProcessPoller& poller);

// Starts the thread "audit-procpoll" over the real process table, whose
// first snapshot is taken here. Throws when that snapshot cannot be taken
// or the thread cannot be started.
NamedThread spawn_process_poller(EventSender events, Nanos interval, RunningFlag running);

}  // namespace tw
