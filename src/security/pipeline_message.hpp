// The messages on the event channel into the pipeline thread: an event to
// store, or a value for the `state` table that is written in the same
// transaction as the events received before it (the event-log reader's
// read positions), so a position is never stored before its events.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "core/channel.hpp"
#include "core/event.hpp"

namespace tw {

struct SetState {
    std::string key;
    std::string value;
};

using PipelineMessage = std::variant<Event, SetState>;

using EventSender = Sender<PipelineMessage>;
using EventReceiver = Receiver<PipelineMessage>;

// Senders wait while the channel is full, so a burst slows the sources
// down instead of losing events.
inline constexpr std::size_t kEventChannelCapacity = 50'000;

Channel<PipelineMessage> make_event_channel(std::size_t capacity = kEventChannelCapacity);

// Sends the event, waiting while the channel is full. False when the
// pipeline has gone (the event is then dropped).
bool send_event(const EventSender& sender, Event event);

}  // namespace tw
