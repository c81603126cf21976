#include "security/pipeline/hold_queue.hpp"

#include <vector>


namespace tw {

BatchOutcome release_held_messages(SecurityPipeline& p, bool flush_all) {
    if (p.held.empty() && !p.unwritten && p.lost.empty()) return {};
    const MonoTime mono_now = p.clock->monotonic();
    const UtcTime cutoff = saturating_add(p.clock->now_utc(), -p.hold);

    std::deque<HeldMessage> staying;
    std::vector<PipelineMessage> batch;
    // Position in the queue and arrival of each leaving message, to put a
    // batch that could not begin back exactly where it was.
    std::vector<std::pair<std::size_t, MonoTime>> leaving;
    bool any_stayed = false;
    std::size_t position = 0;
    for (auto& held : p.held) {
        bool stays = false;
        if (!flush_all) {
            if (const Event* e = event_of(held.message)) {
                const bool young = held.arrival > mono_now || mono_now - held.arrival < kMaxHoldAfterArrival;
                stays = e->ts > cutoff && young;
            } else {
                stays = any_stayed;
            }
        }
        if (stays) {
            any_stayed = true;
            staying.push_back(std::move(held));
        } else {
            leaving.emplace_back(position, held.arrival);
            batch.push_back(std::move(held.message));
        }
        ++position;
    }
    p.held = std::move(staying);

    BatchOutcome outcome = process_batch(p, batch);
    if (batch.empty()) return outcome;

    std::deque<HeldMessage> restored;
    std::size_t next_leaving = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (next_leaving < leaving.size() && leaving[next_leaving].first == i) {
            restored.push_back(HeldMessage{leaving[next_leaving].second, std::move(batch[next_leaving])});
            ++next_leaving;
        } else {
            restored.push_back(std::move(p.held.front()));
            p.held.pop_front();
        }
    }
    p.held = std::move(restored);
    return outcome;
}

}  // namespace tw
