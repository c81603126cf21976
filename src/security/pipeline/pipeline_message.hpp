// The messages on the event channel into the pipeline thread: an event to
// store; a value for the `state` table that is written in the same
// transaction as the events received before it (the event-log reader's
// read positions), so a position is never stored before its events; and a
// file change, whose event and file-integrity row are written in one
// transaction, so a row never says a file was seen in a state that no
// stored event reports.
//
// Beside the channel, the pipeline tells the file-integrity monitor how
// each row it sent was settled and whether the store refuses writes.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/channel.hpp"
#include "core/event.hpp"
#include "storage/fim_files.hpp"

namespace tw {

struct SetState {
    std::string key;
    std::string value;
};

// How the pipeline settled one row sent with its event. Set by the
// pipeline thread, read by the monitor's.
class RowSettlement {
public:
    enum class State { InFlight, Committed, Dropped };

    State state() const { return state_.load(); }
    bool settled() const { return state() != State::InFlight; }
    void committed() { state_.store(State::Committed); }
    void dropped() { state_.store(State::Dropped); }

private:
    std::atomic<State> state_{State::InFlight};
};

// A file-integrity row that becomes durable only with its event.
struct FileRowChange {
    std::string path;
    std::optional<FimFileRecord> record;  // none: the row is removed
    std::shared_ptr<RowSettlement> settlement = std::make_shared<RowSettlement>();
};

struct FileChange {
    Event event;
    FileRowChange row;
};

using PipelineMessage = std::variant<Event, SetState, FileChange>;

// The event a message carries, if any.
const Event* event_of(const PipelineMessage& message);

// Whether the pipeline's writes currently fail because the store is full
// or failing. Sources that write the store themselves give way meanwhile,
// so the room that returns goes to the events first.
class PipelineHealth {
public:
    bool store_failing() const { return failing_.load(); }
    void set_store_failing(bool failing) { failing_.store(failing); }

private:
    std::atomic<bool> failing_{false};
};

using EventSender = Sender<PipelineMessage>;
using EventReceiver = Receiver<PipelineMessage>;

// Senders wait while the channel is full, so a burst slows the sources
// down instead of losing events.
inline constexpr std::size_t kEventChannelCapacity = 50'000;

Channel<PipelineMessage> make_event_channel(std::size_t capacity = kEventChannelCapacity);

// Sends the event, waiting while the channel is full. False when the
// pipeline has gone (the event is then dropped).
bool send_event(const EventSender& sender, Event event);

// The same for a file change; a change that cannot be sent is settled as
// dropped.
bool send_file_change(const EventSender& sender, FileChange change);

}  // namespace tw
