#include "security/pipeline/held_messages.hpp"

#include <algorithm>
#include <stdexcept>

namespace tw {

// Keeps held pipeline messages in a deque of slots addressed by a place number that only grows; a
// slot's index is its place minus first_place_. Taking a message empties its slot rather than
// removing it, so its place stays valid until put_back returns the message. Empty slots are
// dropped only from the front, at the start of take_leaving. Messages that carry an event are also
// indexed in two sets, by time stamp and by arrival, so a release walks only as far as what
// leaves.
void HeldMessages::push_back(HeldMessage held) {
    const std::uint64_t place = first_place_ + slots_.size();
    slots_.push_back(Slot{held.arrival, std::move(held.message)});
    ++live_;
    index(place);
}

// Linear in the slots, empty ones included; out_of_range when i is not below size().
HeldMessages::View HeldMessages::operator[](std::size_t i) const {
    for (const Slot& s : slots_) {
        if (!s.message) continue;
        if (i == 0) return View{s.arrival, *s.message};
        --i;
    }
    throw std::out_of_range("no such held message");
}

// first_place_ moves past every cleared slot, so a place is never handed out twice.
void HeldMessages::clear() {
    first_place_ += slots_.size();
    slots_.clear();
    by_time_.clear();
    by_arrival_.clear();
    live_ = 0;
}

std::vector<PipelineMessage> HeldMessages::take_all() {
    std::vector<PipelineMessage> all;
    all.reserve(live_);
    for (Slot& s : slots_)
        if (s.message) all.push_back(std::move(*s.message));
    clear();
    return all;
}

// Only messages with an event are indexed. A state value or file row is reached only by the front
// walk in take_leaving, which keeps it behind any earlier message that stays.
void HeldMessages::index(std::uint64_t place) {
    const Slot& s = slot(place);
    if (const Event* e = event_of(*s.message)) {
        by_time_.emplace(e->ts, place);
        by_arrival_.emplace(s.arrival, place);
    }
}

void HeldMessages::unindex(std::uint64_t place) {
    const Slot& s = slot(place);
    if (const Event* e = event_of(*s.message)) {
        by_time_.erase({e->ts, place});
        by_arrival_.erase({s.arrival, place});
    }
}

// unindex needs the message to find its time stamp, so it runs before the message is moved out.
void HeldMessages::take(std::uint64_t place, Leaving& leaving) {
    unindex(place);
    Slot& s = slot(place);
    leaving.messages.push_back(std::move(*s.message));
    leaving.places.push_back(place);
    s.message.reset();
    --live_;
}

HeldMessages::Leaving HeldMessages::take_leaving(UtcTime cutoff, MonoTime now, Nanos max_wait, bool flush_all) {
    // Slots emptied by earlier releases go once they reach the front.
    while (!slots_.empty() && !slots_.front().message) {
        slots_.pop_front();
        ++first_place_;
    }
    Leaving leaving;
    if (flush_all) {
        for (std::uint64_t place = first_place_; place < first_place_ + slots_.size(); ++place)
            if (slot(place).message) take(place, leaving);
        return leaving;
    }
    // The arrival <= now check keeps an arrival later than now from counting as old.
    auto old = [&](MonoTime arrival) { return arrival <= now && now - arrival >= max_wait; };

    // From the front, everything leaves up to the first event that stays.
    std::uint64_t place = first_place_;
    for (; place < first_place_ + slots_.size(); ++place) {
        const Slot& s = slot(place);
        if (!s.message) continue;
        const Event* e = event_of(*s.message);
        if (e && e->ts > cutoff && !old(s.arrival)) break;
        take(place, leaving);
    }
    // Behind it only events leave: those old enough by either measure, in
    // arrival order after the front ones.
    std::vector<std::uint64_t> later;
    // Events taken by the front walk are already out of the sets, so these all lie behind the
    // stop. An event found in both sets appears twice until unique removes the copy. Sorting by
    // place restores arrival order: in the example E3 leaves, and S2 stays behind E2.
    for (auto it = by_time_.begin(); it != by_time_.end() && it->first <= cutoff; ++it) later.push_back(it->second);
    for (auto it = by_arrival_.begin(); it != by_arrival_.end() && old(it->first); ++it) later.push_back(it->second);
    std::sort(later.begin(), later.end());
    later.erase(std::unique(later.begin(), later.end()), later.end());
    for (std::uint64_t p : later) take(p, leaving);
    return leaving;
}

// Needs messages and places exactly as take_leaving filled them, element for element.
void HeldMessages::put_back(Leaving& leaving) {
    for (std::size_t i = 0; i < leaving.messages.size(); ++i) {
        const std::uint64_t place = leaving.places[i];
        slot(place).message = std::move(leaving.messages[i]);
        ++live_;
        index(place);
    }
    leaving.messages.clear();
    leaving.places.clear();
}

}  // namespace tw
