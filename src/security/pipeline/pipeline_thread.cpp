#include "security/pipeline/pipeline_thread.hpp"

#include <algorithm>

#include "security/pipeline/agent_started_event.hpp"
#include "security/pipeline/batch_transaction.hpp"
#include "security/pipeline/hold_queue.hpp"
#include "security/pipeline/kept_loss.hpp"
#include "security/sessions/session_tracking.hpp"
#include "storage/agent_state.hpp"
#include "storage/chain/retention.hpp"
#include "util/log.hpp"

namespace tw {

namespace {

std::optional<std::string> read_state_or_none(sql::Db& conn, std::string_view key) {
    try {
        return get_state(conn, key);
    } catch (...) {
        return std::nullopt;
    }
}

void write_state_ignoring_errors(sql::Db& conn, std::string_view key, std::string_view value) {
    try {
        set_state(conn, key, value);
    } catch (...) {
    }
}

}  // namespace

PipelineLoop::PipelineLoop(EventReceiver& events, SecurityPipeline& pipeline, RunningFlag running,
                           PipelineTimings timings)
    : events_(events), p_(pipeline), running_(std::move(running)), timings_(timings) {}

void PipelineLoop::start() {
    const auto last_alive = read_state_or_none(p_.store.conn, kStateLastAlive);
    const auto clean_stop = read_state_or_none(p_.store.conn, kStateCleanStop);
    Event started = build_agent_started_event(last_alive, clean_stop, p_.clock->now_utc());
    write_state_ignoring_errors(p_.store.conn, kStateCleanStop, "");
    std::vector<PipelineMessage> batch;
    batch.emplace_back(std::move(started));
    write_now(std::move(batch));

    // The heartbeat and the retention pass come in the first iteration,
    // unless the host started too recently for the clock to reach back.
    const MonoTime now = p_.clock->monotonic();
    heartbeat_.emplace(now, kHeartbeatPeriod, 2 * kHeartbeatPeriod);
    reconcile_.emplace(now, kReconcilePeriod, std::chrono::seconds(0));
    retention_.emplace(retention_timer(now));
}

bool PipelineLoop::iterate() {
    if (!running_.is_running()) {
        const MonoTime now = p_.clock->monotonic();
        if (!stop_seen_) stop_seen_ = now;
        if (now > *stop_seen_ && now - *stop_seen_ > kStopDrainLimit) {
            log::warn("collectors did not stop within 15s; flushing and exiting");
            return false;
        }
    }

    // While running, a stop request cuts the wait short: draining starts
    // at once. While draining, the senders' end wakes it.
    PipelineMessage message;
    const RecvStatus received = running_.is_running()
                                    ? events_.recv_timeout(message, receive_wait(), running_)
                                    : events_.recv_timeout(message, timings_.receive_wait);
    switch (received) {
        case RecvStatus::Closed: return false;
        case RecvStatus::Timeout: break;
        case RecvStatus::Value:
            hold(std::move(message));
            receive();
            break;
    }

    // A store that is full or failing is tried again after its wait.
    if (!p_.trouble || p_.clock->monotonic() >= p_.trouble->retry_at)
        release_held_messages(p_, !running_.is_running());
    if (!p_.refusing()) dropping_logged_ = false;
    run_timers();
    return true;
}

Nanos PipelineLoop::receive_wait() const {
    const Nanos fixed = timings_.receive_wait;
    if (!p_.held.empty() || p_.refusing() || !p_.lost.empty() || retention_->pass_under_way()) return fixed;
    // Nothing to do before a message comes or a timer is due: an idle
    // pipeline does not wake five times a second for nothing.
    const MonoTime now = p_.clock->monotonic();
    const MonoTime due = std::min({heartbeat_->next_due(), reconcile_->next_due(), retention_->next_due()});
    const Nanos until_due = due > now ? Nanos(due - now) : Nanos::zero();
    return std::min<Nanos>(until_due, timings_.idle_wait);
}

void PipelineLoop::receive() {
    // While the store refuses writes the channel is still drained, into
    // the count of lost events once the queue is at its bound: a store that
    // stays full for hours must not stall the sources (and the monitoring
    // loop) that send.
    PipelineMessage message;
    while ((p_.held.size() < kMaxHeldMessages || p_.refusing()) && events_.try_recv(message) == RecvStatus::Value)
        hold(std::move(message));
}

void PipelineLoop::hold(PipelineMessage message) {
    if (!p_.refusing() || p_.held.size() < p_.max_held_while_refused) {
        p_.held.push_back(HeldMessage{p_.clock->monotonic(), std::move(message)});
        return;
    }
    if (!dropping_logged_) {
        log::error("event store cannot be written and the backlog is full; new events are dropped and counted",
                   {{"held", p_.held.size()}});
        dropping_logged_ = true;
    }
    std::vector<PipelineMessage> dropped;
    dropped.push_back(std::move(message));
    drop_messages(p_, dropped, p_.trouble ? p_.trouble->error : std::string());
}

void PipelineLoop::run_timers() {
    const MonoTime now = p_.clock->monotonic();
    if (heartbeat_->fire_if_due(now))
        write_state_ignoring_errors(p_.store.conn, kStateLastAlive, state_time_text(p_.clock->now_utc()));

    if (reconcile_->fire_if_due(now)) {
        const auto gone = sessions_with_dead_processes(p_.sessions);
        if (!gone.empty()) {
            const UtcTime utc_now = p_.clock->now_utc();
            for (const auto& id : gone) p_.sessions.end_session(id, utc_now, kEndReasonNoLongerPresent);
            std::vector<PipelineMessage> batch;
            for (auto& e : build_unobserved_end_events(p_.sessions, gone, utc_now)) batch.emplace_back(std::move(e));
            write_now(std::move(batch));
        }
    }

    // Not while the store refuses writes: the kept batch must find the
    // chain as it left it.
    if (!p_.refusing()) prune_retention_if_due(*retention_, p_.store, p_.retention_days, *p_.clock);
}

void PipelineLoop::write_now(std::vector<PipelineMessage> batch) {
    process_batch(p_, batch);
    // A batch that could not begin waits with the held messages.
    const MonoTime now = p_.clock->monotonic();
    for (auto& m : batch) p_.held.push_back(HeldMessage{now, std::move(m)});
}

void PipelineLoop::stop() {
    // The last chance: what the store still refuses is lost.
    const BatchOutcome last = release_held_messages(p_, true);
    if (p_.unwritten || !p_.held.empty()) {
        drop_unwritten(p_, last.error);
        std::vector<PipelineMessage> rest = p_.held.take_all();
        drop_messages(p_, rest, last.error);
        log::error("event store write failed; batch dropped", {{"error", last.error}, {"events", p_.lost.count}});
    } else if (!p_.lost.empty()) {
        log::error("events were lost and the loss could not be recorded", {{"events", p_.lost.count}});
    }
    // A loss that cannot be kept leaves no clean-stop mark, so the next
    // start's offline notice covers this run.
    if (p_.lost.empty() || keep_unrecorded_loss())
        write_state_ignoring_errors(p_.store.conn, kStateCleanStop, state_time_text(p_.clock->now_utc()));
    for (const auto& forwarder : p_.forwarders) {
        try {
            forwarder->flush();
        } catch (...) {
        }
    }
    log::info("security pipeline stopped");
}

bool PipelineLoop::keep_unrecorded_loss() {
    if (p_.kept_loss_file.empty()) return true;
    const bool kept = keep_loss_for_next_start(p_.kept_loss_file, p_.lost, p_.kept_loss, p_.loss_reserve.get());
    p_.kept_loss = KeptLossFile::None;
    // Below the store's marks (a store that never took an event has
    // none), the lock file keeps since when nothing was recorded.
    if (!kept && p_.store_lock) note_unkept_loss(*p_.store_lock, p_.lost, p_.kept_loss_file);
    return kept;
}

void run_security_pipeline(EventReceiver events, std::unique_ptr<SecurityPipeline> pipeline, RunningFlag running,
                           PipelineTimings timings) {
    PipelineLoop loop(events, *pipeline, std::move(running), timings);
    loop.start();
    while (loop.iterate()) {
    }
    loop.stop();
}

NamedThread start_pipeline_thread(EventReceiver events, std::unique_ptr<SecurityPipeline> pipeline,
                                  RunningFlag running, PipelineTimings timings) {
    // The thread's body must be copyable; what it owns moves in once.
    struct Owned {
        EventReceiver events;
        std::unique_ptr<SecurityPipeline> pipeline;
    };
    auto owned = std::make_shared<Owned>(Owned{std::move(events), std::move(pipeline)});
    return NamedThread::spawn("pipeline", [owned, running = std::move(running), timings]() mutable {
        run_security_pipeline(std::move(owned->events), std::move(owned->pipeline), running, timings);
    });
}

}  // namespace tw
