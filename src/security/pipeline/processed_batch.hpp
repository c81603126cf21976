// A batch of the pipeline on its way into the store: the events still to
// process and what the processed ones write. A batch the store refused
// (full, failing or busy after processing began) is kept in this form and
// written again as it is, so no event is processed twice: the sessions,
// the rule memory and the recent processes saw each event once.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/event.hpp"
#include "security/pipeline/lost_events.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/rules/known_sources.hpp"

namespace tw {

// An event of the batch with the file row that travels with it, and its
// place in the batch's arrival order.
struct BatchEvent {
    Event event;
    std::optional<FileRowChange> row;
    std::size_t arrival = 0;
};

struct ProcessedBatch {
    // Not processed yet, in time order.
    std::vector<BatchEvent> pending;
    // Processed: the stored rows in chain order (the events with their
    // alerts, as the last attempt inserted them) and the logins they
    // recorded.
    std::vector<Event> stored;
    std::vector<KnownSourceVisit> known_sources;
    // The rows of the processed events, with their arrival.
    std::vector<std::pair<std::size_t, FileRowChange>> rows;
    // The events processed so far, counted as they would be if the batch
    // were lost.
    LostEvents processed;
    std::vector<SetState> states;
    // The loss that the batch's "agent.events_lost" event reports, if it
    // has one.
    LostEvents reports;
};

}  // namespace tw
