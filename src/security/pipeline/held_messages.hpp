// The pipeline's hold queue: the messages received and not yet written, in
// arrival order, each with the instant it arrived.
//
// A release takes out what may leave without touching what stays: the
// queue keeps its events ordered by time stamp and by arrival besides, so
// finding the events old enough costs what leaves, not what is held. A
// burst that keeps thousands of events held for their two seconds is
// otherwise walked and rebuilt whole on every loop of the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "security/pipeline/pipeline_message.hpp"
#include "util/clock.hpp"
#include "util/duration.hpp"

namespace tw {

// One entry of the hold queue: when the thread took the message off the
// channel (monotonic clock) and the message.
struct HeldMessage {
    MonoTime arrival;
    PipelineMessage message;
};

class HeldMessages {
public:
    // Messages taken out by `take_leaving`, in arrival order, and where
    // they were.
    struct Leaving {
        std::vector<PipelineMessage> messages;
        std::vector<std::uint64_t> places;
    };

    // A held message seen in place.
    struct View {
        const MonoTime& arrival;
        const PipelineMessage& message;
    };

    void push_back(HeldMessage held);
    // The `i`-th message held, in arrival order (found by a walk).
    View operator[](std::size_t i) const;
    std::size_t size() const { return live_; }
    // How many of them carry an event.
    std::size_t event_count() const { return by_time_.size(); }
    bool empty() const { return live_ == 0; }
    void clear();

    // Every message, in arrival order; the queue is left empty.
    std::vector<PipelineMessage> take_all();

    // Takes out, in arrival order, every message that may leave (all of
    // them with `flush_all`): an event whose time stamp is at or before
    // `cutoff` or that arrived at least `max_wait` before `now`; a state
    // value or file row before which nothing stays.
    Leaving take_leaving(UtcTime cutoff, MonoTime now, Nanos max_wait, bool flush_all);

    // Puts messages taken by `take_leaving` back where they were, with
    // their arrival instants (`leaving.messages` as it was taken).
    void put_back(Leaving& leaving);

private:
    struct Slot {
        MonoTime arrival;
        std::optional<PipelineMessage> message;  // none once taken
    };

    Slot& slot(std::uint64_t place) { return slots_[static_cast<std::size_t>(place - first_place_)]; }
    void index(std::uint64_t place);
    void unindex(std::uint64_t place);
    void take(std::uint64_t place, Leaving& leaving);

    std::deque<Slot> slots_;
    std::uint64_t first_place_ = 0;  // the place of slots_.front()
    std::size_t live_ = 0;
    // The events held, by time stamp and by arrival.
    std::set<std::pair<UtcTime, std::uint64_t>> by_time_;
    std::set<std::pair<MonoTime, std::uint64_t>> by_arrival_;
};

}  // namespace tw
