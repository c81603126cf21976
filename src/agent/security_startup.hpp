// Security auditing start-up: opens the pipeline's database connection,
// builds its state (rules, redactor, forwarders, the login sessions still
// open from an earlier run), reports the login sessions already open on
// the host, starts the pipeline thread and then the audit sources, and
// returns the handle through which the agent run reaches them.
//
// It first checks that no other account can change the store's place and
// takes the store's lock: an untrusted place, a lock file that is not a
// plain file of its own, or a store that another agent writes fails
// start-up with StoreRefusedError (StoreInUseError for the last), and the
// agent then stops instead of running on without security auditing. What the pipeline cannot run
// without (its connection, the open sessions, the start-up connection,
// its thread) fails the whole call;
// a forwarder or the read-only connection that fails is logged or left
// out, an audit source that fails to start is logged and tried again until
// it runs (audit/collector_start.hpp), and start-up goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "agent/security_handle.hpp"
#include "audit/eventlog/poller.hpp"
#include "audit/fim/file_integrity_monitor.hpp"
#include "audit/process/process_poller.hpp"
#include "config/config.hpp"
#include "core/clock.hpp"
#include "core/folder_wait.hpp"
#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "notification/notification_queue.hpp"
#include "platform/terminal_sessions.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "storage/event_store.hpp"
#include "util/duration.hpp"

namespace tw {

// At most this many open sessions are reloaded at start.
inline constexpr std::uint64_t kMaxReloadedSessions = 10'000;

// Starters of the audit source threads.
struct AuditSourceStarters {
    std::function<NamedThread(EventSender, std::vector<ChannelSubscription>, Nanos, RunningFlag, std::uint32_t)>
        eventlog = spawn_eventlog_poller;
    std::function<NamedThread(EventSender, Nanos, RunningFlag)> process_poller = spawn_process_poller;
    std::function<NamedThread(EventSender, FimConfig, EventStore, RunningFlag, bool,
                              std::shared_ptr<const PipelineHealth>, AgentFiles, std::optional<StoreLock>)>
        file_integrity = spawn_file_integrity_monitor;
};

using StoreOpener = std::function<EventStore(const std::filesystem::path&)>;

// What start-up takes from its surroundings; the defaults are the real
// ones.
struct SecurityStartOptions {
    std::shared_ptr<const Clock> clock = system_clock();
    // The sessions open on the host.
    std::function<std::optional<std::vector<platform::TerminalSession>>()> terminal_sessions =
        [] { return platform::enumerate_terminal_sessions(); };
    StoreOpener open_store = open_event_store;
    StoreOpener open_store_read_only = open_event_store_read_only;
    AuditSourceStarters sources;
    std::size_t event_channel_capacity = kEventChannelCapacity;
    PipelineTimings pipeline_timings;
    // The configuration file the agent runs with: the files it keeps
    // beside it are its own too (`agent_files`). None when empty.
    std::filesystem::path config_file;
    // The waits before an audit source that failed to start is tried
    // again, and how often a wait looks at the clock.
    RetryTimings source_retry;
    Nanos source_retry_check = std::chrono::seconds(1);
};

// Throws the failing step's error, context chain unchanged, when start-up
// fails as a whole; nothing is left running then.
SecurityHandle start_security_auditing(const Config& config, NotificationSender notifications,
                                       RunningFlag running, const SecurityStartOptions& options = {});

// The agent's start: the same, except that a store (or its lock file)
// that cannot be opened or written yet (a full disk, a damaged database,
// something else at its path) does not fail it. The handle then waits
// (`not_started`): it holds the event channel and, once it could be
// taken, the store's lock; the lock file says since when nothing is
// recorded, and its retry starts the rest (the read-only store for the
// monitoring loop included); the first successful one records an
// "agent.events_lost" event for the span. A stop before that keeps the
// span and what waits in the channel beside the store for the next start.
// Throws only StoreRefusedError.
SecurityHandle start_security_auditing_or_wait(const Config& config, NotificationSender notifications,
                                               RunningFlag running, const SecurityStartOptions& options = {});

}  // namespace tw
