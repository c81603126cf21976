// The file-integrity source: the thread "audit-fim", which watches the
// configured paths, keeps a baseline of their files in its own tables
// (`fim_files`, content blobs, the "fim.baselined" mark) and sends a file
// event for every difference it finds.
//
// At start it turns the settings into roots, registers them with the file
// watcher and scans them all (the very first scan only records the
// baseline). Then it checks each changed path once its notifications have
// been quiet for the debounce interval, and rescans everything
// periodically and after notifications were lost, so changes the watcher
// missed are still found.
//
// A store that is busy or full is waited out (the path or the scan is
// tried again later), and while the pipeline cannot write the store the
// monitor writes nothing either. Any other error stops the monitor with
// one ERROR line and the mark "fim.stopped" in the store (which `doctor`
// shows, and which the next start-up scan words its changes by); the
// rest of the agent goes on, and after a wait (one minute, doubling to at
// most fifteen) the monitor starts again with a full rescan.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "audit/fim/agent_files.hpp"
#include "audit/fim/fim_context.hpp"
#include "config/fim_config.hpp"
#include "core/clock.hpp"
#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "platform/file_watcher.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "storage/event_store.hpp"
#include "storage/store_lock.hpp"
#include "util/duration.hpp"

namespace tw {

// max(debounce_ms, 100) milliseconds.
Nanos fim_debounce_interval(const FimConfig& settings);
// max(rescan_interval_seconds, 60) seconds.
Nanos fim_rescan_interval(const FimConfig& settings);

// The wait before a store that was busy or full is tried again (a scan,
// or the first baseline). Otherwise the monitor waits until a changed path
// or the rescan is due, or a notice or a stop request comes.
inline constexpr std::chrono::milliseconds kFimWaitSlice{250};

using WatcherFactory = std::function<std::unique_ptr<platform::FileWatcher>(platform::WatchCallback)>;

// What the monitor takes from its surroundings; the defaults are the real
// ones.
struct FimMonitorOptions {
    WatcherFactory make_watcher = platform::make_system_file_watcher;
    // Replaces the settings' rescan interval (tests).
    std::optional<Nanos> rescan_interval;
    ScanChunkLimits chunk;
    std::shared_ptr<const Clock> clock = system_clock();
    // What the pipeline says about the store.
    std::shared_ptr<const PipelineHealth> pipeline = std::make_shared<PipelineHealth>();
    // The wait before starting again after a failure; it doubles with
    // each failure in a row, up to the longest.
    Nanos first_restart_delay = std::chrono::minutes(1);
    Nanos longest_restart_delay = std::chrono::minutes(15);
    // The agent's own files, never recorded.
    AgentFiles agent_files;
    // The store's lock as the agent holds it: its note says while the
    // monitor cannot commit.
    std::optional<StoreLock> store_lock;
};

// The body of "audit-fim". Ends when the flag is cleared, the pipeline
// has gone, the watcher has stopped, or no configured path exists; an
// error stops it for a while (see above).
void run_file_integrity_monitor(const EventSender& events, FimConfig settings, EventStore store,
                                const RunningFlag& running, bool redact_secrets, FimMonitorOptions options = {});

// Starts the thread "audit-fim" with its own settings copy and its own
// read-write connection; `redact_secrets` builds the redactor for the
// file texts it stores; `pipeline` is what the pipeline says about the
// store; `agent_files` are the agent's own files, which it leaves out;
// `store_lock` is the store's lock, whose note says while the monitor
// cannot commit. Throws when the thread cannot be started.
NamedThread spawn_file_integrity_monitor(EventSender events, FimConfig settings, EventStore store,
                                         RunningFlag running, bool redact_secrets,
                                         std::shared_ptr<const PipelineHealth> pipeline, AgentFiles agent_files,
                                         std::optional<StoreLock> store_lock);

}  // namespace tw
