// Alert cooldowns: a rule raises at most one alert per key and cooldown
// period. Every alert allowed during one evaluation leaves a journal entry
// (its key and the time the key held before), so an alert dropped later,
// by a suppression rule or because the evaluation failed, gives its
// cooldown back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/clock.hpp"
#include "util/duration.hpp"

namespace tw {

class AlertCooldowns {
public:
    struct JournalEntry {
        std::string key;
        std::optional<UtcTime> previous;  // absent: the key was not held
    };

    // Above this many keys, the keys whose cooldown has run out are dropped.
    static constexpr std::size_t kPruneAbove = 50'000;

    explicit AlertCooldowns(Nanos period) : period_(period) {}

    // The rule part, U+001F and the key part.
    static std::string make_key(std::string_view rule, std::string_view key_part);

    // True when (rule, key part) may alert at `at`: never seen, at least one
    // period since the last alert, or `at` earlier than the last alert. An
    // allowed call records `at` (also when it moves the time back) and
    // appends a journal entry; a refused one changes nothing.
    bool allows(std::string_view rule, std::string_view key_part, UtcTime at);

    // The journal of the current evaluation; the engine's becomes empty.
    std::vector<JournalEntry> take_journal();

    // Puts the key back to the time it held before the entry's alert.
    void restore(const JournalEntry& entry);
    // Restores every entry, newest first, so a key allowed twice ends at
    // the time it held before the first of them.
    void roll_back(const std::vector<JournalEntry>& journal);

    std::optional<UtcTime> last_alert(std::string_view rule, std::string_view key_part) const;
    std::size_t size() const { return times_.size(); }

private:
    Nanos period_;
    std::unordered_map<std::string, UtcTime> times_;
    std::vector<JournalEntry> journal_;
};

}  // namespace tw
