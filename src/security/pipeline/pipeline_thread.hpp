// The thread "pipeline": the only writer of security events and login
// sessions while the agent runs. It receives the messages of the audit
// sources, holds and batches them, records the agent's own life (start
// with an offline notice, heartbeat, clean stop), and runs the periodic
// session reconcile and the hourly retention pass.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "core/interval_timer.hpp"
#include "core/running_flag.hpp"
#include "core/thread.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/pipeline/security_pipeline.hpp"
#include "storage/chain/retention.hpp"
#include "util/duration.hpp"

namespace tw {

struct PipelineTimings {
    // Longest wait for a message in one iteration while there is work to
    // come back to: messages held, a store to try again, a retention pass
    // under way, a stop draining.
    std::chrono::milliseconds receive_wait{200};
    // Otherwise the wait lasts until the next timer (heartbeat, reconcile,
    // retention) is due, and at most this long. A message or a stop request
    // ends any wait at once.
    std::chrono::milliseconds idle_wait{std::chrono::hours(1)};
};

inline constexpr std::size_t kMaxHeldMessages = 20'000;
inline constexpr std::chrono::seconds kHeartbeatPeriod{60};
inline constexpr std::chrono::seconds kReconcilePeriod{60};
// After a stop request, how long the thread keeps draining senders that
// do not let go.
inline constexpr std::chrono::seconds kStopDrainLimit{15};

// The loop of the thread in its three phases, so tests can step it.
class PipelineLoop {
public:
    PipelineLoop(EventReceiver& events, SecurityPipeline& pipeline, RunningFlag running,
                 PipelineTimings timings = {});

    // Reads the previous run's marks, stores "agent.started", clears the
    // clean-stop mark and sets the timers.
    void start();
    // One iteration; false when the thread is to stop (channel closed, or
    // the drain after a stop request took too long).
    bool iterate();
    // Writes everything still held, records the clean stop and flushes the
    // forwarders.
    void stop();

private:
    // How long this iteration's receive may wait.
    Nanos receive_wait() const;
    void receive();
    // Puts a received message into the hold queue, or, while the store
    // refuses writes and the queue is at its bound, drops and counts it.
    void hold(PipelineMessage message);
    void run_timers();
    // Writes a batch that is not held (the start event, reconcile ends);
    // when the database is busy it joins the hold queue instead.
    void write_now(std::vector<PipelineMessage> batch);
    // Keeps the loss the store never took for the next start; whether it
    // was kept (with nowhere to keep it, there is nothing to do).
    bool keep_unrecorded_loss();

    EventReceiver& events_;
    SecurityPipeline& p_;
    RunningFlag running_;
    PipelineTimings timings_;
    // Set by start().
    std::optional<IntervalTimer> heartbeat_;
    std::optional<IntervalTimer> reconcile_;
    std::optional<RetentionTimer> retention_;
    std::optional<MonoTime> stop_seen_;
    bool dropping_logged_ = false;
};

// The body of the thread "pipeline".
void run_security_pipeline(EventReceiver events, std::unique_ptr<SecurityPipeline> pipeline, RunningFlag running,
                           PipelineTimings timings = {});

// Starts the thread "pipeline" running `run_security_pipeline`; the thread
// owns the receiver and the state. Throws tw::Error when it cannot start.
NamedThread start_pipeline_thread(EventReceiver events, std::unique_ptr<SecurityPipeline> pipeline,
                                  RunningFlag running, PipelineTimings timings = {});

}  // namespace tw
