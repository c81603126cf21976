// The pipeline's loop over a channel, with a recording forwarder; the
// tests drive it one iteration at a time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "security/pipeline/pipeline_fixture.hpp"
#include "security/pipeline/pipeline_thread.hpp"
#include "storage/agent_state.hpp"

namespace tw {

// The channel is made once in the constructor, so a later call to start() builds a new pipeline
// and loop over the same channel.
class PipelineLoopTest : public PipelineTest {
protected:
    PipelineLoopTest() : channel_(make_event_channel()) {}

    void SetUp() override { start(); }

    // forwarder_ always points into the pipeline now held in pipeline_; the loop runs with the
    // one-millisecond stepped timings.
    void start() {
        pipeline_ = make_pipeline();
        forwarder_ = &add_forwarder(*pipeline_, "ndjson");
        loop_.emplace(channel_.receiver, *pipeline_, running_, kSteppedTimings);
        loop_->start();
    }

    // Fails the test at once if the channel refuses the event.
    void send(Event e) { ASSERT_TRUE(send_event(channel_.sender, std::move(e))); }

    // Reads the key over a separate read-only connection, so it sees only what the pipeline has
    // written to the store.
    std::optional<std::string> state(std::string_view key) {
        EventStore r = reader();
        return get_state(r.conn, key);
    }

    Channel<PipelineMessage> channel_;
    RunningFlag running_;
    std::unique_ptr<SecurityPipeline> pipeline_;
    RecordingForwarder* forwarder_ = nullptr;
    std::optional<PipelineLoop> loop_;
};

}  // namespace tw
