/*
 * Keeps, per rule and key, the time of the last allowed alert, and logs each allowed alert in a
 * journal so that it can be undone. `allows` reads and updates the map and appends to the journal.
 * `take_journal` hands the journal to the caller and starts a new one, and `roll_back` replays
 * entries through `restore`. Pruning of keys whose cooldown has run out happens only inside
 * `allows`, once the map grows past `kPruneAbove`.
 */
#include "security/rules/alert_cooldowns.hpp"

#include <iterator>

namespace tw {

std::string AlertCooldowns::make_key(std::string_view rule, std::string_view key_part) {
    std::string key;
    key.reserve(rule.size() + 1 + key_part.size());
    key.append(rule);
    // U+001F between the parts keeps pairs such as ("ab", "c") and ("a", "bc") on distinct keys,
    // as long as the rule part holds no U+001F.
    key.push_back('\x1f');
    key.append(key_part);
    return key;
}

bool AlertCooldowns::allows(std::string_view rule, std::string_view key_part, UtcTime at) {
    std::string key = make_key(rule, key_part);
    auto it = times_.find(key);
    std::optional<UtcTime> previous;
    if (it != times_.end()) {
        const UtcTime last = it->second;
        // at - last >= period, written so that no subtraction can overflow.
        const bool expired = saturating_add(at, -period_) >= last;
        // With a 5-minute period and a last alert at 10:00, a call at 10:03 is refused, one at
        // 10:05 is allowed, and one at 09:58 is allowed because it is earlier than the last.
        if (!(expired || at < last)) return false;
        previous = last;
        it->second = at;
    } else {
        times_.emplace(key, at);
    }
    // A new key is journaled with no previous time, so restoring it erases the key.
    journal_.push_back({std::move(key), previous});

    if (times_.size() > kPruneAbove) {
        const UtcTime cutoff = saturating_add(at, -period_);
        // Keys older than one period before `at` would be allowed on their next call anyway.
        std::erase_if(times_, [&](const auto& kv) { return kv.second < cutoff; });
    }
    return true;
}

std::vector<AlertCooldowns::JournalEntry> AlertCooldowns::take_journal() {
    std::vector<JournalEntry> out;
    out.swap(journal_);
    return out;
}

void AlertCooldowns::restore(const JournalEntry& entry) {
    if (entry.previous)
        times_.insert_or_assign(entry.key, *entry.previous);
    else
        times_.erase(entry.key);
}

void AlertCooldowns::roll_back(const std::vector<JournalEntry>& journal) {
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) restore(*it);
}

std::optional<UtcTime> AlertCooldowns::last_alert(std::string_view rule, std::string_view key_part) const {
    auto it = times_.find(make_key(rule, key_part));
    if (it == times_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tw
