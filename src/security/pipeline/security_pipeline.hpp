// The state of the pipeline thread, built once by security start-up and
// then owned by that thread alone: its database connection with the chain
// head, the rule engine, the redactor, the recent-process evidence, the
// forwarders, the settings it copied, the hold queue and the login
// sessions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/event.hpp"
#include "forward/forwarder.hpp"
#include "notification/notification_queue.hpp"
#include "security/pipeline/held_messages.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/pipeline/lost_events.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/pipeline/processed_batch.hpp"
#include "security/redactor.hpp"
#include "security/rules/rule_engine.hpp"
#include "security/sessions/recent_process.hpp"
#include "security/sessions/session_table.hpp"
#include "storage/event_store.hpp"
#include "storage/store_lock.hpp"
#include "util/duration.hpp"

namespace tw {

struct Config;

// While the store refuses writes, at most this many messages wait in the
// hold queue; what arrives beyond it is dropped and counted.
inline constexpr std::size_t kMaxHeldWhileRefused = 20'000;

// The store refused the last write: when to try again, and how long the
// wait after another refusal is.
struct StoreTrouble {
    MonoTime retry_at;
    Nanos next_delay;
    std::string error;
};

struct SecurityPipeline {
    // Takes the store and copies what it needs of the configuration: the
    // rule engine from `security.rules`, the redactor from
    // `redact_secrets`, the host name and the pipeline settings. The
    // notification sender, the forwarders and the loaded sessions are set
    // by the caller.
    SecurityPipeline(EventStore store, const Config& config, std::shared_ptr<const Clock> clock = system_clock());

    std::optional<NotificationSender> notifications;
    EventStore store;
    RuleEngine rules;
    Redactor redactor;
    RecentProcessBuffer recent_processes = make_recent_process_buffer();
    std::vector<std::unique_ptr<Forwarder>> forwarders;
    std::string host;
    std::vector<std::string> ignore_names;
    Nanos hold{0};
    std::uint32_t retention_days = 1;  // at least 1
    bool capture_command_lines = true;
    bool sessions_only = false;
    Severity min_alert_severity = Severity::High;
    HeldMessages held;
    SessionTable sessions;
    std::shared_ptr<const Clock> clock;

    // A processed batch the store refused, written before anything else.
    std::optional<ProcessedBatch> unwritten;
    // Set while the store refuses writes (busy, full or failing).
    std::optional<StoreTrouble> trouble;
    // Events dropped and not yet reported.
    LostEvents lost;
    // Where a loss still unreported at the stop is kept for the next start
    // (none when empty), and what that file held at this start: the loss
    // `lost` took over from it (or, unreadable, its unknown count). It goes
    // once that loss is recorded.
    std::filesystem::path kept_loss_file;
    KeptLossFile kept_loss = KeptLossFile::None;
    // The room for that file set aside at the start, held open.
    std::shared_ptr<LossReserve> loss_reserve;
    std::size_t max_held_while_refused = kMaxHeldWhileRefused;
    // Tells the file-integrity monitor whether the store is failing.
    std::shared_ptr<PipelineHealth> health = std::make_shared<PipelineHealth>();
    // The store's lock, shared with the agent run: its note tells `doctor`
    // since when no batch could be committed, why, and what waits.
    std::optional<StoreLock> store_lock;
    // Since when no batch could be committed, while that lasts.
    std::optional<UtcTime> not_committed_since;

    // Whether the last attempt to write failed: new messages then wait,
    // within `max_held_while_refused`.
    bool refusing() const { return unwritten.has_value() || trouble.has_value(); }
};

// The hold of `hold_seconds`; a value too long to be a signed millisecond
// count holds nothing.
Nanos pipeline_hold(std::uint64_t hold_seconds);

}  // namespace tw
