/*
 * Answers whether a row id is among one phrase's full-text matches. It streams those matches into
 * a set, highest id first. Ids at or above lowest_ are answered from the set; ids far below it get
 * a single indexed look-up.
 */
#include "storage/queries/full_text_membership.hpp"

#include <utility>

namespace tw {

FullTextMembership::FullTextMembership(sql::Db& conn, std::string phrase, std::uint64_t pull_budget)
    : conn_(conn),
      phrase_(std::move(phrase)),
      pull_budget_(pull_budget),
      matches_(conn.prepare("SELECT rowid FROM events_fts WHERE events_fts MATCH ? ORDER BY rowid DESC")) {
    matches_.bind_all(phrase_);
}

bool FullTextMembership::contains(std::int64_t id) {
    // A phrase with no matches leaves started_ false and exhausted_ true, so every later call also
    // returns false.
    if (!started_ && !pull()) return false;
    if (exhausted_ || id >= lowest_) return read_.contains(id);
    if (!worth_pulling_down_to(id)) return look_up(id);
    while (lowest_ > id && pull()) {
    }
    return read_.contains(id);
}

bool FullTextMembership::pull() {
    if (exhausted_) return false;
    if (!matches_.step()) {
        exhausted_ = true;
        return false;
    }
    const std::int64_t id = matches_.int64(0);
    if (!started_) highest_ = id;
    started_ = true;
    lowest_ = id;
    read_.insert(id);
    return true;
}

bool FullTextMembership::worth_pulling_down_to(std::int64_t id) const {
    // Matches read per id spanned so far. For example, 10 matches read over ids 1000 down to 901
    // give 0.1, so reaching id 500 costs about 40 more reads, within a budget of 64.
    const double density = static_cast<double>(read_.size()) / (static_cast<double>(highest_ - lowest_) + 1.0);
    return static_cast<double>(lowest_ - id) * density <= static_cast<double>(pull_budget_);
}

bool FullTextMembership::look_up(std::int64_t id) {
    auto st = conn_.cached("SELECT 1 FROM events_fts WHERE events_fts MATCH ? AND rowid = ?");
    st->bind_all(phrase_, id);
    return st->step();
}

}  // namespace tw
