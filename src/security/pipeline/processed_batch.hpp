// A batch of the pipeline on its way into the store. Each event is
// processed once (the sessions, the rule memory and the recent processes
// see it once) into the rows it adds to the chain. A batch the store
// refused keeps its processed events in that form, and the next attempt
// inserts their rows again as they are.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/event.hpp"
#include "security/pipeline/event_processing.hpp"
#include "security/pipeline/lost_events.hpp"
#include "security/pipeline/pipeline_message.hpp"
#include "security/rules/known_sources.hpp"

namespace tw {

// An event of the batch with the file row that travels with it, and its
// place in the batch's arrival order.
struct BatchEvent {
    Event event;  // as received, until processed
    std::optional<FileRowChange> row;
    std::size_t arrival = 0;
    // The event counted as it would be if it were lost, and whether it is
    // the batch's own "agent.events_lost" event.
    LostEvents counted;
    bool reports_loss = false;
    // Once processed: its rows, and the logins its rules recorded
    // (recorded again when its rows are inserted again).
    std::optional<PreparedEvent> prepared;
    std::vector<KnownSourceVisit> visits;
};

// What of the batch the store refused alone (while it took the rest): the
// sessions written with a later batch, the state values and file rows
// dropped (the file is checked again), and why the last of them, or of
// its events, was refused.
struct RefusedAlone {
    std::set<std::string> sessions;
    std::set<std::size_t> states;  // places in `states`
    std::set<std::size_t> rows;    // arrivals of their events
    std::string reason;
};

struct ProcessedBatch {
    // Still to be stored: the processed events kept from an attempt that
    // was rolled back (in chain order), then those not processed yet, in
    // time order.
    std::vector<BatchEvent> pending;
    // Stored in the open transaction, in chain order.
    std::vector<BatchEvent> stored;
    std::vector<SetState> states;
    RefusedAlone refused;
    // The loss that the batch's "agent.events_lost" event reports, if it
    // has one.
    LostEvents reports;
};

}  // namespace tw
