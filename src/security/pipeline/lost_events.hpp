// Events the pipeline could not store, counted while the store refuses
// them and recorded as one "agent.events_lost" event once a write
// succeeds again, so a gap in the trail is never silent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/event.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "util/clock.hpp"

namespace tw {

inline constexpr std::string_view kEventsLostAction = "agent.events_lost";

struct LostEvents {
    std::uint64_t count = 0;
    UtcTime first{};    // the earliest time stamp of a lost event
    UtcTime last{};     // the latest
    std::string error;  // the store error behind the latest loss, if one is known

    bool empty() const { return count == 0; }
    // Counts the event a message carries. The loss an "agent.events_lost"
    // event reports is carried back by whoever built it, so that event
    // itself is not counted.
    void add(const PipelineMessage& message);
    void add(const Event& event);
    void merge(const LostEvents& other);
};

// The "agent.events_lost" event (severity high) reporting the loss.
Event events_lost_event(const LostEvents& lost, UtcTime now);

}  // namespace tw
