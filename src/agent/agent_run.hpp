// The running agent: start-up (notifiers, the notification worker,
// security auditing), the monitoring loop on the calling thread, and the
// shutdown in a fixed order with bounded waits, so that a thread that never
// ends cannot hold the agent for long.
//
// The parts that run inside the agent are handed in as `AgentParts`, so the
// whole sequence can be exercised with stand-ins and short bounds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "agent/security_handle.hpp"
#include "config/config.hpp"
#include "core/folder_wait.hpp"
#include "core/running_flag.hpp"
#include "notification/notification_queue.hpp"
#include "notification/notifier.hpp"
#include "platform/service/service_entry.hpp"
#include "util/duration.hpp"

namespace tw {

// How long the shutdown waits for the threads that should end. A thread's
// end wakes the wait at once; these are only the bounds.
struct ShutdownTimings {
    // One deadline shared by all audit source threads.
    std::chrono::milliseconds collectors_deadline{10'000};
    // The notification worker's deadline.
    std::chrono::milliseconds notify_deadline{20'000};
};

// The waits before another attempt at starting security auditing: the
// first, doubled after each failure up to the longest (those of a folder
// the agent waits for).
using SecurityRetryTimings = RetryTimings;

using NotifierList = std::vector<std::unique_ptr<Notifier>>;

// Builders of the optional notification channels; a missing builder leaves
// its channel out (with a warning) even when it is enabled.
struct NotifierBuilders {
    std::function<std::unique_ptr<Notifier>(EmailNotificationConfig)> email;
    std::function<std::unique_ptr<Notifier>(const WebhookNotificationConfig&)> webhook;
};

// Starts security auditing with the configuration read from the file;
// nullopt when nothing was started. A handle whose `not_started` is set
// waits: the run tries again with the handle's retry. Throws
// StoreRefusedError when the store must not be written; another error
// leaves performance monitoring alone for the run.
using SecurityStart = std::function<std::optional<SecurityHandle>(
    const Config&, const std::filesystem::path& config_file, NotificationSender, RunningFlag)>;

// Samples and evaluates until the flag is cleared, finishing the cycle
// under way; throws when it cannot do its work.
using MonitoringLoop =
    std::function<void(const Config&, const NotificationSender&, SecurityHandle*, RunningFlag)>;

struct AgentParts {
    NotifierBuilders notifiers;
    SecurityStart start_security;
    MonitoringLoop monitoring_loop;
    ShutdownTimings timings;
    SecurityRetryTimings security_retry;
};

// The parts of the real agent.
AgentParts default_agent_parts();

// The console channel first, then e-mail (with its recipient list
// normalised) and the webhook, each only when enabled.
NotifierList build_notifiers(const Config& config, const NotifierBuilders& builders);

// Runs the agent until the flag is cleared or the monitoring loop fails,
// then shuts down in order. Throws the monitoring loop's error after the
// whole shutdown; a failure of security auditing does not fail the run
// (security auditing that cannot start yet is tried again in the
// background, see SecurityRetryTimings), except a store this agent must
// not write (StoreRefusedError: another
// agent writes it, or its place or lock file cannot be trusted): then the
// monitoring loop is not run and that error is thrown after the shutdown.
void run_agent(Config config, const std::filesystem::path& config_path, RunningFlag flag,
               const AgentParts& parts = default_agent_parts());

// The body `service-run` hands to the service entry: runs the agent on a
// copy of the configuration until the service is asked to stop.
platform::ServiceBody service_run_body(Config config, std::filesystem::path config_path);

}  // namespace tw
