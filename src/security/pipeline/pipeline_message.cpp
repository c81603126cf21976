/*
 * Puts the pipeline's messages onto its channel and finds the event a message carries: an Event or
 * a FileChange has one, a SetState does not.
 */
#include "security/pipeline/pipeline_message.hpp"

namespace tw {

const Event* event_of(const PipelineMessage& message) {
    if (const auto* e = std::get_if<Event>(&message)) return e;
    if (const auto* c = std::get_if<FileChange>(&message)) return &c->event;
    return nullptr;
}

Channel<PipelineMessage> make_event_channel(std::size_t capacity) {
    return make_channel<PipelineMessage>(capacity);
}

bool send_event(const EventSender& sender, Event event) { return sender.send(PipelineMessage(std::move(event))); }

bool send_file_change(const EventSender& sender, FileChange change) {
    // The settlement is copied before the change moves into send, so a failed send can still mark
    // the row as dropped for the monitor.
    const std::shared_ptr<RowSettlement> settlement = change.row.settlement;
    if (sender.send(PipelineMessage(std::move(change)))) return true;
    settlement->dropped();
    return false;
}

}  // namespace tw
