// Events the pipeline could not store, counted while the store refuses
// them and recorded as one "agent.events_lost" event once a write
// succeeds again, so a gap in the trail is never silent. The same event
// tells of a span during which nothing was recorded at all (security
// auditing could not start), whose events were never counted.
#pragma once

#include <cstdint>
#include <optional>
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
    // The span during which nothing was recorded, if there was one (from
    // the start of the earliest such span to the end of the latest).
    std::optional<UtcTime> unrecorded_from;
    UtcTime unrecorded_until{};
    // Events lost in a number nobody knows (a kept count that could not be
    // read): why it is not known; empty when there are none.
    std::string uncounted;

    bool empty() const { return count == 0 && !unrecorded_from && uncounted.empty(); }
    // Counts the event a message carries. The loss an "agent.events_lost"
    // event reports is carried back by whoever built it, so that event
    // itself is not counted.
    void add(const PipelineMessage& message);
    void add(const Event& event);
    void add_unrecorded(UtcTime from, UtcTime until);
    void add_uncounted(std::string_view why);
    // Counts the event a message carries as dropped, and settles the file
    // row travelling with it as dropped (the file is then checked again).
    void add_dropped(PipelineMessage& message);
    void merge(const LostEvents& other);
};

// The "agent.events_lost" event (severity high) reporting the loss.
Event events_lost_event(const LostEvents& lost, UtcTime now);

}  // namespace tw
