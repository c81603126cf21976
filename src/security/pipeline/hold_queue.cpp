#include "security/pipeline/hold_queue.hpp"

namespace tw {

BatchOutcome release_held_messages(SecurityPipeline& p, bool flush_all) {
    if (p.held.empty() && !p.unwritten && p.lost.empty()) return {};
    const MonoTime mono_now = p.clock->monotonic();
    const UtcTime cutoff = saturating_add(p.clock->now_utc(), -p.hold);

    HeldMessages::Leaving leaving = p.held.take_leaving(cutoff, mono_now, kMaxHoldAfterArrival, flush_all);
    BatchOutcome outcome = process_batch(p, leaving.messages);
    // A batch that could not begin is left as it was: back in its places.
    if (!leaving.messages.empty()) p.held.put_back(leaving);
    return outcome;
}

}  // namespace tw
