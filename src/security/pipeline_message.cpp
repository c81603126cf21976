#include "security/pipeline_message.hpp"

namespace tw {

Channel<PipelineMessage> make_event_channel(std::size_t capacity) {
    return make_channel<PipelineMessage>(capacity);
}

bool send_event(const EventSender& sender, Event event) { return sender.send(PipelineMessage(std::move(event))); }

}  // namespace tw
