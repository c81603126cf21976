// The keyed sum over the full-text index's entries: (row, column,
// position, term). The same entries give the same sum in any order, and an
// entry missing, added or changed changes it (keyed_hash.hpp). Terms are
// summed in their stored form, which begins with a byte naming the index
// ('0' for the main index). The index's entries (full_text_index.hpp) and
// those the events' texts give (indexed_texts.hpp) must sum alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "storage/verify/keyed_hash.hpp"

namespace tw {

class FullTextEntrySum {
public:
    using Key = HashKey;
    explicit FullTextEntrySum(const Key& key) : key_(key) {}

    std::uint64_t term_hash(std::string_view stored_term) const { return keyed_bytes_hash(key_, stored_term); }
    // The same for the stored term made of `index` and `token`.
    std::uint64_t term_hash(char index, std::string_view token) const {
        // A trigram's term is short: joined on the stack.
        char joined[24];
        if (token.size() < sizeof joined) {
            joined[0] = index;
            std::memcpy(joined + 1, token.data(), token.size());
            return keyed_bytes_hash(key_, std::string_view(joined, 1 + token.size()));
        }
        KeyedBytesHash h(key_, 1 + token.size());
        h.add(std::string_view(&index, 1));
        h.add(token);
        return h.value();
    }

    // What the entries of one term in one row share.
    std::uint64_t list_base(std::int64_t row, std::uint64_t term_hash) const {
        return mix64(term_hash ^ (static_cast<std::uint64_t>(row) * (key_[2] | 1)));
    }
    // Adds the entry at `column` and `position` of the list `base`.
    void add_at(std::uint64_t base, int column, int position) {
        const std::uint64_t place = (std::uint64_t{static_cast<std::uint32_t>(column)} << 32) |
                                    static_cast<std::uint32_t>(position);
        sum_ += mix64(base ^ (place * (key_[3] | 1)));
    }
    void add(std::int64_t row, int column, int position, std::uint64_t term_hash) {
        add_at(list_base(row, term_hash), column, position);
    }
    // Adds what another sum with the same key holds.
    void add(const FullTextEntrySum& other) { sum_ += other.sum_; }
    std::uint64_t value() const { return sum_; }

private:
    Key key_;
    std::uint64_t sum_ = 0;
};

}  // namespace tw
