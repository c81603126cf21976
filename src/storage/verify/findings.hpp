// What a check of `verify` found: its problems in the order found, each
// on one line. Only the first few are kept (they are all a report
// shows), the rest are counted, so a store damaged everywhere costs no
// more memory than one damaged once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tw {

// A report shows at most this many problems of a kind.
inline constexpr std::size_t kShownProblems = 50;

class Findings {
public:
    void add(std::string text) {
        if (kept_.size() < kShownProblems) kept_.push_back(std::move(text));
        ++count_;
    }
    // Adds what `other` found after what this holds.
    void add(const Findings& other) {
        for (const std::string& text : other.kept_) add(text);
        count_ += other.count_ - other.kept_.size();
    }
    // Counts `n` more problems, none of them kept.
    void count_more(std::size_t n) { count_ += n; }
    std::size_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    const std::vector<std::string>& kept() const { return kept_; }

private:
    std::vector<std::string> kept_;
    std::size_t count_ = 0;
};

}  // namespace tw
